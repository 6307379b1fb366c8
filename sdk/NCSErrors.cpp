/*
 * Builds the text shown to the user from an error number and its optional detail: the constructor
 * stores both, GetErrorMessage joins the number's fixed text with the detail, and NCSGetErrorText
 * maps each number to that fixed text.
 */
#include "NCSErrors.h"

CNCSError::CNCSError(int nErrorNumber, std::string strDetail)
    : m_nErrorNumber(nErrorNumber), m_strDetail(std::move(strDetail)) {}

std::string CNCSError::GetErrorMessage(const char*) const {
  std::string text = NCSGetErrorText(m_nErrorNumber);
  // For example, NCS_WRITE_FAILED with the detail "out.jp2: disk full" gives "Writing the output
  // file failed: out.jp2: disk full"; with an empty detail the colon is left out.
  if (!m_strDetail.empty()) text += ": " + m_strDetail;
  return text;
}

const char* NCSGetErrorText(int nErrorNumber) {
  switch (nErrorNumber) {
    case NCS_SUCCESS: return "No error";
    case NCS_TILE_NOT_READABLE: return "ECW/JP2 tile not readable";
    case NCS_USER_CANCELLED: return "Cancelled by the user";
    case NCS_RASTER_TILE_MISSING: return "Raster tile of the current row could not be read";
    case NCS_NO_TILE_GRID: return "No tile grid";
    case NCS_NO_GRID_ROW: return "No grid row left for the requested line";
    case NCS_FILE_OPEN_FAILED: return "Cannot open file";
    case NCS_FILE_NOT_SUPPORTED: return "Not an ECW or JPEG 2000 file";
    case NCS_FILE_CORRUPT: return "The file is corrupt or truncated";
    case NCS_INVALID_FILE_INFO: return "The output description cannot be written";
    case NCS_OUTPUT_CREATE_FAILED: return "Cannot create output file";
    case NCS_INVALID_VIEW: return "The view does not fit the image";
    case NCS_NOT_OPEN: return "No file is open";
    case NCS_WRITE_FAILED: return "Writing the output file failed";
    case NCS_UNKNOWN_CRS: return "Unknown coordinate system";
    case NCS_INVALID_ARGUMENT: return "Invalid argument";
    // Any number not listed here, including one from outside the enum, gets this text rather than
    // a null pointer.
    default: return "Unknown error";
  }
}
