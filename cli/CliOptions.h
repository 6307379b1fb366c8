// The command line of compressor-cli, parsed and checked for form only:
// names are resolved against the lists, and files opened, later.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "NCSFile.h"

// Exit statuses, the program's contract with scripts.
enum CliExit : int {
  EXIT_WRITTEN = 0,
  EXIT_RUN_FAILED = 1,
  EXIT_USAGE = 2,
  EXIT_NO_READABLE_TILE = 3,
  EXIT_CANCELLED = 130,
};

enum class ProgressStyle { Auto, Bar, Plain, None };

struct CCliOptions {
  std::string m_strJobFile;              // settings file, or empty with tiles
  std::vector<std::string> m_tiles;      // with --columns; "" is an empty cell
  std::optional<std::string> m_strTileList;  // --tile-list FILE, "-" for stdin
  long m_nColumns = 0;                   // 0 when no --columns was given
  std::optional<std::string> m_strOutput;
  std::optional<long> m_nRatio;
  std::optional<OutputCodec> m_eCodec;  // none: the output name chooses
  std::optional<long> m_nJobs;          // none: one per core
  std::optional<std::string> m_strProjection;
  std::optional<std::string> m_strDatum;
  std::optional<long> m_nUnits;       // unit code 1..4
  std::optional<double> m_dOriginX;
  std::optional<double> m_dOriginY;
  std::optional<double> m_dExtentX;
  std::optional<double> m_dExtentY;   // magnitude
  std::optional<long> m_nDirectionY;  // -1 falls, +1 grows
  bool m_bGeorefFromTiles = false;
  std::optional<std::string> m_strListKind;  // --list projections|datums
  std::string m_strListText;                 // its optional TEXT
  std::optional<std::string> m_strSaveSettings;
  bool m_bDryRun = false;
  // --parts N --part K: encode only part K (0..N-1) into a fragment.
  std::optional<long> m_nParts;
  std::optional<long> m_nPart;
  // --join: the arguments after the settings file are fragments.
  bool m_bJoin = false;
  std::vector<std::string> m_fragments;
  ProgressStyle m_progress = ProgressStyle::Auto;
  bool m_bQuiet = false;
  bool m_bVerbose = false;
  bool m_bJson = false;
  bool m_bHelp = false;
  bool m_bVersion = false;
};

// Parses argv. False with strError (what was wrong, and how to say it right)
// for bad usage.
bool ParseCommandLine(int argc, const char* const* argv, CCliOptions& options, std::string& strError);

// The --help text.
std::string UsageText();
// Its first lines: the forms of the command.
std::string UsageLines();
