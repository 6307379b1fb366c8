// Times one compression of a mosaic of raster tiles: loading the tiles,
// assembling the lines, encoding; and the peak memory of the process.
//
//   engine_bench [folder] [rows] [cols] [tile size]
//
// The tiles are made first, one at a time, in the folder (default: a new
// temporary folder, removed afterwards).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "MosaicCompressor.h"
#include "RasterFixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ru_maxrss is the process's high-water mark so far, not its current use; it never falls, so a
// reading after the run also covers everything before it.
long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Times every line the codec asks for; a line that opened a new grid row
// carries the loading of that row's tiles.
class CTimedCompressor : public CMosaicCompressor {
 public:
  // Time spent in lines that loaded a new grid row, and so include the loading of that row's
  // tiles.
  Clock::duration m_newRowLines{};
  Clock::duration m_otherLines{};
  uint32_t m_nNewRowLines = 0;
  uint32_t m_nOtherLines = 0;

 protected:
  CNCSError WriteReadLine(uint32_t nNextLine, void** ppInputArray) override {
    // m_nCurrentRow is the base's row counter; a change across the call means the call opened a
    // new grid row.
    const int32_t nRowBefore = m_nCurrentRow;
    const Clock::time_point start = Clock::now();
    CNCSError error = CMosaicCompressor::WriteReadLine(nNextLine, ppInputArray);
    const Clock::duration spent = Clock::now() - start;
    if (m_nCurrentRow != nRowBefore) {
      m_newRowLines += spent;
      ++m_nNewRowLines;
    } else {
      m_otherLines += spent;
      ++m_nOtherLines;
    }
    return error;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // An empty first argument also means a temporary folder, so rows and columns can be given
  // without naming one.
  const bool bOwnFolder = argc < 2 || argv[1][0] == '\0';
  const std::filesystem::path folder =
      bOwnFolder ? std::filesystem::temp_directory_path() / ("engine-bench-" + std::to_string(::getpid()))
                 : std::filesystem::path(argv[1]);
  // Defaults: 6 x 6 tiles of 512 px.
  const size_t nRows = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 6;
  const size_t nCols = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 6;
  const uint32_t nTile = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 512;
  std::filesystem::create_directories(folder);

  CTileGrid grid(nRows, CTileRow(nCols));
  const Clock::time_point makeStart = Clock::now();
  for (size_t r = 0; r < nRows; ++r)
    for (size_t c = 0; c < nCols; ++c) {
      grid[r][c] = (folder / ("tile_" + std::to_string(r) + "_" + std::to_string(c) + ".png")).string();
      // Tiles already in the folder are reused, so a named folder keeps its tiles from one run to
      // the next.
      if (!std::filesystem::exists(grid[r][c]))
        WriteRasterTile(grid[r][c], nTile, nTile, [r, c](uint32_t x, uint32_t y) {
          // Red repeats every 256 px by truncation to 8 bits; green and blue are shifted by row
          // and column so neighbouring tiles differ.
          return CRgb{static_cast<uint8_t>(x ^ y), static_cast<uint8_t>(x + 40 * r), static_cast<uint8_t>(y + 40 * c)};
        });
    }
  const double dMake = Seconds(Clock::now() - makeStart);
  // Taken before the run, so the run's own share of peak memory can be read off against the final
  // reading.
  const long nAfterMakingKiB = PeakResidentKiB();

  const std::string strOutput = (folder / "mosaic.jp2").string();
  CTimedCompressor job;
  job.SetTileGrid(&grid);
  job.SetOutputFile(strOutput.c_str());
  job.SetParameters("RAW", "RAW", 1, 0, 0, 0, 0, 10);
  const Clock::time_point start = Clock::now();
  job.Compress();
  const double dTotal = Seconds(Clock::now() - start);

  // The cost of assembling one line is estimated from the lines that opened no row, and each
  // new-row line is taken to cost that plus its loading. Example: 3000 other lines in 0.30 s give
  // 100 us each; 6 new-row lines in 1.20 s give loading 1.20 - 0.0006 = 1.1994 s and assembling
  // 0.3006 s. Encoding is what remains of the run outside WriteReadLine.
  const double dOther = Seconds(job.m_otherLines);
  const double dPerLine = job.m_nOtherLines ? dOther / job.m_nOtherLines : 0.0;
  const double dNewRow = Seconds(job.m_newRowLines);
  const double dLoading = dNewRow - dPerLine * job.m_nNewRowLines;
  const double dAssembling = dOther + dPerLine * job.m_nNewRowLines;
  const double dEncoding = dTotal - dNewRow - dOther;
  // 6 x 6 tiles of 512 x 512 px at 3 bytes: 28311552 bytes, exactly 27.0 MiB.
  const double dMosaicMiB = double(nRows) * nCols * nTile * nTile * 3 / (1024.0 * 1024.0);
  const double dRowDecodedMiB = double(nCols) * nTile * nTile * 3 / (1024.0 * 1024.0);
  // One tile at the size of the image library's own pixel record, not 3 bytes a pixel.
  const double dLibraryTileMiB = double(nTile) * nTile * sizeof(Magick::PixelPacket) / (1024.0 * 1024.0);

  std::printf("mosaic            %zu x %zu tiles of %u x %u px = %u x %u px (%.1f MiB as 8-bit RGB)\n", nRows, nCols,
              nTile, nTile, job.GetInfo().nSizeX, job.GetInfo().nSizeY, dMosaicMiB);
  std::printf("outcome           %s\n", job.GetOutcome() == CompressionOutcome::Written ? "written" : job.GetLastErrorText().c_str());
  std::printf("making tiles      %.2f s (not part of the run)\n", dMake);
  std::printf("run total         %.2f s\n", dTotal);
  std::printf("  loading tiles   %.2f s (%u grid rows)\n", dLoading, job.m_nNewRowLines);
  std::printf("  assembling      %.2f s (%.1f us per line)\n", dAssembling, dPerLine * 1e6);
  std::printf("  encoding        %.2f s (the rest of the run, mostly the codec)\n", dEncoding);
  std::printf("peak memory       %.1f MiB (%.1f MiB before the run)\n", PeakResidentKiB() / 1024.0,
              nAfterMakingKiB / 1024.0);
  std::printf("one decoded row   %.1f MiB as 8-bit RGB, plus %.1f MiB for the one tile being decoded; whole mosaic %.1f MiB\n",
              dRowDecodedMiB, dLibraryTileMiB, dMosaicMiB);
  // Used by remove_all so a folder that cannot be removed does not throw at the end of the run.
  std::error_code ignored;
  if (std::filesystem::exists(strOutput))
    std::printf("output            %.1f MiB\n", std::filesystem::file_size(strOutput) / (1024.0 * 1024.0));
  if (bOwnFolder) std::filesystem::remove_all(folder, ignored);
  // Exit status 0 only when the file was written.
  return job.GetOutcome() == CompressionOutcome::Written ? 0 : 1;
}
