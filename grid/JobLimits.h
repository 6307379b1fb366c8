// The ranges of a job's settings, declared once for the dialog's validation,
// the command line and the settings-file loader.
#pragma once

namespace job_limits {
inline constexpr int kMinRatio = 1;
inline constexpr int kMaxRatio = 100;
inline constexpr int kDefaultRatio = 10;
inline constexpr long kMinGridCount = 1;  // rows and columns
inline constexpr long kMaxGridCount = 4096;
// Parts of a job split across processes or machines (compressor-cli --parts).
inline constexpr long kMinParts = 1;
inline constexpr long kMaxParts = 65536;
inline constexpr long kMinJobs = 1;  // tiles coded at once
inline constexpr long kMaxJobs = 1024;
}  // namespace job_limits
