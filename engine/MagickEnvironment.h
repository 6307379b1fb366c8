// Where the image library keeps its temporary files during a run.
#pragma once

#include <string>

// Points "MAGICK_TMPDIR" at the folder of the output path, so that the image
// library's spill files land on the disk that is to hold the output anyway.
// A path without a folder part, or whose only separator leads it, leaves the
// variable as it is. Both '/' and '\' count as separators.
void SetMagickTmpDirFor(const std::string& strOutputPath);
