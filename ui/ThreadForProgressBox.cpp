#include "ThreadForProgressBox.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

#include "ProgressBoxDlg.h"
#include "ResourceLibrary.h"

namespace {

bool OnGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

}  // namespace

CThreadForProgressBox::CThreadForProgressBox(unsigned nTextId, QWidget* pParent) : m_pParent(pParent) {
  if (nTextId != 0) {
    m_nTextId = nTextId;
    m_strCaption = QString::fromStdString(resources::LoadResString(nTextId));
  }
}

CThreadForProgressBox::~CThreadForProgressBox() { delete m_pBox.exchange(nullptr); }

void CThreadForProgressBox::Start(std::chrono::milliseconds nTimeout) {
  if (!OnGuiThread()) moveToThread(QCoreApplication::instance()->thread());
  QMetaObject::invokeMethod(this, &CThreadForProgressBox::InitInstance, Qt::QueuedConnection);
  WaitForReady(nTimeout);
}

void CThreadForProgressBox::WaitForReady(std::chrono::milliseconds nTimeout) {
  if (!OnGuiThread()) {
    (void)m_readyEvent.try_acquire_for(nTimeout);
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

void CThreadForProgressBox::InitInstance() {
  auto* pBox = new CProgressBoxDlg(this, m_pParent.data());
  if (m_nTextId != 0)
    pBox->SetTextId(m_nTextId);
  else
    pBox->SetText(m_strText);
  pBox->SetAnimationId(m_nAnimationId);
  pBox->Create();
  pBox->setWindowTitle(m_strCaption);
  m_pBox.store(pBox);
  emit BoxCreated(pBox);
  pBox->show();
}

void CThreadForProgressBox::ExitInstance() {
  if (CProgressBoxDlg* pBox = m_pBox.exchange(nullptr)) {
    pBox->hide();
    pBox->deleteLater();
  }
}

void CThreadForProgressBox::SetText(const std::string& strText) {
  const QString strQText = QString::fromStdString(strText);
  auto apply = [this, strQText] {
    m_nTextId = 0;
    m_strText = strQText;
    if (CProgressBoxDlg* pBox = m_pBox.load()) pBox->SetText(strQText);
  };
  if (OnGuiThread()) {
    apply();
    QCoreApplication::processEvents();
  } else {
    QMetaObject::invokeMethod(this, apply, Qt::QueuedConnection);
  }
}

bool CThreadForProgressBox::IsCancelled() {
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
