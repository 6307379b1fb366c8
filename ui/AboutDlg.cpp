/*
 * Builds the About box from layout template 100. It loads the application icon, puts the program's
 * version into the text label, and lists the versions of Qt, GDAL, OpenJPEG, OpenJPH, ImageMagick
 * and PROJ. Any named label the layout lacks is simply skipped.
 */
#include "AboutDlg.h"

#include <Magick++.h>
#include <gdal.h>
#include <openjph/ojph_version.h>
#include <openjpeg.h>
#include <proj.h>

#include <QLabel>
#include <QPixmap>
#include <QStringList>

#include "DialogTemplate.h"
#include "ResourceLibrary.h"

namespace {

// "ImageMagick 6.9.11-60 Q16 x86_64 ..." -> "6.9.11-60"
QString ImageMagickRelease() {
  const QStringList words = QString::fromLatin1(MagickCore::GetMagickVersion(nullptr)).split(QLatin1Char(' '));
  // A version string with no space gives an empty release, which the box then shows as
  // "(unknown)".
  return words.size() > 1 ? words.at(1) : QString();
}

}  // namespace

std::vector<std::pair<QString, QString>> CAboutDlg::LibraryVersions() {
  return {{QStringLiteral("Qt"), QString::fromLatin1(qVersion())},
          {QStringLiteral("GDAL"), QString::fromLatin1(GDALVersionInfo("RELEASE_NAME"))},
          {QStringLiteral("OpenJPEG"), QString::fromLatin1(opj_version())},
          // OpenJPH tells its version only to the code built against it.
          {QStringLiteral("OpenJPH"), QStringLiteral("%1.%2.%3")
                                          .arg(OPENJPH_VERSION_MAJOR)
                                          .arg(OPENJPH_VERSION_MINOR)
                                          .arg(OPENJPH_VERSION_PATCH)},
          {QStringLiteral("ImageMagick"), ImageMagickRelease()},
          {QStringLiteral("PROJ"), QString::fromLatin1(proj_info().version)}};
}

CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent) {
  dialog_template::Load(100, this);
  // The layout leaves room for the application icon ("iconLabel").
  if (auto* pIcon = findChild<QLabel*>(QStringLiteral("iconLabel"))) {
    const std::string_view png = resources::LoadResData(resources::ResourceKind::Icon, 128);
    QPixmap pixmap;
    // When the icon resource does not decode, the label keeps what the layout gave it.
    if (pixmap.loadFromData(reinterpret_cast<const uchar*>(png.data()), uint(png.size())))
      pIcon->setPixmap(pixmap.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  if (auto* pText = findChild<QLabel*>(QStringLiteral("aboutText")))
    pText->setText(pText->text().arg(QStringLiteral(MC_VERSION)));
  if (auto* pLibraries = findChild<QLabel*>(QStringLiteral("librariesLabel"))) {
    QStringList lines;
    for (const auto& [strName, strVersion] : LibraryVersions())
      lines << QStringLiteral("%1 %2").arg(strName, strVersion.isEmpty() ? QStringLiteral("(unknown)") : strVersion);
    // The entries read "name version", are joined by commas after "Running with" and end with a
    // period; word wrap keeps the long line inside the box.
    pLibraries->setText(QStringLiteral("Running with ") + lines.join(QStringLiteral(", ")) + QLatin1Char('.'));
    pLibraries->setWordWrap(true);
  }
}
