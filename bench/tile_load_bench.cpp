// Where the time of loading raster tiles goes, per tile: the header read
// (ping), the image library's decode, and the export to the 8-bit planes a
// grid row keeps; then the same tiles decoded and exported on 1 and on J
// threads at once, as a row is loaded.
//
//   tile_load_bench J TILE...
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "RasterFile.h"
#include "RasterTile.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

bool LoadOne(const std::string& strPath) {
  Magick::Image image;
  std::string strReason;
  if (!ReadRasterTile(strPath, RasterRead::Pixels, image, strReason)) {
    std::fprintf(stderr, "%s: %s\n", strPath.c_str(), strReason.c_str());
    return false;
  }
  return CRasterTile::FromImage(image, 65535, 65535) != nullptr;
}

// Wall and CPU seconds to load every tile on nThreads threads.
void LoadAll(const std::vector<std::string>& tiles, unsigned nThreads) {
  std::atomic<size_t> nNext{0};
  auto work = [&] {
    for (size_t k; (k = nNext.fetch_add(1)) < tiles.size();) LoadOne(tiles[k]);
  };
  const double dCpu = ProcessCpuSeconds();
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (unsigned k = 1; k < nThreads; ++k) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  std::printf("%zu tiles on %u thread(s): %.3f s wall, %.3f s CPU\n", tiles.size(), nThreads,
              Seconds(Clock::now() - start), ProcessCpuSeconds() - dCpu);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tile_load_bench J TILE...\n");
    return 2;
  }
  const unsigned nJobs = std::max(1, std::atoi(argv[1]));
  const std::vector<std::string> tiles(argv + 2, argv + argc);
  InitialiseImageLibrary(argv[0]);

  std::vector<double> pings, decodes, exports;
  for (const std::string& strPath : tiles) {
    Magick::Image image;
    std::string strReason;
    Clock::time_point start = Clock::now();
    ReadRasterTile(strPath, RasterRead::HeaderOnly, image, strReason);
    pings.push_back(Seconds(Clock::now() - start));
    start = Clock::now();
    // A full read pings first as well; the ping is taken off.
    if (!ReadRasterTile(strPath, RasterRead::Pixels, image, strReason)) {
      std::fprintf(stderr, "%s: %s\n", strPath.c_str(), strReason.c_str());
      return 1;
    }
    decodes.push_back(Seconds(Clock::now() - start) - pings.back());
    start = Clock::now();
    CRasterTile::FromImage(image, 65535, 65535);
    exports.push_back(Seconds(Clock::now() - start));
  }
  std::printf("per tile (medians of %zu): ping %.1f ms, decode %.1f ms, export to 8-bit planes %.1f ms\n",
              tiles.size(), 1e3 * Median(pings), 1e3 * Median(decodes), 1e3 * Median(exports));
  LoadAll(tiles, 1);
  if (nJobs > 1) LoadAll(tiles, nJobs);
  return 0;
}
