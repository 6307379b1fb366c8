// The world-file half of CGeoRefReader.
#include <Magick++.h>
#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "GeoRefReader.h"
#include "RasterFile.h"

namespace {

// A world file holds six short numbers; anything much larger is not one, and
// reading it whole would only cost memory.
constexpr long kMaxWorldFileBytes = 1L << 20;

bool IsSeparator(char c) { return c == ' ' || c == '\n' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the longest prefix of the form [sign] digits [. digits] [e [sign] digits]
// with at least one mantissa digit; 0 when there is none. Deliberately
// narrower than strtod, which would also take "inf", "nan" and hex numbers.
size_t DecimalPrefixLength(const std::string& strToken) {
  size_t n = 0;
  const size_t nSize = strToken.size();
  if (n < nSize && (strToken[n] == '+' || strToken[n] == '-')) ++n;
  size_t nDigits = 0;
  while (n < nSize && IsDigit(strToken[n])) ++n, ++nDigits;
  if (n < nSize && strToken[n] == '.') {
    ++n;
    while (n < nSize && IsDigit(strToken[n])) ++n, ++nDigits;
  }
  if (nDigits == 0) return 0;
  if (n < nSize && (strToken[n] == 'e' || strToken[n] == 'E')) {
    size_t nExp = n + 1;
    if (nExp < nSize && (strToken[nExp] == '+' || strToken[nExp] == '-')) ++nExp;
    if (nExp < nSize && IsDigit(strToken[nExp])) {
      while (nExp < nSize && IsDigit(strToken[nExp])) ++nExp;
      n = nExp;
    }
  }
  return n;
}

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The token's numeric prefix as a number, always with '.' as the decimal
// point: a user's comma-decimal locale must not turn "100.5" into 100.
// Leading blanks and tabs are passed over, as the C library's conversion does.
long double TokenValue(const std::string& strToken) {
  size_t nStart = 0;
  while (nStart < strToken.size() && IsCSpace(strToken[nStart])) ++nStart;
  const std::string strRest = strToken.substr(nStart);
  size_t nLength = DecimalPrefixLength(strRest);
  if (nLength == 0) return 0.0L;
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string strNumber = strRest.substr(0, nLength);
  return strtold_l(strNumber.c_str(), nullptr, classic);
}

// Takes the next token off the front of strRest and returns its value.
long double NextValue(std::string& strRest) {
  size_t nStart = 0;
  while (nStart < strRest.size() && IsSeparator(strRest[nStart])) ++nStart;
  size_t nEnd = nStart;
  while (nEnd < strRest.size() && !IsSeparator(strRest[nEnd])) ++nEnd;
  std::string strToken = strRest.substr(nStart, nEnd - nStart);
  strRest.erase(0, nEnd);
  return TokenValue(strToken);
}

// Opens a candidate read-only; a directory or anything else that is not a
// regular file counts as missing, as does a file that cannot be opened.
FILE* OpenCandidate(const std::string& strPath) {
  // Looked at before opening: opening a named pipe would wait for a writer.
  struct stat named {};
  if (stat(strPath.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return nullptr;
  FILE* pFile = std::fopen(strPath.c_str(), "rb");
  if (!pFile) return nullptr;
  struct stat status {};
  if (fstat(fileno(pFile), &status) != 0 || !S_ISREG(status.st_mode)) {
    std::fclose(pFile);
    return nullptr;
  }
  return pFile;
}

// The first candidate world file of the tile that opens, or nullptr.
FILE* OpenFirstCandidate(const char* szTilePath) {
  if (!szTilePath) return nullptr;
  for (const std::string& strCandidate : CGeoRefReader::WorldFileCandidates(szTilePath))
    if (FILE* pFile = OpenCandidate(strCandidate)) return pFile;
  return nullptr;
}

}  // namespace

CGeoRefReader::~CGeoRefReader() {
  if (file) std::fclose(file);
}

std::vector<std::string> CGeoRefReader::WorldFileCandidates(const std::string& strTilePath) {
  // The last '.' of the whole path, even inside a folder name: names beside
  // tiles in dotted folders are built this way and must keep working.
  size_t nDot = strTilePath.rfind('.');
  std::string strBase = nDot == std::string::npos ? strTilePath : strTilePath.substr(0, nDot);
  std::string strExtension = nDot == std::string::npos ? std::string() : strTilePath.substr(nDot);

  std::vector<std::string> candidates = {strBase + ".wld", strBase + ".WLD", strBase + strExtension + "w",
                                         strBase + strExtension + "W"};
  if (strExtension.size() > 3) {
    std::string strShort = strBase + "." + strExtension[1] + strExtension[3];
    candidates.push_back(strShort + "w");
    candidates.push_back(strShort + "W");
  }
  return candidates;
}

bool CGeoRefReader::WorldFileExists(const char* szTilePath) {
  text.clear();
  file = OpenFirstCandidate(szTilePath);
  if (!file) return false;
  std::fclose(file);
  file = nullptr;
  return true;
}

bool CGeoRefReader::LoadWorldFile(const char* szTilePath) {
  text.clear();
  file = OpenFirstCandidate(szTilePath);
  if (!file) return false;
  long nLength = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) nLength = std::ftell(file);
  std::rewind(file);
  if (nLength > kMaxWorldFileBytes) nLength = kMaxWorldFileBytes;
  if (nLength > 0) {
    text.resize(static_cast<size_t>(nLength));
    text.resize(std::fread(text.data(), 1, text.size(), file));
  }
  std::fclose(file);
  file = nullptr;
  // The content ends at its first NUL byte, as a C string would.
  text.resize(std::strlen(text.c_str()));
  return true;
}

bool CGeoRefReader::GetWorldFileBounds(WorldFileBounds& bounds, int32_t nWidth, int32_t nHeight) {
  std::string strRest = text;
  const long double dPixelWidth = NextValue(strRest);
  NextValue(strRest);  // rotation terms: read past, not applied
  NextValue(strRest);
  const long double dPixelHeight = NextValue(strRest);
  const long double dCentreX = NextValue(strRest);
  const long double dCentreY = NextValue(strRest);

  // The values name the centre of the upper-left pixel; the bounds are outer
  // edges, kept at full precision: a tile in degrees has pixels far smaller
  // than one map unit.
  const long double dLeft = dCentreX - dPixelWidth * 0.5L;
  const long double dTop = dCentreY - dPixelHeight * 0.5L;
  bounds.left = static_cast<double>(dLeft);
  bounds.right = static_cast<double>(dLeft + nWidth * dPixelWidth);
  bounds.top = static_cast<double>(dTop);
  bounds.bottom = static_cast<double>(dTop + nHeight * dPixelHeight);
  return true;
}

bool CGeoRefReader::IsWorldFileRotated() const {
  std::string strRest = text;
  NextValue(strRest);
  const long double dRotationY = NextValue(strRest);
  const long double dRotationX = NextValue(strRest);
  return dRotationY != 0.0L || dRotationX != 0.0L;
}

bool CGeoRefReader::GetWorldFileGeoref(const char* szTilePath, double& dOriginX, double& dOriginY,
                                       double& dExtentX, double& dExtentY) {
  if (!LoadWorldFile(szTilePath)) return false;
  if (!HasText()) return true;

  int32_t nWidth = 0;
  int32_t nHeight = 0;
  Magick::Image image;
  std::string strReason;
  if (ReadRasterTile(szTilePath, RasterRead::HeaderOnly, image, strReason)) {
    nWidth = static_cast<int32_t>(image.columns());
    nHeight = static_cast<int32_t>(image.rows());
  }

  WorldFileBounds bounds{};
  GetWorldFileBounds(bounds, nWidth, nHeight);
  dOriginX = bounds.left;
  dOriginY = bounds.top;
  dExtentX = bounds.right - bounds.left;
  dExtentY = bounds.top - bounds.bottom;
  return true;
}
