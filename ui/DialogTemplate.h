// Dialog layouts are Qt Designer files held in the resource library and
// built at run time. A control is found by its number: its objectName is
// "IDC_<number>" (for example "IDC_1010" for Compress, "IDC_2" for the close
// button). Controls the layouts add beyond the numbered ones carry plain
// descriptive names (see each dialog's header).
#pragma once

#include <QString>
#include <QWidget>

namespace dialog_template {

QString ControlName(int nId);

// Builds layout nTemplateId into pDialog: its widgets become pDialog's
// content and its window title pDialog's title. Buttons "IDC_1" (OK) and
// "IDC_2" (cancel/close) and any button box are wired to accept and reject.
// False when the layout is missing from the resource library or unreadable.
bool Load(unsigned nTemplateId, QWidget* pDialog);

template <class T>
T* Control(const QWidget* pRoot, int nId) {
  return pRoot->findChild<T*>(ControlName(nId));
}

}  // namespace dialog_template
