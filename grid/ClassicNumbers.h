// Number conversions pinned to the classic C locale: settings files and
// command-line values use '.' as the decimal point whatever the user's locale
// (a Qt application switches the C library to the user's locale at start).
#pragma once

#include <string>

namespace classic {

// The C library's atof, atoi and atol: leading white space skipped, the
// longest numeric prefix used, 0 when there is none, trailing text ignored.
// Values beyond the result type are held at its ends.
double Atof(const std::string& strText);
int Atoi(const std::string& strText);
long Atol(const std::string& strText);

// Strict forms for user input: the whole text (surrounding white space
// allowed) must be one finite number. False otherwise, value untouched.
bool ParseDouble(const std::string& strText, double& dValue);
bool ParseLong(const std::string& strText, long& nValue);

// A double as the dialog's number fields show it: up to 15 significant
// digits, no trailing zeros.
std::string FormatDouble(double dValue);

// The fewest digits that read back as the same double, in plain decimal
// notation for everyday magnitudes ("0.3", "5000000", "1e-12"): what the
// command line prints and saves, so that nothing is lost or invented.
std::string FormatShortest(double dValue);

}  // namespace classic
