#include "GeorefLists.h"

#include <cstdlib>
#include <string_view>

#include "GdtCatalogue.h"
#include "NCSFile.h"
#include "RegularFile.h"
#include "ResourceLibrary.h"
#include "TextLineFile.h"

namespace {

// Both lists offer the codec layer's name for data without a system.
constexpr const char* kRawEntry = "RAW";

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool BeginsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t n = 0; n < prefix.size(); ++n)
    if (LowerAscii(text[n]) != LowerAscii(prefix[n])) return false;
  return true;
}

std::string TrimBlanks(const std::string& str) {
  const char* szBlanks = " \t\r\n\v\f";
  size_t nBegin = str.find_first_not_of(szBlanks);
  if (nBegin == std::string::npos) return {};
  return str.substr(nBegin, str.find_last_not_of(szBlanks) - nBegin + 1);
}

// Adds one catalogue line: the name before the first comma, and as its
// data the code of the first "EPSG:<code>" field after it (0 without one).
void AddCatalogueLine(CGeorefList& list, const std::string& strLine) {
  const size_t nComma = strLine.find(',');
  const int nIndex = list.AddString(TrimBlanks(strLine.substr(0, nComma)));
  if (nComma == std::string::npos) return;
  const size_t nCode = strLine.find("EPSG:", nComma);
  if (nCode != std::string::npos) list.SetItemData(nIndex, std::atol(strLine.c_str() + nCode + 5));
}

// One entry per line after the header, in file order. A last line without
// a line end is listed too: the catalogue must not lose its final name
// because whoever wrote it left off the line end.
void AddCatalogueEntries(CGeorefList& list, CDatFileReader& reader, const std::string& strFolder,
                         const char* szName) {
  // No folder found: "/project.dat" at the root is not the catalogue.
  if (strFolder.empty()) return;
  // A named pipe in its place would hold the dialog until a writer came.
  const std::string strPath = strFolder + "/" + szName;
  if (!NotRegularFileReason(strPath).empty()) return;
  if (!reader.Open(strPath, CTextLineFile::Mode::Read)) return;
  reader.SkipLine();
  std::string strLine = reader.ReadLine();
  while (!reader.IsAtEnd()) {
    AddCatalogueLine(list, strLine);
    strLine = reader.ReadLine();
  }
  if (!TrimBlanks(strLine).empty()) AddCatalogueLine(list, strLine);
  reader.Close();
}

}  // namespace

int CGeorefList::AddString(const std::string& strText) {
  m_items.push_back(CGeorefListItem{strText, 0});
  return GetCount() - 1;
}

void CGeorefList::SetItemData(int nIndex, long nData) {
  if (nIndex >= 0 && nIndex < GetCount()) m_items[static_cast<size_t>(nIndex)].nData = nData;
}

int CGeorefList::SelectString(const std::string& strPrefix) {
  for (int n = 0; n < GetCount(); ++n) {
    if (BeginsWithIgnoringCase(m_items[static_cast<size_t>(n)].strText, strPrefix)) {
      m_nCurSel = n;
      return n;
    }
  }
  return -1;
}

int CGeorefList::SelectData(long nData) {
  for (int n = 0; n < GetCount(); ++n) {
    if (m_items[static_cast<size_t>(n)].nData == nData) {
      m_nCurSel = n;
      return n;
    }
  }
  return -1;
}

int CGeorefList::SelectExact(const std::string& strText) {
  for (int n = 0; n < GetCount(); ++n) {
    const std::string& strItem = m_items[static_cast<size_t>(n)].strText;
    if (strItem.size() == strText.size() && BeginsWithIgnoringCase(strItem, strText)) {
      m_nCurSel = n;
      return n;
    }
  }
  return -1;
}

std::vector<int> CGeorefList::FindPrefix(const std::string& strPrefix) const {
  std::vector<int> found;
  for (int n = 0; n < GetCount(); ++n)
    if (BeginsWithIgnoringCase(m_items[static_cast<size_t>(n)].strText, strPrefix)) found.push_back(n);
  return found;
}

std::string CGeorefList::GetText() const {
  return (m_nCurSel >= 0 && m_nCurSel < GetCount()) ? m_items[static_cast<size_t>(m_nCurSel)].strText : std::string();
}

long CGeorefList::GetSelectedData() const {
  return (m_nCurSel >= 0 && m_nCurSel < GetCount()) ? m_items[static_cast<size_t>(m_nCurSel)].nData : -1;
}

void CGeorefLists::Fill() {
  CNCSJP2FileView::DetectGDTPath();
  const char* szGDTPath = CNCSJP2FileView::GetGDTPath();
  FillFrom(szGDTPath ? szGDTPath : "");
}

void CGeorefLists::FillFrom(const std::string& strFolder) {
  // Filling twice must not list every entry twice.
  *this = CGeorefLists();

  CDatFileReader reader;
  m_projection.AddString(kRawEntry);
  AddCatalogueEntries(m_projection, reader, strFolder, "project.dat");
  m_datum.AddString(kRawEntry);
  AddCatalogueEntries(m_datum, reader, strFolder, "datum.dat");

  // Metres, degrees, feet, other: the unit codes 1 to 4 of the codec layer.
  const unsigned anUnitStrings[] = {107, 108, 109, 110};
  for (long nUnit = 1; nUnit <= 4; ++nUnit)
    m_units.SetItemData(m_units.AddString(resources::LoadResString(anUnitStrings[nUnit - 1])), nUnit);

  m_directionY.SetItemData(m_directionY.AddString(resources::LoadResString(112)), -1);
  m_directionY.SetItemData(m_directionY.AddString(resources::LoadResString(113)), 1);

  SetDefaults();
}

void CGeorefLists::SetDefaults() {
  m_datum.SelectString(resources::LoadResString(106));
  m_projection.SelectString(resources::LoadResString(105));
  m_units.SelectString(resources::LoadResString(111));
  m_directionY.SelectString(resources::LoadResString(114));
}

bool CGeorefLists::SelectEpsg(int nEpsg) {
  CEpsgNames names;
  if (!NamesAndCodesFromEpsg(nEpsg, names).Success()) return false;
  CGeorefLists chosen = *this;
  const auto select = [](CGeorefList& list, int nCode, const std::string& strName) {
    return (nCode > 0 && list.SelectData(nCode) >= 0) || list.SelectExact(strName) >= 0;
  };
  if (!select(chosen.m_projection, names.nConversionCode, names.strProjection) ||
      !select(chosen.m_datum, names.nDatumCode, names.strDatum))
    return false;
  m_projection = chosen.m_projection;
  m_datum = chosen.m_datum;
  return true;
}
