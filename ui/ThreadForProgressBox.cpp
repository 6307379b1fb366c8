#include "ThreadForProgressBox.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <algorithm>

#include "ProgressBoxDlg.h"
#include "ResourceLibrary.h"

namespace {

bool OnGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

}  // namespace

CThreadForProgressBox::CThreadForProgressBox(unsigned nTextId, QWidget* pParent,
                                             std::shared_ptr<const std::atomic<bool>> pAbandon)
    : m_pParent(pParent), m_bHasParent(pParent != nullptr), m_pAbandon(std::move(pAbandon)) {
  if (nTextId != 0) {
    m_nTextId = nTextId;
    m_strCaption = QString::fromStdString(resources::LoadResString(nTextId));
  }
}

// The box may have gone with its parent window already; the guard knows.
CThreadForProgressBox::~CThreadForProgressBox() {
  m_pBox.store(nullptr);
  delete m_pBoxGuard.data();
}

void CThreadForProgressBox::Start(std::chrono::milliseconds nTimeout) {
  if (!OnGuiThread()) moveToThread(QCoreApplication::instance()->thread());
  QMetaObject::invokeMethod(this, &CThreadForProgressBox::InitInstance, Qt::QueuedConnection);
  WaitForReady(nTimeout);
}

void CThreadForProgressBox::WaitForReady(std::chrono::milliseconds nTimeout) {
  if (!OnGuiThread()) {
    // In slices, so that a window torn down meanwhile (its thread no longer
    // handles events, the box will never come) does not hold the run up.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + nTimeout;
    while (!IsAbandoned()) {
      const Clock::duration left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return;
      if (m_readyEvent.try_acquire_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)))) return;
    }
    return;
  }
  // On the GUI thread the box can only come up if its events are handled
  // here; the period restarts whenever an event was waiting.
  QElapsedTimer idle;
  idle.start();
  while (!m_readyEvent.try_acquire()) {
    if (QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) idle.restart();
    if (idle.elapsed() >= nTimeout.count()) return;
    QThread::msleep(1);
  }
}

// A binary semaphore must not be released twice; the box is shown again
// whenever its window is restored.
void CThreadForProgressBox::SetReady() {
  if (m_bReadySet) return;
  m_bReadySet = true;
  m_readyEvent.release();
}

void CThreadForProgressBox::InitInstance() {
  // The window the box belonged to is gone: the run is being abandoned.
  if (IsAbandoned() || (m_bHasParent && !m_pParent)) return;
  auto* pBox = new CProgressBoxDlg(this, m_pParent.data());
  if (m_nTextId != 0)
    pBox->SetTextId(m_nTextId);
  else
    pBox->SetText(m_strText);
  pBox->SetAnimationId(m_nAnimationId);
  pBox->Create();
  pBox->setWindowTitle(m_strCaption);
  m_pBoxGuard = pBox;
  m_pBox.store(pBox);
  emit BoxCreated(pBox);
  pBox->show();
}

void CThreadForProgressBox::ExitInstance() {
  m_pBox.store(nullptr);
  if (CProgressBoxDlg* pBox = m_pBoxGuard.data()) {
    pBox->hide();
    pBox->deleteLater();
  }
  m_pBoxGuard.clear();
}

void CThreadForProgressBox::SetText(const std::string& strText) {
  const QString strQText = QString::fromStdString(strText);
  auto apply = [this, strQText] {
    m_nTextId = 0;
    m_strText = strQText;
    if (CProgressBoxDlg* pBox = m_pBoxGuard.data()) pBox->SetText(strQText);
  };
  if (OnGuiThread()) {
    apply();
    QCoreApplication::processEvents();
  } else {
    QMetaObject::invokeMethod(this, apply, Qt::QueuedConnection);
  }
}

bool CThreadForProgressBox::IsCancelled() {
  if (IsAbandoned()) return true;
  CProgressBoxDlg* pBox = m_pBox.load();
  return pBox ? pBox->IsCancelled() : true;
}

void CThreadForProgressBox::PostQuit() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        ExitInstance();
        deleteLater();
      },
      Qt::QueuedConnection);
}
