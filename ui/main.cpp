/*
 * Repairs closed standard streams, then hands the command line to the application.
 */
#include "CompressorApp.h"
#include "SafeFile.h"

int main(int argc, char** argv) {
  safe_file::ReopenClosedStandardStreams();
  CCompressorApp app;
  return app.Run(argc, argv);
}
