// Error numbers and the error object of the codec layer.
#pragma once

#include <string>

enum NCSError : int {
  NCS_SUCCESS = 0,
  // Raised by the compression engine itself.
  NCS_TILE_NOT_READABLE = 2,     // an ECW/JP2 tile cannot be read
  NCS_USER_CANCELLED = 52,       // the user cancelled
  NCS_RASTER_TILE_MISSING = 53,  // a raster tile of the current row is missing
  NCS_NO_TILE_GRID = 85,         // no tile grid attached
  NCS_NO_GRID_ROW = 87,          // no grid row left for the requested line
  // Raised by the codec layer (see NCSErrors.cpp for the texts).
  NCS_FILE_OPEN_FAILED = 100,
  NCS_FILE_NOT_SUPPORTED = 101,
  NCS_FILE_CORRUPT = 102,
  NCS_INVALID_FILE_INFO = 103,
  NCS_OUTPUT_CREATE_FAILED = 104,
  NCS_INVALID_VIEW = 105,
  NCS_NOT_OPEN = 106,
  NCS_WRITE_FAILED = 107,
  NCS_UNKNOWN_CRS = 108,
  NCS_INVALID_ARGUMENT = 109,
};

// An error number with an optional detail (which file, and why).
class CNCSError {
 public:
  CNCSError(int nErrorNumber = NCS_SUCCESS, std::string strDetail = {});
  CNCSError(const CNCSError&) = default;
  CNCSError& operator=(const CNCSError&) = default;

  int GetErrorNumber() const { return m_nErrorNumber; }
  const std::string& GetDetail() const { return m_strDetail; }
  bool Success() const { return m_nErrorNumber == NCS_SUCCESS; }
  // The text shown to the user: the number's text, then the detail.
  // pFormat is accepted for compatibility and ignored.
  std::string GetErrorMessage(const char* pFormat = nullptr) const;

  bool operator==(int n) const { return m_nErrorNumber == n; }
  bool operator!=(int n) const { return m_nErrorNumber != n; }

 private:
  int m_nErrorNumber;
  std::string m_strDetail;
};

// The text of an error number alone.
const char* NCSGetErrorText(int nErrorNumber);
