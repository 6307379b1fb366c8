// Where the image library keeps its temporary files during a run.
#pragma once

#include <string>

// Points "MAGICK_TMPDIR" at the folder of the output path, so that the image
// library's spill files land on the disk that is to hold the output anyway.
// A path without a folder part, or whose only separator leads it, leaves the
// variable as it is. Both '/' and '\' count as separators.
void SetMagickTmpDirFor(const std::string& strOutputPath);

// Keeps the large buffers a run frees (the image library's decoded tile,
// 32 MiB for a 2048-pixel one, the encoder's rows) in the process for the
// next tile instead of handing them back to the system and faulting fresh
// pages in again: measured 11 % less CPU over a mosaic, for about 50 MiB
// more peak memory. Process-wide; later calls do nothing more.
void ReuseFreedTileMemory();
