/*
 * Reads a line progress text back by scanning it with the string-table format that made it, so n
 * and m come back as numbers.
 */
#include "LineStatus.h"

#include <cstdio>

#include "ResourceLibrary.h"

bool ParseLineStatus(const std::string& strText, unsigned& nLine, unsigned& nLines) {
  const std::string strFormat = resources::LoadResString(kLineStatusTextId);
  if (strFormat.empty()) return false;
  nLine = 0;
  nLines = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int nRead = std::sscanf(strText.c_str(), strFormat.c_str(), &nLine, &nLines);
#pragma GCC diagnostic pop
  return nRead == 2 && nLines > 0;
}
