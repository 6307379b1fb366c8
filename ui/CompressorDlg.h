// The main window (template 102): every input of a compression job, the tile
// grid, and the Compress command. A run works on its own thread so the
// window stays responsive; the controls that could disturb it are disabled
// until the run reports its end.
//
// Controls are found by number (objectName "IDC_<n>", see DialogTemplate.h);
// besides them the layout holds "aboutButton" (the About entry, string 101)
// and "resultLabel" (where the last run's outcome is shown).
#pragma once

#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "GeoRefReader.h"
#include "GeorefLists.h"
#include "JobFrontEnd.h"
#include "MosaicCompressor.h"
#include "TileGrid.h"
#include "TileGridCtrl.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class CProgressBoxDlg;

// The values one run was started with. The job references the texts, so
// they stay untouched here until the run has ended.
struct CRunParameters {
  std::string strOutputFile;
  std::string strDatum;
  std::string strProjection;
  int32_t nUnits = 0;
  double dOriginX = 0.0;
  double dOriginY = 0.0;
  double dExtentX = 0.0;
  double dExtentY = 0.0;  // signed by the Y direction
  uint16_t nRatio = 0;
};

class CCompressorDlg : public QDialog, public ICompressionOwner, public IJobFrontEnd, public ITileGridOwner {
  Q_OBJECT
 public:
  explicit CCompressorDlg(QWidget* pParent = nullptr);
  ~CCompressorDlg() override;

  // Every file chooser and message box of the dialog goes through these, so
  // tests can answer them without a native dialog. A chooser opens at
  // strStartPath (a file to preselect in its folder, or "" for the default)
  // and returns the chosen path, or "" when the user cancelled. A box's icon
  // says what kind of message it is: Critical for an error, Warning for a
  // refused entry, Question, or Information.
  using FileChooser =
      std::function<QString(QWidget* pParent, bool bSave, const QString& strCaption, const QString& strFilter,
                            const QString& strDefaultSuffix, const QString& strStartPath)>;
  using MessageBoxHandler =
      std::function<QMessageBox::StandardButton(QWidget* pParent, QMessageBox::Icon icon, const QString& strText,
                                                const QString& strCaption, QMessageBox::StandardButtons buttons)>;
  static void SetFileChooser(FileChooser chooser);
  // The multi-selection chooser of Add tiles: the chosen paths, none when
  // the user cancelled.
  using FilesChooser = std::function<QStringList(QWidget* pParent, const QString& strCaption, bool bMany)>;
  static void SetFilesChooser(FilesChooser chooser);
  static void SetMessageBoxHandler(MessageBoxHandler handler);
  // Runs the dialog's own modal boxes (About, GeoTIFF key listing) instead
  // of exec().
  using ModalHandler = std::function<void(QDialog& dialog)>;
  static void SetModalHandler(ModalHandler handler);

  // Controls to values (with validation; false and a message at the first
  // bad field) or values to controls.
  bool UpdateData(bool bSaveAndValidate = true);

  void OnSetGridSize();
  void OnGridSelChange();
  void OnCompress();
  void OnCompressionDone() override;
  void PostCompressionDone() override;
  void UpdateGeorefButtons() override;
  void ShowNotice(const QString& strText) override;
  QStringList ChooseTiles(bool bMany) override;
  void FillGeorefLists();
  void SetGeorefDefaults();
  void OnAbout();
  void OnSaveSettings();
  void OnLoadSettings();
  // Loads a settings file as command 1026 does; false (and a message saying
  // why) when the file is refused, and then nothing has changed.
  bool LoadSettingsFile(const QString& strPath);
  void OnTakeGeorefFromTile();
  void OnTakeProjectionFromTile();
  void OnBrowseOutput();

  IProgressThread* StartProgressThread(unsigned nTextId) override;
  void ShowMessage(const std::string& strText) override;

  bool IsRunning() const { return m_bRunning; }
  CTileGrid& GetTileGrid() { return m_tileGrid; }
  CTileGridCtrl& GetGrid() { return *m_grid; }
  const CRunParameters& GetRunParameters() const { return m_run; }
  int GetGeorefButtonFlags() const { return m_nGeorefButtonFlags; }

 signals:
  void ProgressBoxCreated(CProgressBoxDlg* pBox);
  void RunEnded();

 protected:
  void closeEvent(QCloseEvent* pEvent) override;
  void reject() override;

 private:
  void OnInitDialog();
  void BindControls();
  void ConnectCommands();
  void RestoreGeorefButtons();
  void PushListSelections();
  // Each list box with the list model behind it.
  std::array<std::pair<QComboBox*, CGeorefList*>, 4> ComboLists();
  void PushCounts();
  // Takes the output field's text as the stored output path when the user
  // has changed it.
  void TakeTypedOutputFile();
  void OnRunEnded();
  void ShowRunResult();
  QMessageBox::StandardButton MessageBox(QMessageBox::Icon icon, const QString& strText, const QString& strCaption,
                                         QMessageBox::StandardButtons buttons = QMessageBox::Ok);
  QString ChooseFile(bool bSave, const QString& strCaption, const QString& strFilter,
                     const QString& strDefaultSuffix, const QString& strStartPath = QString());
  QString ChooseOutputFile();
  // The output name's extension follows the Fast choice, and a ".jph" or
  // ".jp2" name sets it.
  void OnFastCodecToggled(bool bFast);
  void FollowOutputNameCodec();
  void ExecModal(QDialog& dialog);

  CMosaicCompressor m_compressor;
  int m_nGeorefButtonFlags = 0;
  QPushButton* m_btnProjectionFromTile = nullptr;  // 1028
  QPushButton* m_btnGeorefFromTile = nullptr;      // 1022
  QLineEdit* m_editExtentX = nullptr;              // 1020
  QLineEdit* m_editOriginY = nullptr;              // 1019
  QLineEdit* m_editOriginX = nullptr;              // 1018
  QLineEdit* m_editExtentY = nullptr;              // 1021
  QLineEdit* m_editRows = nullptr;                 // 1003
  QLineEdit* m_editRatio = nullptr;                // 1024
  QLineEdit* m_editColumns = nullptr;              // 1005
  QSpinBox* m_spinRatio = nullptr;                 // 1027
  QComboBox* m_comboDirectionY = nullptr;          // 1017
  QComboBox* m_comboUnits = nullptr;               // 1016
  QComboBox* m_comboDatum = nullptr;               // 1014
  QComboBox* m_comboProjection = nullptr;          // 1015
  QPushButton* m_btnCancel = nullptr;              // 2
  QPushButton* m_btnCompress = nullptr;            // 1010
  CTileGridCtrl* m_grid = nullptr;                 // 1008
  QLineEdit* m_editOutputFile = nullptr;           // 1012
  QCheckBox* m_checkFastCodec = nullptr;           // HTJ2K instead of JPEG 2000
  QPushButton* m_btnSetGridSize = nullptr;         // 1007
  QPushButton* m_btnLoadSettings = nullptr;        // 1026
  QPushButton* m_btnAddTiles = nullptr;
  QLabel* m_labelResult = nullptr;
  int m_nColumns = 1;
  int m_nRows = 1;
  double m_dOriginX = 0.0;
  double m_dOriginY = 0.0;
  double m_dExtentY = 0.0;
  double m_dExtentX = 0.0;
  int m_nCompressionRatio = 10;
  std::string m_strOutputFile;
  QIcon m_hIcon;
  CTileGrid m_tileGrid;
  CGeorefLists m_lists;
  // The take-from-tile commands' reader; the job has its own for the runs.
  CGeoRefReader m_geoRefReader;
  CRunParameters m_run;
  bool m_bRunning = false;
  // Set when the window is torn down during a run: the run is told to stop
  // and its messages no longer wait for a window that cannot show them.
  // Shared with the run's progress box object, whose queued work can outlive
  // the window.
  std::shared_ptr<std::atomic<bool>> m_pAbandonRun = std::make_shared<std::atomic<bool>>(false);
  std::thread m_worker;
};
