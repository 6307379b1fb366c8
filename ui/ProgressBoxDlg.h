// The progress box of a run: status text (control 1011), Cancel (1051), an
// animation (1416), a bar ("progressLines") that follows the line count and
// the elapsed and remaining time ("progressTime"). Only Cancel cancels:
// Escape and the window's close button leave an hour's run alone.
// It lives on the GUI thread; the run reaches it only through
// CThreadForProgressBox.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <atomic>

class QBuffer;
class QLabel;
class QMovie;
class QProgressBar;
class QPushButton;
class CThreadForProgressBox;

class CProgressBoxDlg : public QDialog {
  Q_OBJECT
 public:
  CProgressBoxDlg(CThreadForProgressBox* pThread, QWidget* pParent);
  ~CProgressBoxDlg() override;

  void SetText(const QString& strText);
  void SetTextId(unsigned nId);
  void SetAnimationId(int nId) { m_nAnimationId = nId; }
  bool IsCancelled() const { return m_bCancelled.load(); }
  QString GetText() const { return m_strText; }
  // "Elapsed 0:12, about 1:05 left" and the like.
  QString GetTimeText() const;
  // Builds the box from template 130; false when the layout is missing.
  bool Create();
  void OnCancelClicked();

 signals:
  void Shown();

 protected:
  void showEvent(QShowEvent* pEvent) override;
  void closeEvent(QCloseEvent* pEvent) override;
  void reject() override;

 private:
  void OnBoxReady();
  void ShowLineProgress();
  void StartAnimation();
  void ShowTime();

  QLabel* m_pText = nullptr;        // 1011
  QPushButton* m_pCancel = nullptr;  // 1051
  QLabel* m_pAnimation = nullptr;   // 1416
  QProgressBar* m_pProgress = nullptr;
  QLabel* m_pTime = nullptr;
  QMovie* m_pMovie = nullptr;
  QByteArray m_animationBytes;
  QBuffer* m_pAnimationBuffer = nullptr;
  QString m_strText;
  int m_nAnimationId = 131;
  QElapsedTimer m_elapsed;
  unsigned m_nLine = 0;
  unsigned m_nLines = 0;  // 0 until the first line progress
  bool m_bFinishing = false;
  std::atomic<bool> m_bCancelled{false};
  CThreadForProgressBox* m_pThread;
};
