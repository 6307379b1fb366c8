// Start-up of the program: its folder, ImageMagick's module variables, and
// what happens without the resource library.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>

#include "CompressorApp.h"

// The cases cover both separators, mixed paths where the later separator wins, and a bare name,
// which comes back whole.
TEST(CompressorApp, ProgramDirectoryCutsAtTheLaterSeparator) {
  const struct {
    const char* szExe;
    const char* szDir;
  } cases[] = {
      {"C:/tools/app.exe", "C:/tools"}, {"C:\\tools\\app.exe", "C:\\tools"}, {"a/b\\c.exe", "a/b"},
      {"a\\b/c.exe", "a\\b"},           {"app.exe", "app.exe"},              {"/usr/bin/compressor", "/usr/bin"},
  };
  // The executable path is printed with a failure, so it shows which case broke.
  for (const auto& c : cases) EXPECT_EQ(CCompressorApp::ProgramDirectory(c.szExe), c.szDir) << c.szExe;
}

TEST(CompressorApp, ModuleVariablesAreSetOnlyForABundledModulesFolder) {
  // Unset first, so values inherited from the test's own environment cannot make the checks pass.
  unsetenv("MAGICK_CODER_MODULE_PATH");
  unsetenv("MAGICK_FILTER_MODULE_PATH");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string strDir = dir.path().toStdString();

  // A folder without "modules" returns false and leaves the variables unset.
  EXPECT_FALSE(CCompressorApp::SetMagickModulePaths(strDir));
  EXPECT_EQ(std::getenv("MAGICK_CODER_MODULE_PATH"), nullptr);

  ASSERT_TRUE(QDir(dir.path()).mkdir("modules"));
  // Once "modules" exists, both variables point into it, even though the coders and filters
  // subfolders do not exist.
  EXPECT_TRUE(CCompressorApp::SetMagickModulePaths(strDir));
  EXPECT_STREQ(std::getenv("MAGICK_CODER_MODULE_PATH"), (strDir + "/modules/coders").c_str());
  EXPECT_STREQ(std::getenv("MAGICK_FILTER_MODULE_PATH"), (strDir + "/modules/filters").c_str());
  // Cleared again so later tests start without them.
  unsetenv("MAGICK_CODER_MODULE_PATH");
  unsetenv("MAGICK_FILTER_MODULE_PATH");
}

TEST(CompressorApp, WithoutTheResourceLibraryItSaysSoAndFails) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A folder two levels down, so that no "bin" folder beside it holds the
  // library either.
  ASSERT_TRUE(QDir(dir.path()).mkpath("a/b"));
  const QString strProgram = QDir(dir.path()).filePath("a/b/compressor");
  // The built program is copied into a folder where the resource library is not present.
  ASSERT_TRUE(QFile::copy(QStringLiteral(MC_COMPRESSOR_PATH), strProgram));

  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Without LD_LIBRARY_PATH the library cannot be found through it. The offscreen platform lets
  // the program start with no display.
  env.remove("LD_LIBRARY_PATH");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  process.setProcessEnvironment(env);
  process.start(strProgram, {});
  ASSERT_TRUE(process.waitForFinished(30000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  // A normal exit with a nonzero code means the program reported the problem and quit rather than
  // crashing.
  EXPECT_NE(process.exitCode(), 0);
  const QString strErrors = QString::fromLocal8Bit(process.readAllStandardError());
  EXPECT_TRUE(strErrors.contains("ResourceDll.dll not found")) << strErrors.toStdString();
  EXPECT_TRUE(strErrors.contains("Cannot start Compressor")) << strErrors.toStdString();
}
