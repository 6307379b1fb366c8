// One job of compressor-cli: its settings gathered from a settings file or a
// tile list, from the tiles' own georeferencing and from the command line
// (in that order, later sources winning), then compressed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "GeorefLists.h"
#include "JobSettings.h"
#include "TileGrid.h"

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
  int CheckTiles();
  void ApplySettingsLists(const CJobSettings& settings);
  int ApplyCommandLine();
  int CheckReady();
  int SaveSettings();
  void PrintJob();
  void PrintCatalogue() const;
  int Compress();
  OutputCodec Codec() const;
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
  double m_dOriginX = 0.0;
  double m_dOriginY = 0.0;
  double m_dExtentX = 0.0;
  double m_dExtentY = 0.0;  // magnitude; the Y-direction list gives the sign
  long m_nRatio = 10;
  std::string m_strRatioSource = "the default";
  std::vector<std::string> m_warnings;
};
