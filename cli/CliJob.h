// One job of compressor-cli: its settings gathered from a settings file or a
// tile list, from the tiles' own georeferencing and from the command line
// (in that order, later sources winning), then compressed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "GeorefLists.h"
#include "JobSettings.h"
#include "TileGrid.h"

class CMosaicCompressor;

class CCliJob {
 public:
  CCliJob(const CCliOptions& options, FILE* pOut, FILE* pErr);

  // Builds the job; EXIT_WRITTEN when it is ready, else the exit status
  // (the reason already printed).
  int Prepare();
  // Writes --save-settings, prints a dry run, or compresses. The exit status.
  int Execute();

 private:
  int PrepareJob();
  int LoadJobFile();
  int TakeTileList();
  int ReadTileList(std::vector<std::string>& tiles);
  // The tiles of grid rows [nFirstRow, nEndRow), all rows by default.
  int CheckTiles(size_t nFirstRow = 0, size_t nEndRow = SIZE_MAX);
  void ApplySettingsLists(const CJobSettings& settings);
  int ApplyCommandLine();
  int CheckReady();
  int SaveSettings();
  // Hands the compressor the grid and the parameters; the two texts are
  // referenced until it is done.
  void SetJob(CMosaicCompressor& compressor, const std::string& strDatum, const std::string& strProjection) const;
  void PrintJob();
  void PrintCatalogue() const;
  int Compress();
  OutputCodec Codec() const;
  // Split jobs (--parts, --join), in CliSplitJob.cpp.
  bool IsSplit() const { return m_options.m_nParts || m_options.m_bJoin; }
  int CheckSplitReady();
  int CheckPart();
  int CheckFragments();
  // The job's values and tiles as a part and a join see them: what the
  // fragments' fingerprint is made from.
  std::string JobText() const;
  // Settles the geometry as the run will: the fingerprint of this job's
  // fragments and the output's size, or EXIT_WRITTEN's opposite with the
  // reason printed.
  int SplitGeometry(std::string& strFingerprint, NCSFileViewFileInfoEx& info);
  void ReportPart(double dSeconds);
  void ReportResult(const std::string& strMessages, double dSeconds);

  // The settings without the tile grid.
  CJobSettings CurrentSettings() const;
  void Note(const std::string& strText) const;
  // A note that --json also lists among the run's warnings.
  void Warn(const std::string& strText);
  int Fail(int nStatus, const std::string& strText) const;

  const CCliOptions& m_options;
  FILE* m_pOut;
  FILE* m_pErr;
  CGeorefLists m_lists;
  CTileGrid m_tileGrid;
  std::string m_strOutputFile;
  std::string m_strJobOutputFile;  // the settings file's, before -o
  double m_dOriginX = 0.0;
  double m_dOriginY = 0.0;
  double m_dExtentX = 0.0;
  double m_dExtentY = 0.0;  // magnitude; the Y-direction list gives the sign
  long m_nRatio = 10;
  std::string m_strRatioSource = "the default";
  std::vector<std::string> m_warnings;
};
