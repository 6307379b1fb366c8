#include "CompressorDlg.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QThread>
#include <strings.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <semaphore>

#include "AboutDlg.h"
#include "ClassicNumbers.h"
#include "DialogTemplate.h"
#include "GeoKeysDlg.h"
#include "GeorefFromTiles.h"
#include "JobLimits.h"
#include "JobSettings.h"
#include "OutputPaths.h"
#include "ProgressBoxDlg.h"
#include "ResourceLibrary.h"
#include "ThreadForProgressBox.h"

namespace {

CCompressorDlg::FileChooser g_fileChooser;
CCompressorDlg::FilesChooser g_filesChooser;
CCompressorDlg::MessageBoxHandler g_messageBoxHandler;
CCompressorDlg::ModalHandler g_modalHandler;

bool OnGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

QString ResString(unsigned nId) { return QString::fromStdString(resources::LoadResString(nId)); }

QString AppTitle() { return QGuiApplication::applicationDisplayName(); }

// The Fast (HTJ2K) choice is the user's, kept between sessions outside the
// settings files, whose format has no place for it.
const QString kFastCodecKey = QStringLiteral("output/fastCodec");

template <class T>
T* Bind(QWidget* pDialog, int nId) {
  return dialog_template::Control<T>(pDialog, nId);
}

}  // namespace

void CCompressorDlg::SetFileChooser(FileChooser chooser) { g_fileChooser = std::move(chooser); }

void CCompressorDlg::SetFilesChooser(FilesChooser chooser) { g_filesChooser = std::move(chooser); }

void CCompressorDlg::SetMessageBoxHandler(MessageBoxHandler handler) { g_messageBoxHandler = std::move(handler); }

void CCompressorDlg::SetModalHandler(ModalHandler handler) { g_modalHandler = std::move(handler); }

void CCompressorDlg::ExecModal(QDialog& dialog) {
  if (g_modalHandler)
    g_modalHandler(dialog);
  else
    dialog.exec();
}

CCompressorDlg::CCompressorDlg(QWidget* pParent) : QDialog(pParent) {
  dialog_template::Load(102, this);
  BindControls();
  OnInitDialog();
  ConnectCommands();
}

// Closing is refused during a run, but the window can still be destroyed
// under it (the process is ending). The run's messages and its wait for the
// box need this thread, which is about to stop handling events: tell the run
// to give up instead of waiting for it here forever.
CCompressorDlg::~CCompressorDlg() {
  m_pAbandonRun->store(true);
  if (m_worker.joinable()) m_worker.join();
}

void CCompressorDlg::BindControls() {
  m_btnProjectionFromTile = Bind<QPushButton>(this, 1028);
  m_btnGeorefFromTile = Bind<QPushButton>(this, 1022);
  m_editExtentX = Bind<QLineEdit>(this, 1020);
  m_editOriginY = Bind<QLineEdit>(this, 1019);
  m_editOriginX = Bind<QLineEdit>(this, 1018);
  m_editExtentY = Bind<QLineEdit>(this, 1021);
  m_editRows = Bind<QLineEdit>(this, 1003);
  m_editRatio = Bind<QLineEdit>(this, 1024);
  m_editColumns = Bind<QLineEdit>(this, 1005);
  m_spinRatio = Bind<QSpinBox>(this, 1027);
  m_comboDirectionY = Bind<QComboBox>(this, 1017);
  m_comboUnits = Bind<QComboBox>(this, 1016);
  m_comboDatum = Bind<QComboBox>(this, 1014);
  m_comboProjection = Bind<QComboBox>(this, 1015);
  m_btnCancel = Bind<QPushButton>(this, 2);
  m_btnCompress = Bind<QPushButton>(this, 1010);
  m_grid = Bind<CTileGridCtrl>(this, 1008);
  m_editOutputFile = Bind<QLineEdit>(this, 1012);
  m_btnSetGridSize = Bind<QPushButton>(this, 1007);
  m_btnLoadSettings = Bind<QPushButton>(this, 1026);
  m_labelResult = findChild<QLabel*>(QStringLiteral("resultLabel"));
  m_btnAddTiles = findChild<QPushButton*>(QStringLiteral("addTilesButton"));
  m_checkFastCodec = findChild<QCheckBox*>(QStringLiteral("fastCodecCheck"));
  // The layout is part of the program: a control missing from it is a
  // build fault, not a user's problem.
  for (QObject* pControl :
       std::initializer_list<QObject*>{m_btnProjectionFromTile, m_btnGeorefFromTile, m_editExtentX, m_editOriginY,
                                       m_editOriginX, m_editExtentY, m_editRows, m_editRatio, m_editColumns,
                                       m_spinRatio, m_comboDirectionY, m_comboUnits, m_comboDatum,
                                       m_comboProjection, m_btnCancel, m_btnCompress, m_grid, m_editOutputFile,
                                       m_btnSetGridSize, m_btnLoadSettings, m_labelResult, m_btnAddTiles,
                                       m_checkFastCodec})
    if (!pControl) qFatal("Dialog layout 102 in %s lacks a control", resources::kResourceLibraryName);
  // Enter in a field must not press a button the user did not choose.
  for (QPushButton* pButton : findChildren<QPushButton*>()) {
    pButton->setAutoDefault(false);
    pButton->setDefault(false);
  }
}

void CCompressorDlg::OnInitDialog() {
  const std::string_view png = resources::LoadResData(resources::ResourceKind::Icon, 128);
  QPixmap icon;
  if (icon.loadFromData(reinterpret_cast<const uchar*>(png.data()), uint(png.size()))) m_hIcon = QIcon(icon);
  setWindowIcon(m_hIcon);

  // No system menu to extend: the About entry is a button and the window's
  // context menu.
  const QString strAbout = ResString(101);
  auto* pAboutButton = findChild<QPushButton*>(QStringLiteral("aboutButton"));
  if (!strAbout.isEmpty()) {
    auto* pAction = new QAction(strAbout, this);
    connect(pAction, &QAction::triggered, this, &CCompressorDlg::OnAbout);
    addAction(pAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    if (pAboutButton) {
      pAboutButton->setText(strAbout);
      connect(pAboutButton, &QPushButton::clicked, this, &CCompressorDlg::OnAbout);
    }
  } else if (pAboutButton) {
    pAboutButton->hide();
  }

  m_grid->SetOwner(this);
  m_grid->SetTileGrid(&m_tileGrid);
  m_grid->SetGridSize(2, 2);
  m_nRows = int(m_grid->GetRows() - 1);
  m_nColumns = int(m_grid->GetCols() - 1);
  UpdateData(false);
  for (int r = 1; r <= m_nRows; ++r) m_grid->SetTextMatrix(r, 0, QString::number(r));
  for (int k = 1; k <= m_nColumns; ++k) m_grid->SetTextMatrix(0, k, QString::number(k));
  m_spinRatio->setRange(job_limits::kMinRatio, job_limits::kMaxRatio);
  m_spinRatio->setValue(m_nCompressionRatio);
  m_checkFastCodec->setChecked(QSettings().value(kFastCodecKey, false).toBool());
  FillGeorefLists();
}

void CCompressorDlg::ConnectCommands() {
  connect(m_btnSetGridSize, &QPushButton::clicked, this, &CCompressorDlg::OnSetGridSize);
  connect(m_btnCompress, &QPushButton::clicked, this, &CCompressorDlg::OnCompress);
  const std::pair<int, void (CCompressorDlg::*)()> commands[] = {
      {1023, &CCompressorDlg::SetGeorefDefaults},     {1022, &CCompressorDlg::OnTakeGeorefFromTile},
      {1013, &CCompressorDlg::OnBrowseOutput},        {1026, &CCompressorDlg::OnLoadSettings},
      {1025, &CCompressorDlg::OnSaveSettings},        {1028, &CCompressorDlg::OnTakeProjectionFromTile}};
  for (const auto& [nId, handler] : commands)
    if (auto* pButton = Bind<QPushButton>(this, nId)) connect(pButton, &QPushButton::clicked, this, handler);
  connect(m_grid, &CMSFlexGrid::SelChange, this, &CCompressorDlg::OnGridSelChange);
  connect(m_grid, &CMSFlexGrid::RowColChange, this, &CCompressorDlg::OnGridSelChange);
  connect(m_btnAddTiles, &QPushButton::clicked, m_grid, &CTileGridCtrl::OnAddTiles);
  connect(m_checkFastCodec, &QCheckBox::toggled, this, &CCompressorDlg::OnFastCodecToggled);
  connect(m_editOutputFile, &QLineEdit::editingFinished, this, &CCompressorDlg::FollowOutputNameCodec);
  // An undone drop can make the grid smaller: the counts follow it down.
  connect(m_grid, &CTileGridCtrl::SizeChanged, this, [this] {
    m_nRows = int(m_grid->GetRows() - 1);
    m_nColumns = int(m_grid->GetCols() - 1);
    PushCounts();
  });

  // The spin box is the ratio field's up-down buddy: each follows the other.
  connect(m_spinRatio, &QSpinBox::valueChanged, this, [this](int nValue) {
    QSignalBlocker block(m_editRatio);
    m_editRatio->setText(QString::number(nValue));
  });
  connect(m_editRatio, &QLineEdit::textChanged, this, [this](const QString& strText) {
    long nValue = 0;
    if (classic::ParseLong(strText.toStdString(), nValue) && nValue >= job_limits::kMinRatio &&
        nValue <= job_limits::kMaxRatio) {
      QSignalBlocker block(m_spinRatio);
      m_spinRatio->setValue(int(nValue));
    }
  });
  // The stored output path follows the field once the user is done typing
  // in it; a path the user did not touch keeps its bytes, whatever their
  // encoding.
  connect(m_editOutputFile, &QLineEdit::editingFinished, this, &CCompressorDlg::TakeTypedOutputFile);

  // The list models follow the user's picks, so that they and the combo
  // boxes never disagree on the selection.
  for (const auto& [pCombo, pList] : ComboLists())
    connect(pCombo, &QComboBox::currentIndexChanged, this, [pList](int nIndex) { pList->SetCurSel(nIndex); });
}

// ---- data exchange ----

namespace {

struct CFieldError {
  QString strMessage;
};

// Fields are read as settings files and the command line read numbers: in
// the classic locale, with no thousands separators ("1,500" is no number).
int TakeInt(QLineEdit* pEdit, const char* szField, int nMin, int nMax) {
  long nValue = 0;
  if (!classic::ParseLong(pEdit->text().toStdString(), nValue)) throw CFieldError{QStringLiteral("Please enter an integer for the %1.").arg(QLatin1String(szField))};
  if (nValue < nMin || nValue > nMax)
    throw CFieldError{QStringLiteral("Please enter an integer between %1 and %2 for the %3.")
                          .arg(nMin)
                          .arg(nMax)
                          .arg(QLatin1String(szField))};
  return int(nValue);
}

double TakeDouble(QLineEdit* pEdit, const char* szField) {
  double dValue = 0.0;
  if (!classic::ParseDouble(pEdit->text().toStdString(), dValue))
    throw CFieldError{QStringLiteral("Please enter a number for the %1.").arg(QLatin1String(szField))};
  return dValue;
}

QString DoubleText(double dValue) { return QString::number(dValue, 'g', 15); }

}  // namespace

bool CCompressorDlg::UpdateData(bool bSaveAndValidate) {
  if (!bSaveAndValidate) {
    m_editColumns->setText(QString::number(m_nColumns));
    m_editRows->setText(QString::number(m_nRows));
    m_editOriginX->setText(DoubleText(m_dOriginX));
    m_editOriginY->setText(DoubleText(m_dOriginY));
    m_editExtentY->setText(DoubleText(m_dExtentY));
    m_editExtentX->setText(DoubleText(m_dExtentX));
    m_editRatio->setText(QString::number(m_nCompressionRatio));
    m_editOutputFile->setText(QFile::decodeName(QByteArray::fromStdString(m_strOutputFile)));
    FollowOutputNameCodec();
    return true;
  }
  // In the order of the fields; those before a bad one are already taken.
  QLineEdit* pCurrent = nullptr;
  try {
    const int nMinCount = int(job_limits::kMinGridCount);
    const int nMaxCount = int(job_limits::kMaxGridCount);
    m_nColumns = TakeInt(pCurrent = m_editColumns, "tile columns", nMinCount, nMaxCount);
    m_nRows = TakeInt(pCurrent = m_editRows, "tile rows", nMinCount, nMaxCount);
    m_dOriginX = TakeDouble(pCurrent = m_editOriginX, "origin X");
    m_dOriginY = TakeDouble(pCurrent = m_editOriginY, "origin Y");
    m_dExtentY = TakeDouble(pCurrent = m_editExtentY, "extent Y");
    m_dExtentX = TakeDouble(pCurrent = m_editExtentX, "extent X");
    m_nCompressionRatio =
        TakeInt(pCurrent = m_editRatio, "compression ratio", job_limits::kMinRatio, job_limits::kMaxRatio);
    TakeTypedOutputFile();
  } catch (const CFieldError& error) {
    MessageBox(QMessageBox::Warning, error.strMessage, AppTitle());
    pCurrent->setFocus();
    pCurrent->selectAll();
    return false;
  }
  return true;
}

void CCompressorDlg::TakeTypedOutputFile() {
  if (!m_editOutputFile->isModified()) return;
  m_strOutputFile = QFile::encodeName(m_editOutputFile->text()).toStdString();
  m_editOutputFile->setModified(false);
}

void CCompressorDlg::PushCounts() {
  m_editColumns->setText(QString::number(m_nColumns));
  m_editRows->setText(QString::number(m_nRows));
}

// ---- grid size ----

void CCompressorDlg::OnSetGridSize() {
  const long nCols = m_grid->GetCols();
  const long nRows = m_grid->GetRows();
  if (!UpdateData(true)) return;
  if (m_nColumns < nCols - 1 || m_nRows < nRows - 1) {
    // No keeps the grid as it is: the answer would mean nothing otherwise.
    if (MessageBox(QMessageBox::Question, ResString(102), ResString(103), QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes) {
      m_nRows = int(nRows - 1);
      m_nColumns = int(nCols - 1);
      PushCounts();
      return;
    }
  }
  m_grid->SetGridSize(m_nRows + 1, m_nColumns + 1);
  m_grid->ClearUndo();
}

// Only the two counts are refreshed: a click in the grid must not throw away
// what the user has typed into the other fields.
void CCompressorDlg::OnGridSelChange() {
  const long nCols = m_grid->GetCols() - 1;
  bool bRaised = false;
  if (m_nColumns < nCols) {
    for (long c = std::max(m_nColumns, 1); c <= nCols; ++c) m_grid->SetTextMatrix(0, c, QString::number(c));
    m_nColumns = int(nCols);
    bRaised = true;
  }
  const long nRows = m_grid->GetRows() - 1;
  if (m_nRows < nRows) {
    for (long r = std::max(m_nRows, 1); r <= nRows; ++r) m_grid->SetTextMatrix(r, 0, QString::number(r));
    m_nRows = int(nRows);
    bRaised = true;
  }
  if (bRaised) PushCounts();
}

// ---- compression ----

QString CCompressorDlg::ChooseFile(bool bSave, const QString& strCaption, const QString& strFilter,
                                   const QString& strDefaultSuffix, const QString& strStartPath) {
  QString strPath;
  if (g_fileChooser) {
    strPath = g_fileChooser(this, bSave, strCaption, strFilter, strDefaultSuffix, strStartPath);
  } else {
    QFileDialog dialog(this, strCaption, QString(), strFilter);
    if (!strStartPath.isEmpty()) {
      const QFileInfo start(strStartPath);
      dialog.setDirectory(start.absolutePath());
      dialog.selectFile(start.fileName());
    }
    dialog.setAcceptMode(bSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(bSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(strDefaultSuffix);
    // A bare name typed under the second filter gets that filter's extension.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, strDefaultSuffix](const QString& strChosen) {
      const qsizetype nStar = strChosen.indexOf(QStringLiteral("*."));
      const qsizetype nEnd = strChosen.indexOf(QLatin1Char(')'), nStar);
      dialog.setDefaultSuffix(nStar < 0 || nEnd < 0 ? strDefaultSuffix : strChosen.mid(nStar + 2, nEnd - nStar - 2));
    });
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      strPath = dialog.selectedFiles().constFirst();
  }
  // A bare name gets the default extension, as the platform's dialog gives it.
  if (bSave && !strPath.isEmpty() && !QFileInfo(strPath).fileName().contains(QLatin1Char('.')))
    strPath += QLatin1Char('.') + strDefaultSuffix;
  return strPath;
}

// The chooser opens where the current output file is, with its name
// preselected: the next output usually goes beside the last one.
QString CCompressorDlg::ChooseOutputFile() {
  const QString strPath = QFile::decodeName(QByteArray::fromStdString(m_strOutputFile));
  if (m_checkFastCodec->isChecked())
    return ChooseFile(true, QStringLiteral("Output file"), QStringLiteral("HTJ2K Files(*.jph)"), QStringLiteral("jph"),
                      strPath);
  return ChooseFile(true, QStringLiteral("Output file"), QStringLiteral("ECW Files(*.ecw);;JPEG 2000 Files(*.jp2)"),
                    QStringLiteral("ecw"), strPath);
}

namespace {

bool EndsWithNoCase(const std::string& strText, const char* szEnd) {
  const size_t nLength = std::strlen(szEnd);
  return strText.size() >= nLength && strcasecmp(strText.c_str() + strText.size() - nLength, szEnd) == 0;
}

}  // namespace

void CCompressorDlg::OnFastCodecToggled(bool bFast) {
  QSettings().setValue(kFastCodecKey, bFast);
  TakeTypedOutputFile();
  if (!EndsWithNoCase(m_strOutputFile, bFast ? ".jp2" : ".jph")) return;
  m_strOutputFile.resize(m_strOutputFile.size() - 4);
  m_strOutputFile += bFast ? ".jph" : ".jp2";
  m_editOutputFile->setText(QFile::decodeName(QByteArray::fromStdString(m_strOutputFile)));
}

void CCompressorDlg::FollowOutputNameCodec() {
  TakeTypedOutputFile();
  if (EndsWithNoCase(m_strOutputFile, ".jph")) m_checkFastCodec->setChecked(true);
  if (EndsWithNoCase(m_strOutputFile, ".jp2")) m_checkFastCodec->setChecked(false);
}

void CCompressorDlg::RestoreGeorefButtons() {
  m_btnGeorefFromTile->setEnabled(m_nGeorefButtonFlags & 1);
  m_btnProjectionFromTile->setEnabled(m_nGeorefButtonFlags & 2);
}

void CCompressorDlg::OnCompress() {
  if (m_bRunning) return;
  if (m_worker.joinable()) m_worker.join();
  m_btnCompress->setEnabled(false);
  if (m_btnGeorefFromTile->isEnabled()) m_nGeorefButtonFlags |= 1;
  if (m_btnProjectionFromTile->isEnabled()) m_nGeorefButtonFlags |= 2;
  m_btnGeorefFromTile->setEnabled(false);
  m_btnProjectionFromTile->setEnabled(false);
  m_grid->setEnabled(false);
  m_btnAddTiles->setEnabled(false);

  auto abandon = [this] {
    m_btnCompress->setEnabled(true);
    RestoreGeorefButtons();
    m_grid->setEnabled(true);
    m_btnAddTiles->setEnabled(true);
  };
  // A value the validation refused is not compressed with.
  if (!UpdateData(true)) return abandon();
  FollowOutputNameCodec();
  if (m_strOutputFile.empty()) {
    const QString strPath = ChooseOutputFile();
    if (strPath.isEmpty()) return abandon();
    m_strOutputFile = QFile::encodeName(strPath).toStdString();
    UpdateData(false);
  }
  if (const std::string strProblem = OutputPathProblem(m_strOutputFile, m_tileGrid); !strProblem.empty()) {
    MessageBox(QMessageBox::Warning,
               QString::fromStdString(strProblem) + QStringLiteral("; please choose another output file."), AppTitle());
    return abandon();
  }
  m_btnCancel->setEnabled(false);
  // The run reads the grid from its own thread: nothing may change it.
  m_btnSetGridSize->setEnabled(false);
  m_btnLoadSettings->setEnabled(false);
  if (m_labelResult) m_labelResult->clear();

  m_compressor.SetOwner(this);
  m_compressor.SetFrontEnd(this);
  m_compressor.SetTileGrid(&m_tileGrid);
  m_run = CRunParameters();
  m_run.strDatum = m_comboDatum->currentText().toStdString();
  m_run.strProjection = m_comboProjection->currentText().toStdString();
  m_run.nUnits = int32_t(m_lists.m_units.GetSelectedData());
  const long nDirectionY = m_lists.m_directionY.GetSelectedData();
  m_run.strOutputFile = m_strOutputFile;
  m_run.dOriginX = m_dOriginX;
  m_run.dOriginY = m_dOriginY;
  m_run.dExtentX = m_dExtentX;
  m_run.dExtentY = double(nDirectionY) * m_dExtentY;
  m_run.nRatio = uint16_t(m_nCompressionRatio);
  m_compressor.SetOutputFile(m_run.strOutputFile.c_str());
  m_compressor.SetOutputCodec(m_checkFastCodec->isChecked() ? OutputCodec::Htj2k : OutputCodec::Jpeg2000);
  m_compressor.SetParameters(m_run.strDatum.c_str(), m_run.strProjection.c_str(), m_run.nUnits, m_run.dOriginX,
                             m_run.dOriginY, m_run.dExtentX, m_run.dExtentY, m_run.nRatio);
  m_bRunning = true;
  m_worker = std::thread([this] {
    m_compressor.Compress();
    QMetaObject::invokeMethod(this, &CCompressorDlg::OnRunEnded, Qt::QueuedConnection);
  });
}

void CCompressorDlg::OnCompressionDone() {
  if (!OnGuiThread()) {
    QMetaObject::invokeMethod(this, &CCompressorDlg::OnCompressionDone, Qt::QueuedConnection);
    return;
  }
  m_btnCompress->setEnabled(true);
  m_btnCancel->setEnabled(true);
  m_grid->setEnabled(true);
  m_btnAddTiles->setEnabled(true);
  m_btnSetGridSize->setEnabled(true);
  m_btnLoadSettings->setEnabled(true);
  RestoreGeorefButtons();
}

void CCompressorDlg::PostCompressionDone() {
  QMetaObject::invokeMethod(this, &CCompressorDlg::OnCompressionDone, Qt::QueuedConnection);
}

void CCompressorDlg::OnRunEnded() {
  if (m_worker.joinable()) m_worker.join();
  m_bRunning = false;
  ShowRunResult();
  emit RunEnded();
}

// A long run that ends in silence leaves the user guessing: say where the
// file went and what it came to, or why there is none.
void CCompressorDlg::ShowRunResult() {
  if (!m_labelResult) return;
  const QString strPath = QFile::decodeName(QByteArray::fromStdString(m_run.strOutputFile));
  QString strResult;
  switch (m_compressor.GetOutcome()) {
    case CompressionOutcome::Written: {
      const NCSFileViewFileInfoEx& info = m_compressor.GetInfo();
      const qint64 nBytes = QFileInfo(strPath).size();
      const double dRaw = double(info.nSizeX) * double(info.nSizeY) * 3.0;
      strResult = QStringLiteral("Written: %1 (%2 x %3 pixels, %4, ratio %5:1)")
                      .arg(strPath)
                      .arg(info.nSizeX)
                      .arg(info.nSizeY)
                      .arg(QLocale::c().formattedDataSize(nBytes))
                      .arg(nBytes > 0 ? dRaw / double(nBytes) : 0.0, 0, 'f', 1);
      break;
    }
    case CompressionOutcome::Cancelled:
      strResult = QStringLiteral("Compression cancelled; %1 was not written.").arg(strPath);
      break;
    case CompressionOutcome::NoUsableTile:
      strResult = QStringLiteral("Nothing written: no tile of the grid could be read.");
      break;
    case CompressionOutcome::Failed:
      strResult = QStringLiteral("Nothing written to %1: %2")
                      .arg(strPath, QString::fromStdString(m_compressor.GetLastErrorText()).trimmed());
      break;
    case CompressionOutcome::NotRun:
      break;
  }
  m_labelResult->setText(strResult);
}

IProgressThread* CCompressorDlg::StartProgressThread(unsigned nTextId) {
  auto* pThread = new CThreadForProgressBox(nTextId, this, m_pAbandonRun);
  connect(pThread, &CThreadForProgressBox::BoxCreated, this, &CCompressorDlg::ProgressBoxCreated);
  pThread->Start();
  return pThread;
}

void CCompressorDlg::ShowMessage(const std::string& strText) {
  const QString strMessage = QString::fromStdString(strText).trimmed();
  // The job reports only what went wrong: errors and faults.
  if (OnGuiThread()) {
    MessageBox(QMessageBox::Critical, strMessage, AppTitle());
    return;
  }
  // The run waits until the user has read it, as it would in a modal box;
  // but not on a window that is being torn down, which will never show it.
  auto pRead = std::make_shared<std::binary_semaphore>(0);
  QMetaObject::invokeMethod(
      this,
      [this, strMessage, pRead] {
        MessageBox(QMessageBox::Critical, strMessage, AppTitle());
        pRead->release();
      },
      Qt::QueuedConnection);
  while (!pRead->try_acquire_for(std::chrono::milliseconds(50))) {
    if (m_pAbandonRun->load()) {
      std::fprintf(stderr, "%s\n", qPrintable(strMessage));
      return;
    }
  }
}

QMessageBox::StandardButton CCompressorDlg::MessageBox(QMessageBox::Icon icon, const QString& strText,
                                                       const QString& strCaption,
                                                       QMessageBox::StandardButtons buttons) {
  if (g_messageBoxHandler) return g_messageBoxHandler(this, icon, strText, strCaption, buttons);
  QMessageBox box(icon, strCaption, strText, buttons, this);
  return QMessageBox::StandardButton(box.exec());
}

void CCompressorDlg::ShowNotice(const QString& strText) { MessageBox(QMessageBox::Information, strText, AppTitle()); }

QStringList CCompressorDlg::ChooseTiles(bool bMany) {
  const QString strCaption = bMany ? QStringLiteral("Add tiles") : QStringLiteral("Tile for this cell");
  if (g_filesChooser) return g_filesChooser(this, strCaption, bMany);
  QFileDialog dialog(this, strCaption, QString(),
                     QStringLiteral("Images (*.tif *.tiff *.jp2 *.ecw *.png *.jpg *.jpeg *.bmp *.gif);;All files (*)"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(bMany ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  // The next tiles usually sit beside the last ones chosen.
  static QString s_strLastFolder;
  if (!s_strLastFolder.isEmpty()) dialog.setDirectory(s_strLastFolder);
  if (dialog.exec() != QDialog::Accepted) return {};
  QStringList files = dialog.selectedFiles();
  // In name order, as a file manager lists them: a chooser returns them in
  // the order they were clicked.
  files.sort();
  if (!files.isEmpty()) s_strLastFolder = QFileInfo(files.constFirst()).absolutePath();
  return files;
}

// ---- georeferencing lists and buttons ----

std::array<std::pair<QComboBox*, CGeorefList*>, 4> CCompressorDlg::ComboLists() {
  return {{{m_comboProjection, &m_lists.m_projection},
           {m_comboDatum, &m_lists.m_datum},
           {m_comboUnits, &m_lists.m_units},
           {m_comboDirectionY, &m_lists.m_directionY}}};
}

void CCompressorDlg::FillGeorefLists() {
  m_lists.Fill();
  for (const auto& [pCombo, pList] : ComboLists()) {
    QSignalBlocker block(pCombo);
    pCombo->clear();
    for (int i = 0; i < pList->GetCount(); ++i)
      pCombo->addItem(QString::fromStdString(pList->GetItem(i).strText), QVariant::fromValue(pList->GetItem(i).nData));
  }
  SetGeorefDefaults();
}

void CCompressorDlg::PushListSelections() {
  for (const auto& [pCombo, pList] : ComboLists()) {
    QSignalBlocker block(pCombo);
    pCombo->setCurrentIndex(pList->GetCurSel());
  }
}

// Only the lists and the ratio change; the origin and extent fields keep
// whatever the user has typed.
void CCompressorDlg::SetGeorefDefaults() {
  m_lists.SetDefaults();
  PushListSelections();
  m_nCompressionRatio = job_limits::kDefaultRatio;
  m_editRatio->setText(QString::number(m_nCompressionRatio));
}

void CCompressorDlg::UpdateGeorefButtons() {
  const int nBits = GeorefButtonFlags(m_tileGrid, m_geoRefReader, size_t(std::max(m_nRows, 0)),
                                      size_t(std::max(m_nColumns, 0)));
  m_nGeorefButtonFlags = nBits;
  if (nBits & GEOREF_BUTTON_TAKE_GEOREF) m_btnGeorefFromTile->setEnabled(true);
  if (nBits & GEOREF_BUTTON_TAKE_PROJECTION) m_btnProjectionFromTile->setEnabled(true);
}

void CCompressorDlg::OnTakeGeorefFromTile() {
  m_btnGeorefFromTile->setEnabled(false);
  if (UpdateData(true)) {
    // A reader that fails part-way writes some fields: work on a copy so
    // that only a complete answer reaches the dialog.
    CMosaicGeorefFields fields{m_dOriginX, m_dOriginY, m_dExtentX, m_dExtentY};
    const CTileGeorefResult found = TakeGeorefFromTiles(m_tileGrid, m_geoRefReader, fields, m_lists);
    if (found.m_bFound) {
      m_dOriginX = fields.m_dOriginX;
      m_dOriginY = fields.m_dOriginY;
      m_dExtentX = fields.m_dExtentX;
      m_dExtentY = fields.m_dExtentY;
      PushListSelections();
      UpdateData(false);
    }
    // Tiles passed over as rotated, and tiles out of place or of another
    // size, in one message.
    std::vector<std::string> problems = found.m_passedOver;
    if (found.m_bFound)
      for (std::string& strWarning : CheckTilePlacement(m_tileGrid, m_geoRefReader)) problems.push_back(strWarning);
    if (!problems.empty()) {
      std::string strText;
      for (const std::string& strProblem : problems) strText += strProblem + "\n";
      ShowMessage(strText);
    }
  }
  m_btnGeorefFromTile->setEnabled(true);
}

void CCompressorDlg::OnTakeProjectionFromTile() {
  m_btnProjectionFromTile->setEnabled(false);
  if (UpdateData(true)) {
    const CProjectionFromTileResult named = TakeProjectionFromTiles(m_tileGrid, m_geoRefReader, m_lists);
    PushListSelections();
    if (named.m_bShowKeyListing) {
      CGeoKeysDlg keys(this);
      keys.m_strKeys = QString::fromStdString(named.m_strKeyListing).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
      keys.UpdateKeys();
      ExecModal(keys);
    }
  }
  m_btnProjectionFromTile->setEnabled(true);
}

void CCompressorDlg::OnBrowseOutput() {
  // Refreshing the fields afterwards would silently replace a refused entry.
  if (!UpdateData(true)) return;
  const QString strPath = ChooseOutputFile();
  if (strPath.isEmpty()) return;
  m_strOutputFile = QFile::encodeName(strPath).toStdString();
  UpdateData(false);
}

// ---- settings files ----

namespace {

const QString kSettingsFilter = QStringLiteral("Settings(*.txt)");
const QString kSettingsSuffix = QStringLiteral("txt");

std::string Text(const QLineEdit* pEdit) { return pEdit->text().toStdString(); }

}  // namespace

// The fields are saved as they stand, the output path included: what the
// user sees is what the file gets.
void CCompressorDlg::OnSaveSettings() {
  const QString strPath = ChooseFile(true, QStringLiteral("Save settings"), kSettingsFilter, kSettingsSuffix);
  if (strPath.isEmpty()) return;
  const std::string strFile = QFile::encodeName(strPath).toStdString();
  if (const std::string strProblem = SettingsPathProblem(strFile, m_tileGrid, m_strOutputFile); !strProblem.empty()) {
    MessageBox(QMessageBox::Warning, QString::fromStdString(strProblem) + QStringLiteral("; nothing was saved."),
               AppTitle());
    return;
  }
  // A number field that would load back as another value ("1,500" reads as
  // 1) is refused like a run refuses it.
  try {
    TakeDouble(m_editOriginX, "origin X");
    TakeDouble(m_editOriginY, "origin Y");
    TakeDouble(m_editExtentY, "extent Y");
    TakeDouble(m_editExtentX, "extent X");
    TakeInt(m_editRatio, "compression ratio", job_limits::kMinRatio, job_limits::kMaxRatio);
  } catch (const CFieldError& error) {
    MessageBox(QMessageBox::Warning, error.strMessage, AppTitle());
    return;
  }
  CJobSettings settings;
  // The stored path, as the last finished edit left it, byte for byte.
  settings.m_strOutputFile = m_strOutputFile;
  settings.m_strDatum = m_comboDatum->currentText().toStdString();
  settings.m_strProjection = m_comboProjection->currentText().toStdString();
  settings.m_strUnits = m_comboUnits->currentText().toStdString();
  settings.m_strDirectionY = m_comboDirectionY->currentText().toStdString();
  settings.m_strOriginX = Text(m_editOriginX);
  settings.m_strOriginY = Text(m_editOriginY);
  settings.m_strExtentX = Text(m_editExtentX);
  settings.m_strExtentY = Text(m_editExtentY);
  settings.m_strRatio = Text(m_editRatio);
  // The grid is lent to the save, not copied: a full grid is large. Nothing
  // draws it until it is back.
  settings.m_tileGrid = std::move(m_tileGrid);
  std::string strError;
  bool bSaved = false;
  try {
    bSaved = CSettingsFile::Save(strFile, settings, strError);
  } catch (const std::bad_alloc&) {
    strError = "Cannot save settings file " + strFile + ": out of memory";
  }
  m_tileGrid = std::move(settings.m_tileGrid);
  if (!bSaved) MessageBox(QMessageBox::Critical, QString::fromStdString(strError), AppTitle());
}

void CCompressorDlg::OnLoadSettings() {
  const QString strPath = ChooseFile(false, QStringLiteral("Load settings"), kSettingsFilter, kSettingsSuffix);
  if (!strPath.isEmpty()) LoadSettingsFile(strPath);
}

bool CCompressorDlg::LoadSettingsFile(const QString& strPath) {
  if (m_bRunning) return false;
  CLoadedSettings loaded;
  std::string strError;
  bool bLoaded = false;
  try {
    bLoaded = CSettingsFile::Load(QFile::encodeName(strPath).toStdString(), loaded, strError);
  } catch (const std::bad_alloc&) {
    strError = "Cannot load settings file " + QFile::encodeName(strPath).toStdString() +
               ": there is not enough memory for its tile grid";
  }
  if (!bLoaded) {
    MessageBox(QMessageBox::Critical, QString::fromStdString(strError), AppTitle());
    return false;
  }
  // The last run's outcome belongs to the job that is being replaced.
  m_labelResult->clear();
  m_strOutputFile = loaded.m_strOutputFile;
  m_lists.m_datum.SelectString(loaded.m_strDatum);
  m_lists.m_projection.SelectString(loaded.m_strProjection);
  m_lists.m_units.SelectString(loaded.m_strUnits);
  m_lists.m_directionY.SelectString(loaded.m_strDirectionY);
  PushListSelections();
  m_dOriginX = loaded.OriginX();
  m_dOriginY = loaded.OriginY();
  m_dExtentX = loaded.ExtentX();
  m_dExtentY = loaded.ExtentY();
  m_nCompressionRatio = loaded.Ratio();
  m_nColumns = int(loaded.ColumnCount());
  m_nRows = int(loaded.RowCount());
  // Straight into the grid, then one refresh: a cell-by-cell update of a
  // large grid would repaint millions of times. A file that fills every
  // cell hands its grid over whole, so that a large grid is never held twice.
  const bool bWhole = loaded.m_nCellsRead == loaded.RowCount() * loaded.ColumnCount();
  if (bWhole) m_tileGrid = std::move(loaded.m_tileGrid);
  m_grid->SetGridSize(m_nRows + 1, m_nColumns + 1);
  if (!bWhole) loaded.ApplyTilesTo(m_tileGrid);
  m_grid->Refresh();
  m_grid->ClearUndo();
  UpdateData(false);
  UpdateGeorefButtons();
  return true;
}

// ---- window ----

void CCompressorDlg::OnAbout() {
  CAboutDlg about(this);
  ExecModal(about);
}

void CCompressorDlg::closeEvent(QCloseEvent* pEvent) {
  if (m_bRunning) {
    pEvent->ignore();
    ShowNotice(QStringLiteral("A compression is running. Cancel it in its progress box, then close the window."));
    return;
  }
  QDialog::closeEvent(pEvent);
}

void CCompressorDlg::reject() {
  if (!m_bRunning) QDialog::reject();
}
