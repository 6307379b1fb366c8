#include "ProgressBoxDlg.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <cstdio>

#include "DialogTemplate.h"
#include "LineStatus.h"
#include "ResourceLibrary.h"
#include "ThreadForProgressBox.h"

CProgressBoxDlg::CProgressBoxDlg(CThreadForProgressBox* pThread, QWidget* pParent)
    : QDialog(pParent), m_pThread(pThread) {
  setModal(false);
}

CProgressBoxDlg::~CProgressBoxDlg() = default;

bool CProgressBoxDlg::Create() {
  if (!dialog_template::Load(130, this)) return false;
  m_pText = dialog_template::Control<QLabel>(this, 1011);
  m_pCancel = dialog_template::Control<QPushButton>(this, 1051);
  m_pAnimation = dialog_template::Control<QLabel>(this, 1416);
  m_pProgress = findChild<QProgressBar*>(QStringLiteral("progressLines"));
  if (m_pText) m_pText->setText(m_strText);
  if (m_pCancel) {
    m_pCancel->setEnabled(true);
    m_pCancel->show();
    connect(m_pCancel, &QPushButton::clicked, this, &CProgressBoxDlg::OnCancelClicked);
  }
  if (m_pProgress) m_pProgress->hide();
  ShowLineProgress();
  StartAnimation();
  return true;
}

void CProgressBoxDlg::StartAnimation() {
  const std::string_view clip = resources::LoadResData(resources::ResourceKind::Animation, unsigned(m_nAnimationId));
  if (!m_pAnimation || clip.empty()) return;
  m_animationBytes = QByteArray(clip.data(), qsizetype(clip.size()));
  m_pAnimationBuffer = new QBuffer(&m_animationBytes, this);
  m_pAnimationBuffer->open(QIODevice::ReadOnly);
  m_pMovie = new QMovie(m_pAnimationBuffer, QByteArray(), this);
  m_pAnimation->setMovie(m_pMovie);
  m_pMovie->start();
}

void CProgressBoxDlg::SetText(const QString& strText) {
  m_strText = strText;
  if (m_pText) m_pText->setText(strText);
  ShowLineProgress();
}

void CProgressBoxDlg::SetTextId(unsigned nId) {
  m_strText = QString::fromStdString(resources::LoadResString(nId));
  if (m_pText) m_pText->setText(m_strText);
}

void CProgressBoxDlg::ShowLineProgress() {
  if (!m_pProgress) return;
  unsigned nLine = 0;
  unsigned nLines = 0;
  if (!ParseLineStatus(m_strText.toStdString(), nLine, nLines)) return;
  m_pProgress->show();
  // The encoder finishes the last band of lines after the run has handed
  // them all over, which takes a while on large files: the bar turns busy
  // and says so rather than standing still just short of the end.
  if (IsLastLineReport(nLine, nLines)) {
    m_pProgress->setRange(0, 0);
    if (m_pText) m_pText->setText(m_strText + QChar('\n') + QString::fromStdString(resources::LoadResString(kFinishingTextId)));
    return;
  }
  const int nScale = nLines > 1000000u ? 1000 : 1;  // QProgressBar counts in int
  m_pProgress->setRange(0, int(nLines / unsigned(nScale)));
  m_pProgress->setValue(int(nLine / unsigned(nScale)));
}

void CProgressBoxDlg::OnCancelClicked() { m_bCancelled.store(true); }

void CProgressBoxDlg::showEvent(QShowEvent* pEvent) {
  QDialog::showEvent(pEvent);
  emit Shown();
  // Ready only once the showing has been handled on this thread.
  QMetaObject::invokeMethod(this, &CProgressBoxDlg::OnBoxReady, Qt::QueuedConnection);
}

void CProgressBoxDlg::OnBoxReady() {
  if (m_pThread) m_pThread->SetReady();
}

// Closing the box by its frame or Escape asks the run to stop, like Cancel:
// the box itself stays until the run has ended.
void CProgressBoxDlg::closeEvent(QCloseEvent* pEvent) {
  OnCancelClicked();
  pEvent->ignore();
}

void CProgressBoxDlg::reject() { OnCancelClicked(); }
