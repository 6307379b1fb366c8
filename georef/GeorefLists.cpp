#include "GeorefLists.h"

#include <string_view>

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
  std::string strEntry = reader.ReadField();
  while (!reader.IsAtEnd()) {
    list.AddString(strEntry);
    strEntry = reader.ReadField();
  }
  if (!strEntry.empty()) list.AddString(strEntry);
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
