// The four georeferencing lists (projection, datum, units, Y direction) as a
// model without widgets: the dialog shows them in its combo boxes and the
// command line chooses from them by the same rules.
#pragma once

#include <string>
#include <vector>

struct CGeorefListItem {
  std::string strText;
  long nData = 0;
};

class CGeorefList {
 public:
  // Adds an item at the end; returns its index.
  int AddString(const std::string& strText);
  void SetItemData(int nIndex, long nData);
  int GetCount() const { return static_cast<int>(m_items.size()); }
  const CGeorefListItem& GetItem(int nIndex) const { return m_items.at(static_cast<size_t>(nIndex)); }
  // Selects the first item whose text begins with strPrefix, ignoring case;
  // returns its index, or -1 with the selection left as it was.
  int SelectString(const std::string& strPrefix);
  // Selects the first item whose data equals nData; -1 and unchanged if none.
  int SelectData(long nData);
  // Selects the first item whose whole text equals strText, ignoring case;
  // -1 and unchanged if none.
  int SelectExact(const std::string& strText);
  // Indexes of the items whose text begins with strPrefix, ignoring case,
  // in list order.
  std::vector<int> FindPrefix(const std::string& strPrefix) const;
  void SetCurSel(int nIndex) { m_nCurSel = nIndex; }
  int GetCurSel() const { return m_nCurSel; }
  // Text of the selection ("" when none is selected).
  std::string GetText() const;
  // Data of the selection; -1 when none is selected (the list's error value).
  long GetSelectedData() const;

 private:
  std::vector<CGeorefListItem> m_items;
  int m_nCurSel = -1;
};

class CGeorefLists {
 public:
  // Projection and datum items carry the EPSG code the catalogue lists
  // for them (a conversion's, a geographic system's); 0 for none.
  CGeorefList m_projection;  // control 1015
  CGeorefList m_datum;       // control 1014
  CGeorefList m_units;       // control 1016, data 1..4
  CGeorefList m_directionY;  // control 1017, data -1 / +1

  // Fills the four lists (emptied first: filling again lists nothing twice)
  // from the catalogue files of the codec layer's geodetic data folder and
  // the string table, and selects the defaults.
  void Fill();
  // The same with the catalogue files read from strFolder; Fill passes the
  // codec layer's geodetic data folder.
  void FillFrom(const std::string& strFolder);
  // Selects the default entries (strings 105, 106, 111, 114).
  void SetDefaults();
  // Selects the projection and datum of the EPSG coordinate system nEpsg
  // (projected or geographic): by the codes the catalogue lists, else by
  // exact name; never by a name that merely begins the same. False, with
  // both lists as they were, when either has no entry for it.
  bool SelectEpsg(int nEpsg);
};
