// compressor-screenshot: the main window as a user sees it after a run, saved
// as a PNG picture. It loads a saved job, takes the georeferencing and the
// projection from the job's tiles with the dialog's own buttons, presses
// Compress, waits for the run to end and saves the window. It draws on Qt's
// offscreen platform, so it needs no display.
//
//   compressor-screenshot JOB.txt PICTURE.png
#include <Magick++.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "CompressorDlg.h"
#include "DialogTemplate.h"
#include "ResourceLibrary.h"

namespace {

int Fail(const QString& strText) {
  std::fprintf(stderr, "compressor-screenshot: %s\n", qPrintable(strText));
  return 1;
}

// What the dialog would have asked or told a user: the picture is only
// worth taking when nothing needed an answer.
QStringList g_messages;

int TakePicture(const QString& strJob, const QString& strPicture) {
  CCompressorDlg::SetMessageBoxHandler(
      [](QWidget*, QMessageBox::Icon, const QString& strText, const QString&, QMessageBox::StandardButtons) {
        g_messages << strText;
        return QMessageBox::Ok;
      });
  CCompressorDlg::SetModalHandler([](QDialog& dialog) { g_messages << dialog.windowTitle(); });

  CCompressorDlg dlg;
  if (!dlg.LoadSettingsFile(strJob)) return Fail(QStringLiteral("cannot load %1: %2").arg(strJob, g_messages.join(' ')));
  dlg.show();
  for (const int nId : {1022, 1028}) {  // georeferencing, then projection and datum, from the tiles
    auto* pButton = dialog_template::Control<QPushButton>(&dlg, nId);
    if (!pButton->isEnabled()) return Fail(QStringLiteral("the job's tiles carry no georeferencing"));
    pButton->click();
  }
  QObject::connect(&dlg, &CCompressorDlg::RunEnded, qApp, [] { QTimer::singleShot(500, qApp, &QApplication::quit); });
  dialog_template::Control<QPushButton>(&dlg, 1010)->click();
  if (!dlg.IsRunning()) return Fail(QStringLiteral("the run did not start: %1").arg(g_messages.join(' ')));
  QApplication::exec();
  if (!g_messages.isEmpty()) return Fail(QStringLiteral("the dialog said: %1").arg(g_messages.join(' ')));
  const QString strResult = dlg.findChild<QLabel*>(QStringLiteral("resultLabel"))->text();
  if (!strResult.startsWith(QStringLiteral("Written"))) return Fail(QStringLiteral("the run failed: %1").arg(strResult));
  if (!dlg.grab().save(strPicture, "PNG")) return Fail(QStringLiteral("cannot write %1").arg(strPicture));
  std::printf("%s\n", qPrintable(strResult));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: compressor-screenshot JOB.txt PICTURE.png\n", stderr);
    return 2;
  }
  if (!resources::LoadResourceLibrary())
    return Fail(QStringLiteral("cannot load %1: %2")
                    .arg(QString::fromLatin1(resources::kResourceLibraryName),
                         QString::fromStdString(resources::ResourceLibraryError())));
  Magick::InitializeMagick(argv[0]);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int nStatus = 0;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Compressor"));
    QApplication::setApplicationDisplayName(QStringLiteral("Compressor"));
    nStatus = TakePicture(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
  }
  Magick::TerminateMagick();
  resources::FreeResourceLibrary();
  return nStatus;
}
