/*
 * Prints library messages to standard error only when the environment asks for it, dropping them
 * otherwise; CQuietTiffMessages installs forwarding libtiff handlers while it lives and restores
 * the earlier ones when destroyed.
 */
#include "LibraryMessages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool GeorefLibraryMessagesVerbose() {
  const char* szValue = std::getenv("COMPRESSOR_GEOREF_VERBOSE");
  // Unset, empty or "0" keeps the libraries quiet; any other value lets messages through.
  return szValue && *szValue && std::strcmp(szValue, "0") != 0;
}

void GeorefLibraryMessage(const char* szLibrary, const char* szModule, const char* szFormat, va_list args) {
  // The environment is read again for every message.
  if (!GeorefLibraryMessagesVerbose()) return;
  if (szModule && *szModule)
    std::fprintf(stderr, "%s: %s: ", szLibrary, szModule);
  else
    std::fprintf(stderr, "%s: ", szLibrary);
  // This consumes args, so the caller must not use it again afterwards.
  std::vfprintf(stderr, szFormat, args);
  std::fputc('\n', stderr);
}

namespace {

void TiffWarning(const char* szModule, const char* szFormat, va_list args) {
  GeorefLibraryMessage("libtiff warning", szModule, szFormat, args);
}

void TiffError(const char* szModule, const char* szFormat, va_list args) {
  GeorefLibraryMessage("libtiff error", szModule, szFormat, args);
}

}  // namespace

CQuietTiffMessages::CQuietTiffMessages()
    : m_pOldWarningHandler(TIFFSetWarningHandler(TiffWarning)), m_pOldErrorHandler(TIFFSetErrorHandler(TiffError)) {}

CQuietTiffMessages::~CQuietTiffMessages() {
  TIFFSetWarningHandler(m_pOldWarningHandler);
  TIFFSetErrorHandler(m_pOldErrorHandler);
}
