/*
 * Builds the key listing from template 133 and shows m_strKeys in control 1028, set in the
 * system's fixed-width font.
 */
#include "GeoKeysDlg.h"

#include <QFontDatabase>
#include <QPlainTextEdit>

#include "DialogTemplate.h"

CGeoKeysDlg::CGeoKeysDlg(QWidget* pParent) : QDialog(pParent) {
  dialog_template::Load(133, this);
  if (auto* pKeys = dialog_template::Control<QPlainTextEdit>(this, 1028))
    pKeys->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

void CGeoKeysDlg::UpdateKeys() {
  if (auto* pKeys = dialog_template::Control<QPlainTextEdit>(this, 1028)) pKeys->setPlainText(m_strKeys);
}
