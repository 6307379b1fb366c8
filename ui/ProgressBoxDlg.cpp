#include "ProgressBoxDlg.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "DialogTemplate.h"
#include "LineStatus.h"
#include "ResourceLibrary.h"
#include "ThreadForProgressBox.h"

CProgressBoxDlg::CProgressBoxDlg(CThreadForProgressBox* pThread, QWidget* pParent)
    : QDialog(pParent), m_pThread(pThread) {
  setModal(false);
  m_elapsed.start();
}

CProgressBoxDlg::~CProgressBoxDlg() = default;

bool CProgressBoxDlg::Create() {
  if (!dialog_template::Load(130, this)) return false;
  m_pText = dialog_template::Control<QLabel>(this, 1011);
  m_pCancel = dialog_template::Control<QPushButton>(this, 1051);
  m_pAnimation = dialog_template::Control<QLabel>(this, 1416);
  m_pProgress = findChild<QProgressBar*>(QStringLiteral("progressLines"));
  m_pTime = findChild<QLabel*>(QStringLiteral("progressTime"));
  if (m_pText) m_pText->setText(m_strText);
  if (m_pCancel) {
    m_pCancel->setEnabled(true);
    m_pCancel->show();
    // A stray Enter or Space must not end the run: the button is pressed on
    // purpose, with the mouse.
    m_pCancel->setAutoDefault(false);
    m_pCancel->setDefault(false);
    m_pCancel->setFocusPolicy(Qt::ClickFocus);
    connect(m_pCancel, &QPushButton::clicked, this, &CProgressBoxDlg::OnCancelClicked);
  }
  if (m_pProgress) m_pProgress->hide();
  ShowLineProgress();
  StartAnimation();
  auto* pClock = new QTimer(this);
  connect(pClock, &QTimer::timeout, this, &CProgressBoxDlg::ShowTime);
  pClock->start(1000);
  ShowTime();
  return true;
}

namespace {

// "h:mm:ss" or "m:ss", as the command line's bar shows it.
QString Duration(qint64 nSeconds) {
  if (nSeconds >= 3600)
    return QStringLiteral("%1:%2:%3")
        .arg(nSeconds / 3600)
        .arg(nSeconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(nSeconds % 60, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1:%2").arg(nSeconds / 60).arg(nSeconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString CProgressBoxDlg::GetTimeText() const {
  const qint64 nElapsedMs = m_elapsed.elapsed();
  QString strText = QStringLiteral("Elapsed %1").arg(Duration(nElapsedMs / 1000));
  // The rate needs a few lines and a second before it means anything.
  if (m_nLines > 0 && !m_bFinishing && m_nLine > 0 && nElapsedMs >= 1000) {
    const double dLeft = double(nElapsedMs) / 1000.0 * double(m_nLines - m_nLine) / double(m_nLine);
    strText += QStringLiteral(", about %1 left").arg(Duration(qint64(dLeft + 0.5)));
  }
  return strText;
}

void CProgressBoxDlg::ShowTime() {
  if (m_pTime) m_pTime->setText(GetTimeText());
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
  unsigned nLine = 0;
  unsigned nLines = 0;
  if (!ParseLineStatus(m_strText.toStdString(), nLine, nLines)) return;
  m_nLine = nLine;
  m_nLines = nLines;
  m_bFinishing = IsLastLineReport(nLine, nLines);
  if (!m_pProgress) return;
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

// The window's close button and Escape do nothing: only Cancel stops a run,
// and the box stays until the run has ended.
void CProgressBoxDlg::closeEvent(QCloseEvent* pEvent) { pEvent->ignore(); }

void CProgressBoxDlg::reject() {}
