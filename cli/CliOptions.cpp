/*
 * Turns argv into a CCliOptions in two passes. The loop reads each argument: options are matched
 * by name, and their values are checked for form and range and stored. Anything not starting with
 * '-', and everything after "--", is kept as a positional argument. After the loop, the options
 * gathered decide which form of the command was meant, and the positionals are handed to the
 * settings file, the tiles or the fragments. The first problem stops parsing, with its message
 * left in strError. UsageLines and UsageText return the help text, with the command's forms first.
 */
#include "CliOptions.h"

#include <cmath>
#include <functional>
#include <map>

#include "ClassicNumbers.h"
#include "JobLimits.h"

namespace {

// Quotes a value in error messages, so an empty or space-padded value stays visible in the text.
std::string Quoted(const std::string& strText) { return "\"" + strText + "\""; }

// Walks argv; an option's value may follow it or be joined with '='.
class CArgumentCursor {
 public:
  // Copies argv from index 1 on, so the program name is never read as an argument; argc of 1 gives
  // a cursor that is already at its end.
  CArgumentCursor(int argc, const char* const* argv) : m_args(argv + 1, argv + argc) {}

  bool AtEnd() const { return m_nNext >= m_args.size(); }
  // Only called after AtEnd() was checked false.
  std::string Next() { return m_args[m_nNext++]; }
  // Takes the "--opt=value" part when there is one, and resets it so the caller's later "takes no
  // value" check passes. Otherwise it takes the next argument whatever it looks like, so "-o -x"
  // names the output "-x".
  bool TakeValue(const std::string& strOption, std::optional<std::string>& strInline, std::string& strValue,
                 std::string& strError) {
    if (strInline) {
      strValue = *strInline;
      strInline.reset();
      return true;
    }
    if (AtEnd()) {
      strError = strOption + " needs a value";
      return false;
    }
    strValue = Next();
    return true;
  }

 private:
  std::vector<std::string> m_args;
  size_t m_nNext = 0;
};

// Bounds are inclusive: with 1..100, "--ratio 0" fails with: --ratio must be a whole number from 1
// to 100, not "0". Any text classic::ParseLong rejects gets the same message.
bool ParseRanged(const std::string& strOption, const std::string& strValue, long nMin, long nMax, long& nValue,
                 std::string& strError) {
  if (!classic::ParseLong(strValue, nValue) || nValue < nMin || nValue > nMax) {
    strError = strOption + " must be a whole number from " + std::to_string(nMin) + " to " + std::to_string(nMax) +
               ", not " + Quoted(strValue);
    return false;
  }
  return true;
}

// Any text classic::ParseDouble rejects is reported with the decimal-point hint, so a value such
// as "1,5" explains itself.
bool ParseCoordinate(const std::string& strOption, const std::string& strValue, double& dValue,
                     std::string& strError) {
  if (!classic::ParseDouble(strValue, dValue)) {
    strError = strOption + " needs numbers with '.' as the decimal point, not " + Quoted(strValue);
    return false;
  }
  return true;
}

// Names are compared exactly and in order, and the first match gives its code. When nothing
// matches, all names are listed joined by '|', e.g.: --codec must be one of jpeg2000|htj2k, not
// "JPEG2000".
bool ParseChoice(const std::string& strOption, const std::string& strValue,
                 const std::vector<std::pair<std::string, long>>& choices, long& nValue, std::string& strError) {
  std::string strNames;
  for (const auto& [strName, nCode] : choices) {
    if (strValue == strName) {
      nValue = nCode;
      return true;
    }
    strNames += (strNames.empty() ? "" : "|") + strName;
  }
  strError = strOption + " must be one of " + strNames + ", not " + Quoted(strValue);
  return false;
}

// --parts N --part K JOB -o FRAGMENT, or --join JOB -o OUT FRAGMENT...
bool ParseSplitJob(CCliOptions& options, const std::vector<std::string>& positional, std::string& strError) {
  // Reached when any of --parts, --part or --join was seen. The checks go from option conflicts to
  // the positionals, so the message names the first contradiction. On success the first positional
  // is the settings file, and the rest become the fragments, which is empty for a part.
  const char* szForm = options.m_bJoin ? "--join" : "--parts";
  if (options.m_bJoin && (options.m_nParts || options.m_nPart)) {
    strError = "--join takes the fragments of every part; --parts and --part make one of them";
    return false;
  }
  if (!options.m_bJoin && (!options.m_nParts || !options.m_nPart)) {
    strError = "--parts N and --part K go together: K (from 0 to N-1) is the part this run encodes";
    return false;
  }
  // Both optionals are set here, since the previous check returned otherwise. The parse loop
  // bounds --part only by kMaxParts - 1, so this is where K is checked against N: "--parts 4
  // --part 4" fails with "from 0 to 3".
  if (!options.m_bJoin && *options.m_nPart >= *options.m_nParts) {
    strError = "--part must be from 0 to " + std::to_string(*options.m_nParts - 1) + " with --parts " +
               std::to_string(*options.m_nParts) + ", not " + std::to_string(*options.m_nPart);
    return false;
  }
  // m_nColumns is tested as > 0 because 0 means --columns was absent.
  if (options.m_nColumns > 0 || options.m_strTileList) {
    strError = std::string(szForm) + " takes a settings file JOB, not --columns or --tile-list: every part must read the same job";
    return false;
  }
  if (options.m_bDryRun || options.m_strSaveSettings) {
    strError = std::string(szForm) + " cannot be combined with --dry-run or --save-settings";
    return false;
  }
  if (!options.m_bJoin && options.m_bJson) {
    strError = "--json describes a written mosaic; a part writes a fragment of one";
    return false;
  }
  // An empty first argument, as "" gives, is not taken as a settings file name.
  if (positional.empty() || positional.front().empty()) {
    strError = std::string(szForm) + " needs a settings file JOB";
    return false;
  }
  if (!options.m_bJoin && positional.size() > 1) {
    strError = "--parts takes one settings file, but " + std::to_string(positional.size()) + " arguments were given";
    return false;
  }
  // "--join JOB -o OUT" with no fragments after JOB fails here, so a join always has at least one
  // fragment.
  if (options.m_bJoin && positional.size() < 2) {
    strError = "--join needs the fragments after the settings file: --join JOB -o OUT FRAGMENT...";
    return false;
  }
  if (!options.m_strOutput) {
    strError = options.m_bJoin ? "an output file is needed: give -o PATH"
                               : "a fragment file is needed: give -o PATH";
    return false;
  }
  options.m_strJobFile = positional.front();
  // positional is non-empty here, so begin() + 1 is at most end(), and a part gets an empty list.
  options.m_fragments.assign(positional.begin() + 1, positional.end());
  return true;
}

}  // namespace

// Options and positionals may be mixed in any order. An option given twice keeps its last value.
// Flags such as --quiet simply set their field.
bool ParseCommandLine(int argc, const char* const* argv, CCliOptions& options, std::string& strError) {
  CArgumentCursor cursor(argc, argv);
  std::vector<std::string> positional;
  bool bOptionsEnded = false;
  while (!cursor.AtEnd()) {
    std::string strArg = cursor.Next();
    // An empty argument and a lone "-" are positionals, not options: "" is an empty grid cell.
    if (bOptionsEnded || strArg.empty() || strArg == "-" || strArg[0] != '-') {
      positional.push_back(strArg);
      continue;
    }
    if (strArg == "--") {
      bOptionsEnded = true;
      continue;
    }
    std::optional<std::string> strInline;
    // Only long options are split at '=': "--ratio=20" gives option "--ratio" and value "20".
    // "-o=x" is left whole and reported as an unknown option.
    if (strArg.rfind("--", 0) == 0) {
      const size_t nEquals = strArg.find('=');
      if (nEquals != std::string::npos) {
        // The value starts after the first '=', so "--datum=A=B" gives "A=B".
        strInline = strArg.substr(nEquals + 1);
        strArg.resize(nEquals);
      }
    }
    std::string strValue;
    long nValue = 0;
    // value() takes the inline value or the next argument; on a missing one it fills strError and
    // returns false.
    auto value = [&]() { return cursor.TakeValue(strArg, strInline, strValue, strError); };
    bool bOk = true;
    if (strArg == "-h" || strArg == "--help") {
      options.m_bHelp = true;
    } else if (strArg == "--version") {
      options.m_bVersion = true;
    } else if (strArg == "-q" || strArg == "--quiet") {
      options.m_bQuiet = true;
    } else if (strArg == "-v" || strArg == "--verbose") {
      options.m_bVerbose = true;
    } else if (strArg == "--json") {
      options.m_bJson = true;
    } else if (strArg == "--tile-list") {
      bOk = value();
      if (bOk && strValue.empty()) {
        strError = strArg + " needs a file name (or - for standard input)";
        bOk = false;
      }
      if (bOk) options.m_strTileList = strValue;
    } else if (strArg == "--dry-run") {
      options.m_bDryRun = true;
    } else if (strArg == "--parts") {
      // --part is range-checked on its own here; whether it is below --parts waits for
      // ParseSplitJob, since the two may come in either order.
      bOk = value() && ParseRanged(strArg, strValue, job_limits::kMinParts, job_limits::kMaxParts, nValue, strError);
      if (bOk) options.m_nParts = nValue;
    } else if (strArg == "--part") {
      bOk = value() && ParseRanged(strArg, strValue, 0, job_limits::kMaxParts - 1, nValue, strError);
      if (bOk) options.m_nPart = nValue;
    } else if (strArg == "--join") {
      options.m_bJoin = true;
    } else if (strArg == "--georef-from-tiles") {
      options.m_bGeorefFromTiles = true;
    } else if (strArg == "-o" || strArg == "--output") {
      bOk = value();
      if (bOk && strValue.empty()) {
        strError = strArg + " needs a file name";
        bOk = false;
      }
      if (bOk) options.m_strOutput = strValue;
    } else if (strArg == "--columns") {
      // Parses straight into m_nColumns, which stays 0 when --columns is absent; the form checks
      // after the loop rely on that.
      bOk = value() && ParseRanged(strArg, strValue, job_limits::kMinGridCount, job_limits::kMaxGridCount,
                                   options.m_nColumns, strError);
    } else if (strArg == "--ratio") {
      bOk = value() && ParseRanged(strArg, strValue, job_limits::kMinRatio, job_limits::kMaxRatio, nValue, strError);
      if (bOk) options.m_nRatio = nValue;
    } else if (strArg == "--jobs") {
      bOk = value() && ParseRanged(strArg, strValue, job_limits::kMinJobs, job_limits::kMaxJobs, nValue, strError);
      if (bOk) options.m_nJobs = nValue;
    } else if (strArg == "--codec") {
      bOk = value() && ParseChoice(strArg, strValue, {{"jpeg2000", 0}, {"htj2k", 1}}, nValue, strError);
      // Code 1 maps to Htj2k and code 0 to Jpeg2000, following the choice list above.
      if (bOk) options.m_eCodec = nValue == 1 ? OutputCodec::Htj2k : OutputCodec::Jpeg2000;
    } else if (strArg == "--jobs") {
      bOk = value() && ParseRanged(strArg, strValue, job_limits::kMinJobs, job_limits::kMaxJobs, nValue, strError);
      if (bOk) options.m_nJobs = nValue;
    } else if (strArg == "--projection" || strArg == "--datum") {
      bOk = value();
      if (bOk && strValue.empty()) {
        strError = strArg + " needs a name";
        bOk = false;
      }
      // The ternary picks which optional field receives the name.
      if (bOk) (strArg == "--datum" ? options.m_strDatum : options.m_strProjection) = strValue;
    } else if (strArg == "--units") {
      bOk = value() && ParseChoice(strArg, strValue, {{"meters", 1}, {"degrees", 2}, {"feet", 3}, {"other", 4}},
                                   nValue, strError);
      if (bOk) options.m_nUnits = nValue;
    } else if (strArg == "--y-direction") {
      bOk = value() && ParseChoice(strArg, strValue, {{"falls", -1}, {"grows", 1}}, nValue, strError);
      if (bOk) options.m_nDirectionY = nValue;
    } else if (strArg == "--origin" || strArg == "--extent") {
      // These options take two separate arguments, so "--origin=5" is refused outright rather than
      // half used.
      if (strInline) {
        strError = strArg + " takes two values: " + strArg + " X Y";
        return false;
      }
      std::string strX;
      std::string strY;
      double dX = 0;
      double dY = 0;
      // strInline is empty by now, so both X and Y come from the following arguments. If either is
      // missing, the message is replaced by the two-value form.
      bOk = cursor.TakeValue(strArg, strInline, strX, strError) && cursor.TakeValue(strArg, strInline, strY, strError);
      if (!bOk) strError = strArg + " takes two values: " + strArg + " X Y";
      // Short-circuit evaluation parses Y only when X parsed, so the error names the first bad
      // number.
      bOk = bOk && ParseCoordinate(strArg, strX, dX, strError) && ParseCoordinate(strArg, strY, dY, strError);
      if (bOk && strArg == "--extent" && dX < 0) {
        strError = "--extent X is a magnitude and cannot be negative";
        bOk = false;
      }
      if (bOk && strArg == "--extent" && dY < 0) {
        strError = "--extent Y is a magnitude and cannot be negative; give the direction with --y-direction";
        bOk = false;
      }
      // Both coordinates are stored together, and only when the whole pair passed.
      if (bOk && strArg == "--origin") {
        options.m_dOriginX = dX;
        options.m_dOriginY = dY;
      } else if (bOk) {
        options.m_dExtentX = dX;
        options.m_dExtentY = dY;
      }
    } else if (strArg == "--list") {
      bOk = value();
      if (bOk && strValue != "projections" && strValue != "datums") {
        strError = "--list must be one of projections|datums, not " + Quoted(strValue);
        bOk = false;
      }
      if (bOk) options.m_strListKind = strValue;
    } else if (strArg == "--save-settings") {
      bOk = value();
      if (bOk && strValue.empty()) {
        strError = strArg + " needs a file name";
        bOk = false;
      }
      if (bOk) options.m_strSaveSettings = strValue;
    } else if (strArg == "--progress") {
      bOk = value() && ParseChoice(strArg, strValue, {{"auto", 0}, {"bar", 1}, {"plain", 2}, {"none", 3}}, nValue,
                                   strError);
      // nValue is one of the choice codes 0..3, which are the positions in this vector, so the
      // lookup stays in range.
      if (bOk)
        options.m_progress = std::vector<ProgressStyle>{ProgressStyle::Auto, ProgressStyle::Bar, ProgressStyle::Plain,
                                                        ProgressStyle::None}[static_cast<size_t>(nValue)];
    } else {
      strError = "unknown option " + Quoted(strArg);
      return false;
    }
    if (!bOk) return false;
    // A flag given as "--quiet=yes" still has its inline value here, because only options that
    // take a value consume it through TakeValue.
    if (strInline) {
      strError = strArg + " takes no value";
      return false;
    }
  }
  // Help and version return before any form check, so "--help -q -v" still succeeds.
  if (options.m_bHelp || options.m_bVersion) return true;
  // The --list form skips all later checks; it accepts no TEXT or exactly one.
  if (options.m_strListKind) {
    if (positional.size() > 1) {
      strError = "--list takes one TEXT to match, not " + std::to_string(positional.size());
      return false;
    }
    if (!positional.empty()) options.m_strListText = positional.front();
    return true;
  }
  if (options.m_bQuiet && options.m_bVerbose) {
    strError = "-q and -v contradict each other; give one of them";
    return false;
  }
  // The checks below pick the command's form: split options first, then --tile-list, then
  // --columns with tiles, and otherwise one settings file.
  if (options.m_bJson && options.m_bDryRun) {
    strError = "--json describes a written file; --dry-run writes none";
    return false;
  }

  // Split options are settled before the tile forms, and ParseSplitJob itself refuses --columns
  // and --tile-list.
  if (options.m_nParts || options.m_nPart || options.m_bJoin)
    return ParseSplitJob(options, positional, strError);

  // With --tile-list the tiles are read later, so only the grid width and the output are checked
  // here.
  if (options.m_strTileList) {
    if (options.m_nColumns == 0) {
      strError = "--tile-list needs --columns C: the tiles fill the grid row by row";
      return false;
    }
    if (!positional.empty()) {
      strError = "give the tiles either with --tile-list or after the options, not both";
      return false;
    }
    if (!options.m_strOutput) {
      strError = "an output file is needed: give -o PATH";
      return false;
    }
    return true;
  }
  if (options.m_nColumns > 0) {
    if (positional.empty()) {
      strError = "--columns needs the tiles after the options (\"\" for an empty cell)";
      return false;
    }
    options.m_tiles = positional;
    // This is ceiling division: 10 tiles in 4 columns give (10 + 3) / 4 = 3 rows, with the last
    // row padded by empty cells.
    const size_t nRows = (positional.size() + static_cast<size_t>(options.m_nColumns) - 1) /
                         static_cast<size_t>(options.m_nColumns);
    // Columns are bounded by ParseRanged above; this bounds the rows by the same kMaxGridCount.
    if (nRows > static_cast<size_t>(job_limits::kMaxGridCount)) {
      strError = std::to_string(positional.size()) + " tiles in " + std::to_string(options.m_nColumns) +
                 " columns make " + std::to_string(nRows) + " rows; at most " +
                 std::to_string(job_limits::kMaxGridCount) + " are allowed";
      return false;
    }
    if (!options.m_strOutput) {
      strError = "an output file is needed: give -o PATH";
      return false;
    }
    return true;
  }
  // Without --columns, the positionals must be exactly one settings file.
  if (positional.empty()) {
    strError = "give a settings file, or --columns C and the tiles";
    return false;
  }
  if (positional.size() > 1) {
    strError = "one settings file is expected, but " + std::to_string(positional.size()) +
               " arguments were given (to compress a list of tiles, add --columns C)";
    return false;
  }
  if (positional.front().empty()) {
    // An unset variable in a script gives this.
    strError = "the settings file name is empty";
    return false;
  }
  options.m_strJobFile = positional.front();
  return true;
}

std::string UsageLines() {
  return R"(Usage:
  compressor-cli [OPTIONS] JOB.txt
  compressor-cli [OPTIONS] --columns C TILE...
  compressor-cli [OPTIONS] --columns C --tile-list FILE
  compressor-cli --list projections|datums [TEXT]
  compressor-cli [OPTIONS] --parts N --part K JOB.txt -o FRAGMENT
  compressor-cli [OPTIONS] --join JOB.txt -o OUTPUT FRAGMENT...
)";
}

// The help text starts with UsageLines, so the command's forms are written only once.
std::string UsageText() {
  return UsageLines() + R"(
Compresses a grid of image tiles into one georeferenced JPEG 2000 file
(".jp2"; ".ecw" names are accepted too), or with --codec htj2k into a
High-Throughput JPEG 2000 file (".jph"). JOB.txt is a settings file saved by
the Compressor dialog or by --save-settings. Or give the tiles: they fill the
grid row by row, C per row, the last row padded with empty cells; an empty
argument "" is an empty cell, painted white. Or list the tiles in a file,
one path per line (an empty line is an empty cell, paths are relative to
the list's folder; "-" reads the list from standard input).

Options:
  -o, --output PATH        output file (overrides the settings file's)
      --columns C          tiles per grid row (1..4096)
      --tile-list FILE     read the tiles from FILE, one per line ("-":
                           standard input)
      --ratio N            target compression ratio N:1 (1..100, default 10)
      --codec jpeg2000|htj2k
                           jpeg2000 (the default) is read by every JPEG 2000
                           reader; htj2k writes several times faster, but
                           only newer readers decode it: OpenJPEG 2.5 and
                           later (hence GDAL and QGIS built on it), Kakadu,
                           OpenJPH. A ".jph" output name chooses htj2k.
      --jobs J             threads at work at once: JPEG 2000 tiles or HTJ2K
                           rows of tiles coded, and the raster tiles of a
                           grid row decoded (1..1024, default: the number
                           of cores); the file is the same whatever J
      --projection NAME    projection: EPSG:CODE of a projected or geographic
                           system (sets the datum too), a catalogue name
                           (ignoring case), or the start of exactly one
      --datum NAME         datum: EPSG:CODE or a name, chosen the same way
      --units meters|degrees|feet|other
      --origin X Y         map coordinates of the mosaic's top-left corner
      --extent X Y         map width and height of the whole mosaic
                           (magnitudes; 0 takes them from the first tile)
      --y-direction falls|grows
                           map Y falls downward (north up) or grows
      --georef-from-tiles  take origin, extents, Y direction, projection,
                           datum and units from the first georeferenced
                           tiles; values given on the command line win
      --list projections|datums [TEXT]
                           print the catalogue entries (those containing
                           TEXT) with their EPSG codes, and exit
      --save-settings FILE write the job as a settings file
      --dry-run            check and print the job; compress nothing
      --parts N --part K   encode only part K (0..N-1) of N: a band of the
                           codestream's rows of tiles, read from the grid
                           rows it covers, into the fragment -o names
      --join               join the fragments of every part of JOB.txt
                           into -o, the file one run writes; each fragment
                           must belong to this job and these settings,
                           none may be missing or repeated (else exit 2).
                           scripts/slurm-compress runs both on a cluster
      --progress auto|bar|plain|none
                           a bar on a terminal, otherwise one line of
                           tens as GDAL prints it: 0...10...100 - done.
      --json               print the result as one JSON object on
                           standard output
  -q, --quiet              print errors only
  -v, --verbose            also show every tile as it is examined and read
  -h, --help               show this text
      --version            show the version

Exit status: 0 written; 1 the compression failed; 2 bad usage, an
unreadable settings file, or a fragment that does not belong; 3 no tile of the grid could be read; 130 cancelled
(Ctrl-C or SIGTERM; nothing is left at the output path).
)";
}
