// What every fuzz target shares: its inputs arrive as bytes, but the readers
// under test take paths, so each input is written to a scratch file first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A private scratch folder for this process (removed at exit).
const std::string& FuzzFolder();

// Writes the input to strName in the scratch folder; its full path.
std::string WriteFuzzFile(const std::string& strName, const uint8_t* pData, size_t nSize);
