#include "CompressorApp.h"

int main(int argc, char** argv) {
  CCompressorApp app;
  return app.Run(argc, argv);
}
