// The application: checks for its resource library, points ImageMagick at a
// bundled module folder when there is one, runs the main dialog, and tears
// ImageMagick and the resource library down at the end.
#pragma once

#include <string>

class CCompressorApp {
 public:
  // Runs the whole program; returns the process exit status. A first
  // argument names a settings file to load at start.
  int Run(int argc, char** argv);

  // The folder of an executable path: cut at the later of the last '/' and
  // the last '\'; the path itself when it holds neither.
  static std::string ProgramDirectory(const std::string& strExePath);
  // Sets MAGICK_CODER_MODULE_PATH and MAGICK_FILTER_MODULE_PATH to the
  // "modules" folder beside the program, when that folder exists. Without
  // one the variables are left alone: ImageMagick then uses its own
  // installed coders, where a path to nothing would leave it none.
  static bool SetMagickModulePaths(const std::string& strProgramDir);

 private:
  bool InitInstance(int& argc, char** argv);
  int ExitInstance();
  void ReportMissingResourceLibrary(int& argc, char** argv);

  bool m_hResourceDll = false;
  int m_nExitCode = 0;
};
