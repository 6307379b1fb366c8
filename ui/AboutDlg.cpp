#include "AboutDlg.h"

#include <QLabel>
#include <QPixmap>

#include "DialogTemplate.h"
#include "ResourceLibrary.h"

CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent) {
  dialog_template::Load(100, this);
  // The layout leaves room for the application icon ("iconLabel").
  if (auto* pIcon = findChild<QLabel*>(QStringLiteral("iconLabel"))) {
    const std::string_view png = resources::LoadResData(resources::ResourceKind::Icon, 128);
    QPixmap pixmap;
    if (pixmap.loadFromData(reinterpret_cast<const uchar*>(png.data()), uint(png.size())))
      pIcon->setPixmap(pixmap.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
}
