// The About box (template 100): shown modally, closed by its button.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* pParent = nullptr);
};
