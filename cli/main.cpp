// compressor-cli: the compression job without a window.
#include <Magick++.h>

#include <cstdio>
#include <new>
#include <string>

#include "CliFrontEnd.h"
#include "CliJob.h"
#include "CliOptions.h"
#include "RasterFile.h"
#include "ResourceLibrary.h"
#include "SafeFile.h"

int main(int argc, char** argv) {
  // Before anything opens a file: progress text must not go into the output.
  safe_file::ReopenClosedStandardStreams();
  CCliOptions options;
  std::string strError;
  if (!ParseCommandLine(argc, argv, options, strError)) {
    std::fprintf(stderr, "compressor-cli: %s\n%sTry 'compressor-cli --help'.\n", strError.c_str(),
                 UsageLines().c_str());
    return EXIT_USAGE;
  }
  if (options.m_bHelp) {
    std::fputs(UsageText().c_str(), stdout);
    return EXIT_WRITTEN;
  }
  if (options.m_bVersion) {
    std::printf("compressor-cli %s\n", MC_VERSION);
    return EXIT_WRITTEN;
  }
  if (!resources::LoadResourceLibrary()) {
    std::fprintf(stderr, "compressor-cli: cannot load %s: %s\n", resources::kResourceLibraryName,
                 resources::ResourceLibraryError().c_str());
    return EXIT_RUN_FAILED;
  }
  InitialiseImageLibrary(argv[0]);
  CCancelSignals::Install();

  int nStatus = EXIT_RUN_FAILED;
  try {
    CCliJob job(options, stdout, stderr);
    nStatus = job.Prepare();
    if (nStatus == EXIT_WRITTEN) nStatus = job.Execute();
  } catch (const std::bad_alloc&) {
    // A job too large for the machine (a full 4096 x 4096 grid under a
    // memory limit) ends with a reason, not an abort.
    std::fputs("compressor-cli: out of memory; nothing was written\n", stderr);
    nStatus = EXIT_RUN_FAILED;
  }
  std::fflush(stdout);
  resources::FreeResourceLibrary();
  return nStatus;
}
