// compressor-cli: the compression job without a window.
#include <Magick++.h>

#include <cstdio>
#include <string>

#include "CliFrontEnd.h"
#include "CliJob.h"
#include "CliOptions.h"
#include "RasterFile.h"
#include "ResourceLibrary.h"

int main(int argc, char** argv) {
  CCliOptions options;
  std::string strError;
  if (!ParseCommandLine(argc, argv, options, strError)) {
    std::fprintf(stderr, "compressor-cli: %s\nTry 'compressor-cli --help'.\n", strError.c_str());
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

  CCliJob job(options, stdout, stderr);
  int nStatus = job.Prepare();
  if (nStatus == EXIT_WRITTEN) nStatus = job.Execute();
  std::fflush(stdout);
  resources::FreeResourceLibrary();
  return nStatus;
}
