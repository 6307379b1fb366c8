// Helpers shared by the georeferencing tests: a scratch folder per test and
// a comma-decimal locale to prove that numbers do not follow the user's.
#pragma once

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ScratchDir.h"

namespace georeftest {

using testsupport::CScratchDir;

inline void WriteBytes(const std::string& strPath, const std::string& strBytes) {
  std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
  out << strBytes;
}

// Sets a German (comma-decimal) locale for the whole process while it
// lives. No such locale is installed on the build machines, so one is
// compiled with localedef into a scratch folder and found through LOCPATH.
class CCommaDecimalLocale {
 public:
  CCommaDecimalLocale() {
    m_strOldLocale = setlocale(LC_ALL, nullptr);
    std::string strCommand = "localedef -i de_DE -f ISO-8859-1 '" + (m_dir / "de_DE") + "' >/dev/null 2>&1";
    if (std::system(strCommand.c_str()) > 1) return;  // 1: warnings only
    setenv("LOCPATH", m_dir.Path().c_str(), 1);
    m_bActive = setlocale(LC_ALL, "de_DE") != nullptr;
  }
  ~CCommaDecimalLocale() {
    setlocale(LC_ALL, m_strOldLocale.c_str());
    unsetenv("LOCPATH");
  }
  // False when no comma-decimal locale could be made; tests then skip.
  bool IsActive() const { return m_bActive; }

 private:
  CScratchDir m_dir;
  std::string m_strOldLocale;
  bool m_bActive = false;
};

}  // namespace georeftest
