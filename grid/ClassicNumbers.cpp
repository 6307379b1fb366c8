/*
 * Converts between numbers and text in the classic C locale, whatever locale the process runs
 * under. Every conversion uses one shared "C" locale object. The parsers receive it through the _l
 * functions, and formatting makes it current on the calling thread. The lenient readers behave
 * like atof and atol. The strict parsers reject any text that is not exactly one finite number.
 */
#include "ClassicNumbers.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstring>

namespace classic {
namespace {

locale_t ClassicLocale() {
  // Created once on the first call and kept for the life of the process.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// True when only blanks, tabs, line ends, vertical tabs or form feeds remain, so "1.5\r\n" passes
// and "1.5x" does not.
bool OnlySpaceFrom(const char* szRest) {
  while (*szRest == ' ' || (*szRest >= '\t' && *szRest <= '\r')) ++szRest;
  return *szRest == '\0';
}

}  // namespace

double Atof(const std::string& strText) { return strtod_l(strText.c_str(), nullptr, ClassicLocale()); }

int Atoi(const std::string& strText) {
  // Held to the int range: a plain narrowing would wrap a ratio line of
  // 4294967306 round to 10, a value that passes every range check.
  const long nValue = Atol(strText);
  if (nValue > INT_MAX) return INT_MAX;
  if (nValue < INT_MIN) return INT_MIN;
  return static_cast<int>(nValue);
}

long Atol(const std::string& strText) { return strtol_l(strText.c_str(), nullptr, 10, ClassicLocale()); }

bool ParseDouble(const std::string& strText, double& dValue) {
  // c_str() would end the text at an embedded NUL, so "1\0x" would otherwise read as 1.
  if (strText.find('\0') != std::string::npos) return false;
  const char* szText = strText.c_str();
  char* szEnd = nullptr;
  // strtod_l sets errno only on failure, so it is cleared first to keep an older error from
  // failing this parse.
  errno = 0;
  const double dParsed = strtod_l(szText, &szEnd, ClassicLocale());
  // szEnd == szText means there was no numeric prefix; isfinite turns away the inf and nan words
  // that strtod accepts.
  if (szEnd == szText || !OnlySpaceFrom(szEnd) || !std::isfinite(dParsed) || errno == ERANGE) return false;
  dValue = dParsed;
  return true;
}

bool ParseLong(const std::string& strText, long& nValue) {
  if (strText.find('\0') != std::string::npos) return false;
  const char* szText = strText.c_str();
  char* szEnd = nullptr;
  errno = 0;
  const long nParsed = strtol_l(szText, &szEnd, 10, ClassicLocale());
  if (szEnd == szText || !OnlySpaceFrom(szEnd) || errno == ERANGE) return false;
  nValue = nParsed;
  return true;
}

std::string FormatDouble(double dValue) {
  char szBuffer[64];
  // uselocale affects only this thread, and the previous locale is restored before returning.
  const locale_t previous = uselocale(ClassicLocale());
  std::snprintf(szBuffer, sizeof szBuffer, "%.15g", dValue);
  uselocale(previous);
  return szBuffer;
}

std::string FormatShortest(double dValue) {
  if (!std::isfinite(dValue)) return FormatDouble(dValue);
  char szBuffer[64];
  // Shortest round-trip digits in scientific form: "-1.2345e+06".
  const auto result = std::to_chars(szBuffer, szBuffer + sizeof szBuffer, dValue, std::chars_format::scientific);
  const std::string strScientific(szBuffer, result.ptr);
  const size_t nE = strScientific.find('e');
  const int nExponent = std::atoi(strScientific.c_str() + nE + 1);
  // An exponent of -12 stays "1e-12", while one of 6 is written out in full.
  if (nExponent < -6 || nExponent > 20) return strScientific;
  std::string strDigits;
  for (size_t i = 0; i < nE; ++i)
    if (std::isdigit(static_cast<unsigned char>(strScientific[i]))) strDigits += strScientific[i];
  std::string strText = dValue < 0 ? "-" : "";
  if (nExponent < 0) {
    // 0.3 arrives as "3e-01": exponent -1 adds no zeros after "0.", which gives "0.3".
    strText += "0." + std::string(static_cast<size_t>(-nExponent - 1), '0') + strDigits;
  } else if (static_cast<size_t>(nExponent) + 1 >= strDigits.size()) {
    // 5000000 arrives as "5e+06": its single digit is padded with six zeros.
    strText += strDigits + std::string(static_cast<size_t>(nExponent) + 1 - strDigits.size(), '0');
  } else {
    // 1.5 arrives as "1.5e+00": the point goes after exponent + 1 = 1 digit, which gives "1.5".
    strText += strDigits.substr(0, static_cast<size_t>(nExponent) + 1) + "." +
               strDigits.substr(static_cast<size_t>(nExponent) + 1);
  }
  return strText;
}

}  // namespace classic
