/*
 * Converts between coordinate systems and the catalogue's (projection, datum) names, both ways.
 * Forward, a PROJ object built from an EPSG code or from a GDAL reference's WKT is reduced by
 * NamesFromPj to a projected or geographic system and read. Backward, each name is looked up in
 * its catalogue file, then in PROJ's EPSG database, and the two codes are rebuilt into a projected
 * system that IdentifyEpsg matches to an EPSG code, else WKT. Each public call makes its own PROJ
 * context.
 */
#include "GdtCatalogue.h"

#include <ogr_spatialref.h>
#include <proj.h>
#include <proj_experimental.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <strings.h>

#include "NCSFile.h"
#include "RegularFile.h"

namespace {

// Deleters for std::unique_ptr, so PROJ contexts, objects and lists are freed on every return
// path, early errors included.
struct CProjContextDeleter {
  void operator()(PJ_CONTEXT* p) const { proj_context_destroy(p); }
};
struct CProjDeleter {
  void operator()(PJ* p) const { proj_destroy(p); }
};
struct CProjListDeleter {
  void operator()(PJ_OBJ_LIST* p) const { proj_list_destroy(p); }
};
using ProjContextPtr = std::unique_ptr<PJ_CONTEXT, CProjContextDeleter>;
using ProjPtr = std::unique_ptr<PJ, CProjDeleter>;
using ProjListPtr = std::unique_ptr<PJ_OBJ_LIST, CProjListDeleter>;

// PROJ contexts are not shared between threads; each call makes its own.
ProjContextPtr MakeContext() {
  PJ_CONTEXT* pCtx = proj_context_create();
  // Failed look-ups are answered with our own error texts.
  proj_log_level(pCtx, PJ_LOG_NONE);
  return ProjContextPtr(pCtx);
}

// Strips spaces, tabs and line ends at both ends; an all-blank string gives an empty string.
std::string Trim(const std::string& str) {
  size_t nBegin = str.find_first_not_of(" \t\r\n");
  if (nBegin == std::string::npos) return {};
  size_t nEnd = str.find_last_not_of(" \t\r\n");
  return str.substr(nBegin, nEnd - nBegin + 1);
}

bool EqualsNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// A null or nameless object gives an empty name; any other name gets the catalogue's trimming and
// comma swap.
std::string NameOf(const PJ* pObj) {
  const char* szName = pObj ? proj_get_name(pObj) : nullptr;
  return ToCatalogueName(szName ? szName : "");
}

// The EPSG code an object carries; 0 without one.
int EpsgCodeOf(const PJ* pObj) {
  // Only the object's first identifier counts, and only when its authority is exactly "EPSG"; any
  // other authority gives 0.
  const char* szAuthority = pObj ? proj_get_id_auth_name(pObj, 0) : nullptr;
  const char* szCode = pObj ? proj_get_id_code(pObj, 0) : nullptr;
  return szAuthority && szCode && std::strcmp(szAuthority, "EPSG") == 0 ? std::atoi(szCode) : 0;
}

// Compound systems are reduced to their first sub-system and bound systems to their source,
// recursively, until a projected or geographic system gives the names; any other type returns
// false with names unchanged.
bool NamesFromPj(PJ_CONTEXT* pCtx, const PJ* pCrs, CEpsgNames& names) {
  switch (proj_get_type(pCrs)) {
    case PJ_TYPE_COMPOUND_CRS: {
      ProjPtr pHorizontal(proj_crs_get_sub_crs(pCtx, pCrs, 0));
      return pHorizontal && NamesFromPj(pCtx, pHorizontal.get(), names);
    }
    case PJ_TYPE_BOUND_CRS: {
      ProjPtr pBase(proj_get_source_crs(pCtx, pCrs));
      return pBase && NamesFromPj(pCtx, pBase.get(), names);
    }
    case PJ_TYPE_PROJECTED_CRS: {
      ProjPtr pConversion(proj_crs_get_coordoperation(pCtx, pCrs));
      ProjPtr pBase(proj_crs_get_geodetic_crs(pCtx, pCrs));
      if (!pConversion || !pBase) return false;
      names.strProjection = NameOf(pConversion.get());
      names.strDatum = NameOf(pBase.get());
      names.nConversionCode = EpsgCodeOf(pConversion.get());
      names.nDatumCode = EpsgCodeOf(pBase.get());
      return true;
    }
    // A geographic system has no conversion: projection GEOGRAPHIC, conversion code 0, and the
    // system's own name and code stand for the datum's.
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
      names.strProjection = kGeographicName;
      names.strDatum = NameOf(pCrs);
      names.nConversionCode = 0;
      names.nDatumCode = EpsgCodeOf(pCrs);
      return true;
    default:
      return false;
  }
}

bool NamesFromPj(PJ_CONTEXT* pCtx, const PJ* pCrs, std::string& strProjection, std::string& strDatum) {
  CEpsgNames names;
  if (!NamesFromPj(pCtx, pCrs, names)) return false;
  strProjection = names.strProjection;
  strDatum = names.strDatum;
  return true;
}

// The EPSG code listed for strName in one of the catalogue files; 0 when
// the file or the name is missing. An exact match wins over one that only
// differs in case.
int CodeFromCatalogueFile(const char* szFile, const std::string& strName) {
  // When no geodetic data folder is set yet, one is detected before the path is built.
  if (!*CNCSJP2FileView::GetGDTPath()) CNCSJP2FileView::DetectGDTPath();
  const std::string strPath = std::string(CNCSJP2FileView::GetGDTPath()) + "/" + szFile;
  // A path NotRegularFileReason objects to counts as a missing file.
  if (!NotRegularFileReason(strPath).empty()) return 0;
  std::ifstream in(strPath, std::ios::binary);
  if (!in) return 0;
  std::string strLine;
  std::getline(in, strLine);  // header
  int nCaseInsensitive = 0;
  while (std::getline(in, strLine)) {
    size_t nComma = strLine.find(',');
    std::string strEntry = Trim(strLine.substr(0, nComma));
    // Lines without a comma, or whose trimmed first field differs from strName beyond case, are
    // skipped.
    if (nComma == std::string::npos || !EqualsNoCase(strEntry, strName)) continue;
    size_t nCode = strLine.find("EPSG:", nComma);
    // The code is the number atoi reads right after the first "EPSG:" past the name field; without
    // one it is 0.
    int nEpsg = nCode == std::string::npos ? 0 : std::atoi(strLine.c_str() + nCode + 5);
    // An exact match returns at once, even with code 0; of the case-only matches, only the first
    // with a nonzero code is remembered. E.g. for "WGS84", a line "wgs84, ..., EPSG:4326" keeps
    // 4326 as the answer unless a later "WGS84" line returns first.
    if (strEntry == strName) return nEpsg;
    if (!nCaseInsensitive) nCaseInsensitive = nEpsg;
  }
  return nCaseInsensitive;
}

// Without a catalogue entry the name is looked up in PROJ's EPSG database;
// the semicolons of catalogue names stand for the original commas.
int CodeFromDatabase(PJ_CONTEXT* pCtx, const std::string& strName, PJ_TYPE eType) {
  std::string strOriginal = strName;
  // Each semicolon becomes a comma, so "A; B" is also tried as "A, B"; a name without semicolons
  // is tried twice alike.
  for (size_t n = 0; (n = strOriginal.find(';', n)) != std::string::npos; ++n) strOriginal[n] = ',';
  for (const std::string& strTry : {strName, strOriginal}) {
    // Only objects of eType are searched, without approximate matching; the first listed one whose
    // name equals strTry apart from case gives the code.
    ProjListPtr pList(proj_create_from_name(pCtx, "EPSG", strTry.c_str(), &eType, 1, 0, 0, nullptr));
    int nCount = pList ? proj_list_get_count(pList.get()) : 0;
    for (int i = 0; i < nCount; ++i) {
      ProjPtr pObj(proj_list_get(pCtx, pList.get(), i));
      const char* szName = proj_get_name(pObj.get());
      const char* szCode = proj_get_id_code(pObj.get(), 0);
      if (szName && szCode && EqualsNoCase(szName, strTry)) return std::atoi(szCode);
    }
  }
  return 0;
}

int LookupCode(PJ_CONTEXT* pCtx, const char* szFile, const std::string& strName, PJ_TYPE eType) {
  int nCode = CodeFromCatalogueFile(szFile, strName);
  // A catalogue code of 0 (no file, no entry, or no EPSG: on its line) falls back to PROJ's
  // database.
  return nCode ? nCode : CodeFromDatabase(pCtx, strName, eType);
}

struct CLinearUnit {
  const char* szName;
  double dToMetre;
};

// The EPSG systems of feet are mostly in US survey feet; both are tried.
std::vector<CLinearUnit> UnitCandidates(int nUnits) {
  // Feet try the US survey foot (1200/3937 m) before the international one; every other units
  // code, degrees and unknown included, builds in metres.
  if (nUnits == ECW_CELL_UNITS_FEET) return {{"US survey foot", 0.304800609601219}, {"foot", 0.3048}};
  return {{"metre", 1.0}};
}

// Conversion factor to metres of a projected system's first axis; 0 when unknown.
double AxisUnitToMetre(PJ_CONTEXT* pCtx, const PJ* pCrs) {
  ProjPtr pCs(proj_crs_get_coordinate_system(pCtx, pCrs));
  double dFactor = 0.0;
  // Only axis 0 is read; a missing coordinate system or a failed query gives 0, which never equals
  // a positive dToMetre in IdentifyEpsg.
  if (!pCs || !proj_cs_get_axis_info(pCtx, pCs.get(), 0, nullptr, nullptr, nullptr, &dFactor, nullptr, nullptr,
                                     nullptr))
    return 0.0;
  return dFactor;
}

// The EPSG projected system made of exactly this conversion and this base
// system in this unit, as "EPSG:<code>"; "" when EPSG has none. A system
// whose axes run northing first (EPSG:3035) is PROJ's only half-confident
// match for one built easting first, so confidence alone does not decide:
// the parts' codes do.
std::string IdentifyEpsg(PJ_CONTEXT* pCtx, const PJ* pCrs, int nConversion, int nDatum, double dToMetre) {
  int* pConfidence = nullptr;
  ProjListPtr pList(proj_identify(pCtx, pCrs, "EPSG", nullptr, &pConfidence));
  std::string strResult;
  int nCount = pList ? proj_list_get_count(pList.get()) : 0;
  int nBest = -1;
  for (int i = 0; i < nCount; ++i) {
    // nBest is the taken match's confidence plus 1000 when its parts were the same. PROJ
    // confidences run from 0 to 100, so a same-parts match is never displaced, while an equivalent
    // one (70 or more) gives way to a later entry of higher confidence. E.g. entries (90, other
    // parts) then (100, same parts) are both taken in turn, ending with the second and nBest 1100.
    if (pConfidence[i] <= nBest) continue;
    ProjPtr pMatch(proj_list_get(pCtx, pList.get(), i));
    const int nCode = EpsgCodeOf(pMatch.get());
    if (!nCode || proj_get_type(pMatch.get()) != PJ_TYPE_PROJECTED_CRS) continue;
    ProjPtr pConversion(proj_crs_get_coordoperation(pCtx, pMatch.get()));
    ProjPtr pBase(proj_crs_get_geodetic_crs(pCtx, pMatch.get()));
    // Units compare relatively: the US survey and international feet differ by about 2e-6 of their
    // value, far over the 1e-12 allowed, so the other foot never counts as the same parts.
    const bool bSameParts = EpsgCodeOf(pConversion.get()) == nConversion && EpsgCodeOf(pBase.get()) == nDatum &&
                            std::fabs(AxisUnitToMetre(pCtx, pMatch.get()) - dToMetre) <= 1e-12 * dToMetre;
    // 70 and up: an equivalent system, whatever its parts are called.
    if (!bSameParts && pConfidence[i] < 70) continue;
    strResult = "EPSG:" + std::to_string(nCode);
    nBest = pConfidence[i] + (bSameParts ? 1000 : 0);
  }
  proj_int_list_destroy(pConfidence);
  return strResult;
}

}  // namespace

std::string ToCatalogueName(const std::string& strName) {
  std::string strResult = Trim(strName);
  for (char& c : strResult)
    if (c == ',') c = ';';
  return strResult;
}

CNCSError NamesFromEpsg(int nEpsgCode, std::string& strProjection, std::string& strDatum) {
  CEpsgNames names;
  CNCSError error = NamesAndCodesFromEpsg(nEpsgCode, names);
  if (!error.Success()) return error;
  strProjection = names.strProjection;
  strDatum = names.strDatum;
  return CNCSError();
}

CNCSError NamesAndCodesFromEpsg(int nEpsgCode, CEpsgNames& names) {
  ProjContextPtr pCtx = MakeContext();
  std::string strCode = std::to_string(nEpsgCode);
  // A code of 0 or below gets no database query and the same unknown-system error as a code EPSG
  // lacks.
  ProjPtr pCrs(nEpsgCode > 0 ? proj_create_from_database(pCtx.get(), "EPSG", strCode.c_str(), PJ_CATEGORY_CRS, 0,
                                                          nullptr)
                             : nullptr);
  if (!pCrs) return CNCSError(NCS_UNKNOWN_CRS, "no coordinate system has the EPSG code " + strCode);
  if (!NamesFromPj(pCtx.get(), pCrs.get(), names))
    return CNCSError(NCS_UNKNOWN_CRS, "EPSG:" + strCode + " is neither a projected nor a geographic system");
  return CNCSError();
}

void NamesFromSpatialRef(const OGRSpatialReference* pSrs, std::string& strProjection, std::string& strDatum) {
  // Both names stay RAW for a missing or empty reference and for any failure below: WKT export,
  // parsing by PROJ, or a type NamesFromPj cannot name.
  strProjection = kRawName;
  strDatum = kRawName;
  if (!pSrs || pSrs->IsEmpty()) return;
  char* szWkt = nullptr;
  const char* apszOptions[] = {"FORMAT=WKT2_2019", nullptr};
  if (pSrs->exportToWkt(&szWkt, apszOptions) != OGRERR_NONE) {
    CPLFree(szWkt);
    return;
  }
  ProjContextPtr pCtx = MakeContext();
  ProjPtr pCrs(proj_create(pCtx.get(), szWkt));
  CPLFree(szWkt);
  std::string strProj, strDat;
  if (pCrs && NamesFromPj(pCtx.get(), pCrs.get(), strProj, strDat)) {
    strProjection = strProj;
    strDatum = strDat;
  }
}

CNCSError CrsFromNames(const std::string& strProjection, const std::string& strDatum, int nUnits,
                       std::string& strDefinition) {
  // Cleared first, so the RAW case and every error return leave strDefinition empty.
  strDefinition.clear();
  std::string strProj = Trim(strProjection), strDat = Trim(strDatum);
  if (strProj.empty() || EqualsNoCase(strProj, kRawName)) return CNCSError();
  if (strDat.empty() || EqualsNoCase(strDat, kRawName))
    return CNCSError(NCS_UNKNOWN_CRS, "projection \"" + strProj + "\" needs a datum, not \"" + strDat + "\"");

  ProjContextPtr pCtx = MakeContext();
  // The datum is looked up as a 2D geographic system, whose code GEOGRAPHIC returns directly: a
  // datum listed with EPSG:4326 gives "EPSG:4326".
  int nDatum = LookupCode(pCtx.get(), kDatumFile, strDat, PJ_TYPE_GEOGRAPHIC_2D_CRS);
  if (!nDatum) return CNCSError(NCS_UNKNOWN_CRS, "unknown datum \"" + strDat + "\"");
  if (EqualsNoCase(strProj, kGeographicName)) {
    strDefinition = "EPSG:" + std::to_string(nDatum);
    return CNCSError();
  }
  int nConversion = LookupCode(pCtx.get(), kProjectionFile, strProj, PJ_TYPE_CONVERSION);
  if (!nConversion) return CNCSError(NCS_UNKNOWN_CRS, "unknown projection \"" + strProj + "\"");

  std::string strDatumCode = std::to_string(nDatum), strConversionCode = std::to_string(nConversion);
  ProjPtr pBase(proj_create_from_database(pCtx.get(), "EPSG", strDatumCode.c_str(), PJ_CATEGORY_CRS, 0, nullptr));
  ProjPtr pConversion(proj_create_from_database(pCtx.get(), "EPSG", strConversionCode.c_str(),
                                                PJ_CATEGORY_COORDINATE_OPERATION, 0, nullptr));
  if (!pBase || !pConversion)
    return CNCSError(NCS_UNKNOWN_CRS, "projection \"" + strProj + "\" with datum \"" + strDat + "\"");

  std::string strName = std::string(proj_get_name(pBase.get())) + " / " + proj_get_name(pConversion.get());
  std::string strFirstWkt;
  // Each unit candidate builds an easting-northing system named "<base> / <conversion>"; the first
  // one EPSG identifies wins, else the WKT2 of the first one PROJ could build, so an unlisted feet
  // system built in both units comes back in US survey feet.
  for (const CLinearUnit& unit : UnitCandidates(nUnits)) {
    ProjPtr pCs(proj_create_cartesian_2D_cs(pCtx.get(), PJ_CART2D_EASTING_NORTHING, unit.szName, unit.dToMetre));
    ProjPtr pCrs(proj_create_projected_crs(pCtx.get(), strName.c_str(), pBase.get(), pConversion.get(), pCs.get()));
    if (!pCrs) continue;
    strDefinition = IdentifyEpsg(pCtx.get(), pCrs.get(), nConversion, nDatum, unit.dToMetre);
    if (!strDefinition.empty()) return CNCSError();
    if (strFirstWkt.empty()) {
      const char* szWkt = proj_as_wkt(pCtx.get(), pCrs.get(), PJ_WKT2_2019, nullptr);
      if (szWkt) strFirstWkt = szWkt;
    }
  }
  if (strFirstWkt.empty())
    return CNCSError(NCS_UNKNOWN_CRS, "PROJ cannot build projection \"" + strProj + "\" on datum \"" + strDat + "\"");
  strDefinition = strFirstWkt;
  return CNCSError();
}

int UnitsCodeOf(const OGRSpatialReference* pSrs) {
  // No reference gives unknown and a geographic one degrees; otherwise the metre factor decides:
  // within 1e-9 of 1 is metres, within 1e-6 of 0.3048 is feet, which admits the US survey foot's
  // 0.30480061, about 6e-7 away.
  if (!pSrs || pSrs->IsEmpty()) return ECW_CELL_UNITS_UNKNOWN;
  if (pSrs->IsGeographic()) return ECW_CELL_UNITS_DEGREES;
  double dToMetre = pSrs->GetLinearUnits();
  if (std::fabs(dToMetre - 1.0) < 1e-9) return ECW_CELL_UNITS_METERS;
  if (std::fabs(dToMetre - 0.3048) < 1e-6) return ECW_CELL_UNITS_FEET;  // international and US survey foot
  return ECW_CELL_UNITS_UNKNOWN;
}
