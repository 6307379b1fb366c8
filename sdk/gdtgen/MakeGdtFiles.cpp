// Build-time generator of the geodetic data folder: "project.dat" (map
// projections) and "datum.dat" (geographic coordinate systems), both taken
// from PROJ's EPSG database.
//
// Each file: a header line, then one entry per line ended by CR LF, the name
// first, then comma-separated fields (the EPSG code as "EPSG:<code>"). The
// program's catalogue reader takes the text before the first comma as the
// name, so commas inside EPSG names are written as semicolons. Entries are
// sorted case-insensitively, which puts a name before every longer name it
// begins: the dialog selects the first entry that begins with a text.
#include <proj.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>
#include <vector>

namespace {

struct CEntry {
  std::string strName;
  std::string strFields;  // ",EPSG:<code>,..."
  bool bDeprecated = false;
};

std::string CatalogueText(const char* szText) {
  std::string str = szText ? szText : "";
  for (char& c : str)
    if (c == ',' || c == '\r' || c == '\n') c = c == ',' ? ';' : ' ';
  return str;
}

void SortEntries(std::vector<CEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const CEntry& a, const CEntry& b) {
    int n = strcasecmp(a.strName.c_str(), b.strName.c_str());
    return n != 0 ? n < 0 : a.strName < b.strName;
  });
}

// One entry per name: EPSG reuses a few names; the lowest current code
// stands for them, a deprecated one only for a name no current code has.
// Deprecated systems are listed so that files made with their codes can
// still be named.
std::vector<CEntry> UniqueByName(const std::map<int, CEntry>& byCode) {
  std::vector<CEntry> entries;
  std::map<std::string, bool> seen;
  for (bool bDeprecated : {false, true})
    for (const auto& [nCode, entry] : byCode)
      if (entry.bDeprecated == bDeprecated && !seen[entry.strName]) {
        seen[entry.strName] = true;
        entries.push_back(entry);
      }
  return entries;
}

std::vector<CEntry> Projections(PJ_CONTEXT* pCtx) {
  std::map<int, CEntry> byCode;
  PROJ_STRING_LIST codes = proj_get_codes_from_database(pCtx, "EPSG", PJ_TYPE_CONVERSION, 1);
  for (PROJ_STRING_LIST p = codes; p && *p; ++p) {
    PJ* pConversion = proj_create_from_database(pCtx, "EPSG", *p, PJ_CATEGORY_COORDINATE_OPERATION, 0, nullptr);
    if (!pConversion) continue;
    const char* szMethod = nullptr;
    proj_coordoperation_get_method_info(pCtx, pConversion, &szMethod, nullptr, nullptr);
    CEntry entry{CatalogueText(proj_get_name(pConversion)),
                 std::string(",EPSG:") + *p + "," + CatalogueText(szMethod), proj_is_deprecated(pConversion) != 0};
    byCode.emplace(std::atoi(*p), entry);
    proj_destroy(pConversion);
  }
  proj_string_list_destroy(codes);
  std::vector<CEntry> entries = UniqueByName(byCode);
  SortEntries(entries);
  entries.insert(entries.begin(), CEntry{"GEOGRAPHIC", ",,Latitude and longitude"});
  return entries;
}

std::vector<CEntry> Datums(PJ_CONTEXT* pCtx) {
  PROJ_CRS_LIST_PARAMETERS* pParams = proj_get_crs_list_parameters_create();
  PJ_TYPE eType = PJ_TYPE_GEOGRAPHIC_2D_CRS;
  pParams->types = &eType;
  pParams->typesCount = 1;
  pParams->allow_deprecated = 1;
  int nCount = 0;
  PROJ_CRS_INFO** ppInfo = proj_get_crs_info_list_from_database(pCtx, "EPSG", pParams, &nCount);
  std::map<int, CEntry> byCode;
  for (int i = 0; i < nCount; ++i)
    byCode.emplace(std::atoi(ppInfo[i]->code), CEntry{CatalogueText(ppInfo[i]->name),
                                                      std::string(",EPSG:") + ppInfo[i]->code, ppInfo[i]->deprecated != 0});
  proj_crs_info_list_destroy(ppInfo);
  proj_get_crs_list_parameters_destroy(pParams);
  std::vector<CEntry> entries = UniqueByName(byCode);
  SortEntries(entries);
  return entries;
}

// Written under a temporary name and renamed, so that an interrupted build
// never leaves a half file that a later build would take as done.
bool WriteFile(const std::string& strPath, const char* szHeader, const std::vector<CEntry>& entries) {
  std::string strTemp = strPath + ".part";
  FILE* pFile = std::fopen(strTemp.c_str(), "wb");
  if (!pFile) {
    std::fprintf(stderr, "cannot create %s: %s\n", strTemp.c_str(), std::strerror(errno));
    return false;
  }
  std::fprintf(pFile, "%s\r\n", szHeader);
  for (const CEntry& entry : entries) std::fprintf(pFile, "%s%s\r\n", entry.strName.c_str(), entry.strFields.c_str());
  bool bOk = std::fclose(pFile) == 0 && std::rename(strTemp.c_str(), strPath.c_str()) == 0;
  if (!bOk) std::fprintf(stderr, "cannot write %s: %s\n", strPath.c_str(), std::strerror(errno));
  return bOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  PJ_CONTEXT* pCtx = proj_context_create();
  std::vector<CEntry> projections = Projections(pCtx);
  std::vector<CEntry> datums = Datums(pCtx);
  proj_context_destroy(pCtx);
  if (projections.size() < 2 || datums.empty()) {
    std::fprintf(stderr, "PROJ's EPSG database gave no projections or datums (is proj.db installed?)\n");
    return 1;
  }
  std::string strFolder = argv[1];
  bool bOk = WriteFile(strFolder + "/project.dat", "Projection,EPSG conversion code,Method", projections) &&
             WriteFile(strFolder + "/datum.dat", "Datum,EPSG geographic system code", datums);
  return bOk ? 0 : 1;
}
