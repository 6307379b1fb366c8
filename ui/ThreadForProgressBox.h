// The progress box's side of a run. Qt draws widgets on one thread only, so
// the box lives on the GUI thread while the run works on its own; this
// object is the bridge. The run calls SetText, IsCancelled and PostQuit from
// its thread; each hands its work to the GUI thread in order, so a text sent
// before the box exists is the first it shows, and the quit comes after the
// last text.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <semaphore>

#include "JobFrontEnd.h"

class QWidget;
class CProgressBoxDlg;

class CThreadForProgressBox : public QObject, public IProgressThread {
  Q_OBJECT
 public:
  // pParent is the window the box is centred over (may be null). While
  // *pAbandon is true (the window is being torn down) the run is told to
  // stop and no box is put up any more.
  // The flag is shared: queued work of this object may run after the window
  // that owns the flag is gone.
  CThreadForProgressBox(unsigned nTextId, QWidget* pParent,
                        std::shared_ptr<const std::atomic<bool>> pAbandon = nullptr);
  ~CThreadForProgressBox() override;

  // Creates the box on the GUI thread and waits until it is on screen, at
  // most nTimeout without any event handled meanwhile. Called from the run's
  // thread (or from the GUI thread, which then keeps handling its events).
  void Start(std::chrono::milliseconds nTimeout = std::chrono::milliseconds(5000));

  void SetText(const std::string& strText) override;
  bool IsCancelled() override;
  void PostQuit() override;

  // Called by the box each time it has been shown; only the first showing
  // counts.
  void SetReady();

 signals:
  void BoxCreated(CProgressBoxDlg* pBox);

 private:
  void InitInstance();
  void ExitInstance();
  void WaitForReady(std::chrono::milliseconds nTimeout);
  bool IsAbandoned() const { return m_pAbandon && m_pAbandon->load(); }

  std::binary_semaphore m_readyEvent{0};
  bool m_bReadySet = false;
  // Read by the run's thread; m_pBoxGuard is the GUI thread's view of the
  // same box, which notices when the box went with its parent window.
  std::atomic<CProgressBoxDlg*> m_pBox{nullptr};
  QPointer<CProgressBoxDlg> m_pBoxGuard;
  unsigned m_nTextId = 0;
  QString m_strText;
  QString m_strCaption;
  int m_nAnimationId = 131;
  QPointer<QWidget> m_pParent;
  bool m_bHasParent = false;
  std::shared_ptr<const std::atomic<bool>> m_pAbandon;
};
