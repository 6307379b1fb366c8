/*
 * Maps command-line coordinate-system choices onto the catalogue's projection and datum lists, and
 * reports what the mosaic's tiles carry. ChooseCatalogueEntries resolves --projection and --datum,
 * given either as EPSG:CODE or by name (an exact name first, then a unique prefix), and
 * CatalogueLines filters the same lists for listing. UnusedTileCrsNote runs the tile lookup on a
 * copy of the lists, so the caller's selection is left as it was. TakeGeorefFromTiles writes
 * origin, extent and coordinate system from the tiles into the caller's values and lists, printing
 * notes to pErr unless bQuiet.
 */
#include "CliGeoref.h"

#include <strings.h>

#include <cstdlib>
#include <string>

#include "ClassicNumbers.h"
#include "GdtCatalogue.h"
#include "GeorefFromTiles.h"

namespace {

// Any source not named here, including a result where nothing was found, reads as "nothing".
const char* SourceName(ETileGeorefSource source) {
  switch (source) {
    case ETileGeorefSource::EcwJp2Header: return "file header";
    case ETileGeorefSource::GeoTiff: return "GeoTIFF keys";
    case ETileGeorefSource::WorldFile: return "world file";
    default: return "nothing";
  }
}

// Row and column are stored from 0 and printed from 1, so m_nRow 0 and m_nCell 2 read "row 1,
// column 3".
std::string Where(const CTileGeorefResult& found) {
  return found.m_strPath + " (row " + std::to_string(found.m_nRow + 1) + ", column " +
         std::to_string(found.m_nCell + 1) + ", " + SourceName(found.m_source) + ")";
}

// The code of "EPSG:<digits>" (any case); 0 for any other text.
int EpsgCodeOfText(const std::string& strText) {
  // Requires at least one character after the prefix, so a bare "EPSG:" gives 0. Callers treat 0
  // as "not a code", so "EPSG:0" or "EPSG:1234567" falls through to name matching rather than
  // being refused as a code.
  if (strText.size() <= 5 || strncasecmp(strText.c_str(), "EPSG:", 5) != 0) return 0;
  long nCode = 0;
  if (!classic::ParseLong(strText.substr(5), nCode) || nCode <= 0 || nCode > 999999) return 0;
  return static_cast<int>(nCode);
}

// How many candidates a refused name shows.
constexpr size_t kCandidatesShown = 5;

// Selects one entry of list by strText (see ChooseCatalogueEntries).
bool ChooseByName(CGeorefList& list, const std::string& strText, const char* szWhat, const char* szKind,
                  std::string& strError) {
  // An exact name wins even when it is also the prefix of longer names; only without one does a
  // unique prefix select.
  if (list.SelectExact(strText) >= 0) return true;
  const std::vector<int> found = list.FindPrefix(strText);
  if (found.size() == 1) {
    list.SetCurSel(found.front());
    return true;
  }
  if (found.empty()) {
    strError = std::string("unknown ") + szWhat + " \"" + strText + "\": no catalogue entry is called so or begins so; " +
               "see compressor-cli --list " + szKind + " TEXT";
    return false;
  }
  strError = std::string(szWhat) + " \"" + strText + "\" begins " + std::to_string(found.size()) +
             " catalogue entries: ";
  // Shows at most kCandidatesShown names: with 7 matches, five quoted names follow and then ",
  // ...".
  for (size_t n = 0; n < found.size() && n < kCandidatesShown; ++n)
    strError += (n ? ", \"" : "\"") + list.GetItem(found[n]).strText + "\"";
  if (found.size() > kCandidatesShown) strError += ", ...";
  strError += "; give a whole name or EPSG:CODE (compressor-cli --list " + std::string(szKind) + " TEXT shows them)";
  return false;
}

bool ContainsIgnoringCase(const std::string& strText, const std::string& strPart) {
  // An empty part matches every text, so an empty listing filter lists the whole catalogue.
  if (strPart.empty()) return true;
  for (size_t n = 0; n + strPart.size() <= strText.size(); ++n)
    if (strncasecmp(strText.c_str() + n, strPart.c_str(), strPart.size()) == 0) return true;
  return false;
}

}  // namespace

bool ChooseCatalogueEntries(CGeorefLists& lists, const std::optional<std::string>& strProjection,
                            const std::optional<std::string>& strDatum, std::string& strError) {
  // An EPSG code selects the projection and its datum together, which is why --datum is refused
  // beside it; a projection given by name goes on to the datum handling below.
  if (strProjection) {
    if (const int nCode = EpsgCodeOfText(*strProjection)) {
      if (strDatum) {
        strError = "--projection " + *strProjection + " names the datum too; leave out --datum";
        return false;
      }
      if (!lists.SelectEpsg(nCode)) {
        strError = "--projection " + *strProjection +
                   ": no projected or geographic coordinate system with this code has entries in the catalogue";
        return false;
      }
      return true;
    }
    if (!ChooseByName(lists.m_projection, *strProjection, "projection", "projections", strError)) return false;
  }
  if (strDatum) {
    if (const int nCode = EpsgCodeOfText(*strDatum)) {
      // SelectData answers with an index, and below 0 when no datum carries the code.
      if (lists.m_datum.SelectData(nCode) < 0) {
        strError = "--datum " + *strDatum + ": no datum of the catalogue has this code (a geographic system's)";
        return false;
      }
      return true;
    }
    if (!ChooseByName(lists.m_datum, *strDatum, "datum", "datums", strError)) return false;
  }
  return true;
}

std::vector<std::string> CatalogueLines(const CGeorefLists& lists, const std::string& strKind,
                                        const std::string& strText) {
  const CGeorefList& list = strKind == "datums" ? lists.m_datum : lists.m_projection;
  // Bare digits are accepted too: "4326" is not a code by itself and is retried as "EPSG:4326".
  const int nCode = EpsgCodeOfText(strText) ? EpsgCodeOfText(strText) : EpsgCodeOfText("EPSG:" + strText);
  std::vector<std::string> lines;
  for (int n = 0; n < list.GetCount(); ++n) {
    const CGeorefListItem& item = list.GetItem(n);
    // An entry is listed when its code equals the given one or when its name contains the text,
    // ignoring case.
    if (!(nCode > 0 && item.nData == nCode) && !ContainsIgnoringCase(item.strText, strText)) continue;
    const std::string strCode = item.nData > 0 ? "EPSG:" + std::to_string(item.nData) : std::string("-");
    // Pads the code column to 11 characters, with at least one space: "EPSG:4326" (9 characters)
    // gets 2, "EPSG:123456" (11) gets 1, and "-" gets 10.
    lines.push_back(strCode + std::string(strCode.size() < 11 ? 11 - strCode.size() : 1, ' ') + item.strText);
  }
  return lines;
}

std::string UnusedTileCrsNote(const CTileGrid& grid, const CGeorefLists& lists) {
  // The lookup writes its choice into the lists it is given, so it works on a copy and then
  // compares selection indices with the caller's lists.
  CGeorefLists fromTiles = lists;
  CGeoRefReader reader;
  const CProjectionFromTileResult named = TakeProjectionFromTiles(grid, reader, fromTiles);
  if (!named.m_bFound) return std::string();
  const bool bSame = fromTiles.m_projection.GetCurSel() == lists.m_projection.GetCurSel() &&
                     fromTiles.m_datum.GetCurSel() == lists.m_datum.GetCurSel();
  // Nothing to say when the tiles would choose the same, nameable entries.
  if (bSame && !named.m_bShowKeyListing) return std::string();
  std::string strTileCrs = named.m_bShowKeyListing
                               ? std::string("a coordinate system the catalogue cannot name")
                               : fromTiles.m_projection.GetText() + " / " + fromTiles.m_datum.GetText();
  // Only codes from 1 to 32766 are printed or suggested; any other code leaves the hint at
  // --projection and --datum.
  if (named.m_nPCSCode > 0 && named.m_nPCSCode < 32767) strTileCrs += " (EPSG:" + std::to_string(named.m_nPCSCode) + ")";
  std::string strHint = named.m_nPCSCode > 0 && named.m_nPCSCode < 32767
                            ? "give --georef-from-tiles or --projection EPSG:" + std::to_string(named.m_nPCSCode)
                            : std::string("give --projection and --datum");
  return "tile " + named.m_strPath + " is in " + strTileCrs + ", but the output is written in " +
         lists.m_projection.GetText() + " / " + lists.m_datum.GetText() + "; " + strHint + " to use the tile's";
}

std::string TakeGeorefFromTiles(const CTileGrid& grid, CGeorefLists& lists, CGeorefValues& values, FILE* pErr,
                                bool bQuiet) {
  auto note = [&](const std::string& strText) {
    if (!bQuiet) std::fprintf(pErr, "compressor-cli: %s\n", strText.c_str());
  };
  CGeoRefReader reader;

  // A reader that fails part-way may have written some fields already; the
  // job keeps its values unless a tile answered in full.
  CMosaicGeorefFields fields{values.dOriginX, values.dOriginY, values.dExtentX, values.dExtentY};
  const CTileGeorefResult found = TakeGeorefFromTiles(grid, reader, fields, lists);
  for (const std::string& strPassed : found.m_passedOver) note(strPassed);
  std::string strRefusal;
  // The first passed-over note becomes the text returned to the caller, and only when no tile
  // answered; otherwise an empty string is returned.
  if (!found.m_bFound && !found.m_passedOver.empty())
    strRefusal = found.m_passedOver.front() + "; give --origin and --extent to place it";
  if (found.m_bFound) {
    values = {fields.m_dOriginX, fields.m_dOriginY, fields.m_dExtentX, fields.m_dExtentY};
    note("origin " + classic::FormatShortest(values.dOriginX) + " " + classic::FormatShortest(values.dOriginY) +
         ", extent " + classic::FormatShortest(values.dExtentX) + " " + classic::FormatShortest(values.dExtentY) + ", " +
         lists.m_directionY.GetText() + ": from " + Where(found));
  } else {
    note("no tile carries georeferencing (an .ecw/.jp2 header, GeoTIFF keys or a world file); origin and extents "
         "stay as they were");
  }

  // Looked up apart from origin and extent, so the coordinate system can come from a different
  // tile; it writes straight into the caller's lists.
  const CProjectionFromTileResult named = TakeProjectionFromTiles(grid, reader, lists);
  if (!named.m_bFound) {
    note("no tile declares a coordinate system; projection " + lists.m_projection.GetText() + ", datum " +
         lists.m_datum.GetText() + " and units " + lists.m_units.GetText() + " stay as they were");
    return strRefusal;
  }
  if (named.m_bShowKeyListing) {
    if (!bQuiet) {
      std::string strListing = named.m_strKeyListing;
      // Removes every carriage return; the search resumes at nAt because the erase has shifted the
      // next character there.
      for (size_t nAt = strListing.find('\r'); nAt != std::string::npos; nAt = strListing.find('\r', nAt))
        strListing.erase(nAt, 1);
      std::fprintf(pErr, "GeoTIFF keys of %s:\n%s%s", named.m_strPath.c_str(), strListing.c_str(),
                   strListing.empty() || strListing.back() == '\n' ? "" : "\n");
    }
    note("the coordinate system of " + named.m_strPath + " (code " + std::to_string(named.m_nPCSCode) +
         ") has no name in the catalogue: projection " + lists.m_projection.GetText() + " and datum " +
         lists.m_datum.GetText() + " stay as they were; see its keys above and give --projection and --datum");
  }
  // Printed in both cases, after the key-listing note when there was one, naming whatever the
  // lists now hold.
  note("projection " + lists.m_projection.GetText() + ", datum " + lists.m_datum.GetText() + ", units " +
       lists.m_units.GetText() + ": from " + Where(named));
  // The refusal about origin and extent is returned even when a coordinate system was found.
  return strRefusal;
}
