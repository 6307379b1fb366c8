// The About box (template 100): the program's version, the versions of the
// libraries it runs with, and the licence. Shown modally, closed by its
// button.
//
// Besides the icon ("iconLabel") the layout holds "aboutText" (the program's
// name with %1 for its version), "librariesLabel" (filled here) and
// "licenceLabel".
#pragma once

#include <QDialog>
#include <QString>
#include <utility>
#include <vector>

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* pParent = nullptr);

  // Each library the program runs with and the version of it that is loaded
  // (not the one it was built against), in the order the box lists them.
  static std::vector<std::pair<QString, QString>> LibraryVersions();
};
