// Keeps the warnings and errors that libtiff, libgeotiff and PROJ print on
// their own off the user's terminal. Setting COMPRESSOR_GEOREF_VERBOSE to a
// non-empty value other than "0" lets them through to standard error.
#pragma once

#include <cstdarg>

#include <tiffio.h>

// True when the environment asks for the libraries' messages.
bool GeorefLibraryMessagesVerbose();

// Prints one library message when verbose mode is on; drops it otherwise.
void GeorefLibraryMessage(const char* szLibrary, const char* szModule, const char* szFormat, va_list args);

// Routes libtiff's process-wide warning and error handlers through
// GeorefLibraryMessage while it lives and puts the previous ones back after,
// so that other users of libtiff in the process keep their own handlers.
class CQuietTiffMessages {
 public:
  CQuietTiffMessages();
  ~CQuietTiffMessages();
  CQuietTiffMessages(const CQuietTiffMessages&) = delete;
  CQuietTiffMessages& operator=(const CQuietTiffMessages&) = delete;

 private:
  TIFFErrorHandler m_pOldWarningHandler;
  TIFFErrorHandler m_pOldErrorHandler;
};
