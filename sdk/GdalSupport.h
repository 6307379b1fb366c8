// Small helpers shared by the reader and the writer: one-time driver
// registration and the capture of GDAL's error texts.
#pragma once

#include <cpl_error.h>

#include <string>

// Registers GDAL's drivers once per process.
void EnsureGdalRegistered();

// Collects GDAL's errors raised on this thread while it lives, so that the
// user sees GDAL's reason instead of a line on stderr.
class CGdalErrorTrap {
 public:
  CGdalErrorTrap();
  ~CGdalErrorTrap();
  CGdalErrorTrap(const CGdalErrorTrap&) = delete;
  CGdalErrorTrap& operator=(const CGdalErrorTrap&) = delete;

  // The last error text ("" when none was raised).
  const std::string& GetLastError() const { return m_strLastError; }
  // The last error text, or strFallback when GDAL gave none.
  std::string Reason(const std::string& strFallback) const;

 private:
  static void CPL_STDCALL Handler(CPLErr eClass, CPLErrorNum nCode, const char* szMessage);
  std::string m_strLastError;
};
