/*
 * Turns a Designer layout stored in the resource library into a dialog's content. The bytes are
 * read without copying and built by a loader that also knows the tile grid control. The result is
 * placed in a vertical layout on the dialog, and the standard close buttons are wired.
 */
#include "DialogTemplate.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QByteArray>
#include <QDialog>
#include <QDialogButtonBox>
#include <QUiLoader>
#include <QVBoxLayout>

#include "ResourceLibrary.h"
#include "TileGridCtrl.h"

namespace dialog_template {
namespace {

// The tile grid control is our own widget class; Designer layouts name it as
// a custom widget, which the stock loader cannot create.
class CTemplateLoader : public QUiLoader {
 public:
  QWidget* createWidget(const QString& className, QWidget* pParent, const QString& name) override {
    // Any other class goes to the stock loader; the object name is set here because the custom
    // branch does not pass through it.
    if (className == QLatin1String("CTileGridCtrl")) {
      auto* pGrid = new CTileGridCtrl(pParent);
      pGrid->setObjectName(name);
      return pGrid;
    }
    return QUiLoader::createWidget(className, pParent, name);
  }
};

void WireCloseButtons(QWidget* pDialog) {
  auto* pQDialog = qobject_cast<QDialog*>(pDialog);
  // Only a QDialog has accept and reject slots to connect to, so any other widget is left unwired.
  if (!pQDialog) return;
  if (auto* pOk = Control<QAbstractButton>(pDialog, 1))
    QObject::connect(pOk, &QAbstractButton::clicked, pQDialog, &QDialog::accept);
  if (auto* pClose = Control<QAbstractButton>(pDialog, 2))
    QObject::connect(pClose, &QAbstractButton::clicked, pQDialog, &QDialog::reject);
  // Every button box in the layout is wired, not just the first one found.
  for (auto* pBox : pDialog->findChildren<QDialogButtonBox*>()) {
    QObject::connect(pBox, &QDialogButtonBox::accepted, pQDialog, &QDialog::accept);
    QObject::connect(pBox, &QDialogButtonBox::rejected, pQDialog, &QDialog::reject);
  }
}

}  // namespace

QString ControlName(int nId) { return QStringLiteral("IDC_%1").arg(nId); }

bool Load(unsigned nTemplateId, QWidget* pDialog) {
  const std::string_view bytes = resources::LoadResData(resources::ResourceKind::Dialog, nTemplateId);
  if (bytes.empty()) return false;
  // fromRawData does not copy, so the buffer reads the resource bytes in place while the loader
  // builds the form.
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  CTemplateLoader loader;
  QWidget* pForm = loader.load(&buffer, pDialog);
  if (!pForm) return false;
  auto* pLayout = new QVBoxLayout(pDialog);
  pLayout->addWidget(pForm);
  pDialog->setWindowTitle(pForm->windowTitle());
  WireCloseButtons(pDialog);
  return true;
}

}  // namespace dialog_template
