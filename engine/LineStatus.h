// The job's line progress text ("Compressing line n of m", string 104) as
// the front ends read it back: the job reaches them only through texts, and
// reading a line text with the format that made it gives n and m for a bar.
#pragma once

#include <string>

// The job reports its line progress every this many lines.
inline constexpr unsigned kLineStatusInterval = 10;
// String-table number of the line progress text.
inline constexpr unsigned kLineStatusTextId = 104;
// String-table number of the text shown while the last lines are encoded.
inline constexpr unsigned kFinishingTextId = 119;

// True when strText is a line progress text; nLine and nLines then hold its
// numbers (nLines > 0).
bool ParseLineStatus(const std::string& strText, unsigned& nLine, unsigned& nLines);

// True for the last line report of an image nLines tall: after it the
// encoder still finishes the last band of lines, with no further report.
inline bool IsLastLineReport(unsigned nLine, unsigned nLines) {
  return nLines > 0 && nLine + kLineStatusInterval >= nLines;
}
