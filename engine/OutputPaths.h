// Checks that keep a run or a save from destroying a file the user still
// needs: the output must not replace a tile or a file of another kind, and a
// settings file must not replace a tile or the output. Both front ends ask
// these before any work.
#pragma once

#include <string>

#include "TileGrid.h"

// Why strOutput must not be written over, or "" when it may: it is a
// folder, one of the grid's tiles, or an existing file whose content is not
// JPEG 2000 or ECW (a mosaic never replaces a document given by mistake).
std::string OutputPathProblem(const std::string& strOutput, const CTileGrid& grid);

// Why a settings file must not be saved at strSettings, or "" when it may:
// it is one of the grid's tiles or the output file (links followed).
std::string SettingsPathProblem(const std::string& strSettings, const CTileGrid& grid, const std::string& strOutput);

// True when both paths name one file: the same file on disk when both
// exist, otherwise the same absolute path once links are followed.
bool IsSameFile(const std::string& strFirst, const std::string& strSecond);
