// The GeoTIFF key listing (template 133): shown when a tile's coordinate
// system has no name the program knows, so the user can pick projection and
// datum by hand. The listing is in control 1028, a read-only text box.
#pragma once

#include <QDialog>
#include <QString>

class CGeoKeysDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CGeoKeysDlg(QWidget* pParent = nullptr);

  // Puts m_strKeys into the text box; call before showing.
  void UpdateKeys();

  QString m_strKeys;
};
