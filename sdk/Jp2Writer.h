// Writing side of the codec layer: the file description, the output file
// kept under a temporary name until the write has succeeded, and the
// streaming compression: the lines are handed over in strips to encoders
// that code the codestream's tiles apart (Part-1 on OpenJPEG, HTJ2K on
// OpenJPH), and GDAL's JPEG 2000 driver writes the boxes around it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NCSFile.h"

class CPLStringList;
class CStripQueue;
class GDALDataset;
class GDALDriver;
class OGRSpatialReference;

// The callbacks of a write, all called on the thread that writes.
struct CLineCallbacks {
  std::function<CNCSError(uint32_t nLine, void** ppInputArray)> fnReadLine;
  std::function<void(uint32_t nLine)> fnStatus;
  std::function<bool()> fnCancel;
  // Optional (CNCSFile::WriteHoldLines).
  std::function<std::shared_ptr<const CHeldLines>(uint32_t nFirstLine, uint32_t nEndLine)> fnHoldLines;
};

// How a strip's lines reach the encoder: through the queue, or held by the
// line source (CNCSFile::WriteHoldLines); or the wait for it stopped.
enum class StripSource { Queue, Held, Stopped };

class CJp2Writer {
 public:
  ~CJp2Writer();

  CNCSError SetInfo(const NCSFileViewFileInfoEx& info);
  // Null until SetInfo succeeded.
  const NCSFileViewFileInfoEx* GetInfo() const { return m_bInfoSet ? &m_info : nullptr; }

  // nullopt: the name chooses, when the output is opened.
  void SetCodec(std::optional<OutputCodec> eCodec) { m_eChosenCodec = eCodec; }
  // Tiles of the JPEG 2000 codestream coded at once, each on a thread of
  // its own; 0: one per core.
  void SetJobs(uint32_t nJobs) { m_nJobs = nJobs; }
  // The count in effect: the one set, else the number of cores.
  uint32_t GetJobs() const;

  // A split job (CNCSFile::SetOutputPart, SetJoinedFragments); nParts 0
  // and no fragments: a whole file.
  void SetPart(uint32_t nParts, uint32_t nPart, const std::string& strJobText);
  void SetJoin(const std::vector<std::string>& fragments, const std::string& strJobText);

  // Checks that the output can be made (coordinate system, folder, rights)
  // by creating its temporary file; nothing at strPath changes yet.
  CNCSError Open(const std::string& strPath);
  bool IsOpen() const { return !m_strTempPath.empty(); }
  CNCSError Write(const CLineCallbacks& callbacks);
  // Puts a successfully written file in place of strPath (of the file it
  // links to) once it is on disk and complete; otherwise removes the
  // temporary file and leaves strPath as it was.
  CNCSError Close();

  // Tile side of the HTJ2K codestream, and the height of its strips. The
  // JPEG 2000 codestream's tiles follow codestream::TileSideFor.
  static constexpr uint32_t kTileSize = 1024;

 private:
  CNCSError Encode(const CLineCallbacks& callbacks);
  CNCSError EncodeJpeg2000(const CLineCallbacks& callbacks, GDALDriver& driver,
                           std::unique_ptr<OGRSpatialReference> pSrs);
  CNCSError EncodeHtj2k(const CLineCallbacks& callbacks, GDALDriver& driver,
                        std::unique_ptr<OGRSpatialReference> pSrs);
  // In SplitWriter.cpp: one part's tile-parts into a fragment, and the
  // fragments of every part joined into the whole file.
  CNCSError EncodePart(const CLineCallbacks& callbacks);
  CNCSError EncodeJoined(const CLineCallbacks& callbacks, GDALDriver& driver,
                         std::unique_ptr<OGRSpatialReference> pSrs);
  std::string Fingerprint() const;
  // Runs fnEncode with a file for the bare codestream beside the output
  // (removed like the output's temporary file if the process is ended),
  // then writes the output around what it wrote.
  CNCSError EncodeThroughCodestreamFile(GDALDriver& driver, const OGRSpatialReference* pSrs,
                                        const std::function<CNCSError(const std::string&)>& fnEncode);
  CNCSError WrapCodestream(const std::string& strCodestream, GDALDriver& driver, const OGRSpatialReference* pSrs);
  // fnStripSource, when given, is asked at the start of every strip.
  CNCSError StreamLines(const CLineCallbacks& callbacks, CStripQueue& queue,
                        const std::function<bool(std::atomic<bool>&, std::string&)>& fnEncode,
                        const std::function<StripSource(uint32_t nStrip)>& fnStripSource = nullptr);
  CNCSError MakeSrs(std::unique_ptr<OGRSpatialReference>& pSrs) const;
  void DescribeDataset(GDALDataset& dataset) const;
  void AddBoxOptions(CPLStringList& options) const;
  void RemoveTemporary();
  // A placement GDAL's GeoJP2 box would lose (map Y growing downward, an
  // origin of (0, 0) with cells of 1) is kept, where GMLJP2 cannot name the
  // system, in a GeoJP2 box of our own appended to the written file; so is
  // every placement without a system.
  bool NeedsOwnGeoJp2() const;
  CNCSError AppendOwnGeoJp2() const;

  bool m_bInfoSet = false;
  NCSFileViewFileInfoEx m_info{};
  std::string m_strProjection;
  std::string m_strDatum;
  std::vector<std::string> m_bandDescriptions;
  std::vector<NCSFileBandInfo> m_bands;

  std::string m_strPath;        // as given
  std::string m_strTargetPath;  // the file it names, links followed
  std::string m_strTempPath;
  std::string m_strCrsDefinition;  // "" = no coordinate system
  std::optional<OutputCodec> m_eChosenCodec;
  uint32_t m_nJobs = 0;
  OutputCodec m_eCodec = OutputCodec::Jpeg2000;  // of the open output
  uint32_t m_nParts = 0;  // 0: not a part
  uint32_t m_nPart = 0;
  std::vector<std::string> m_fragments;  // to join
  std::string m_strJobText;
  bool m_bWriteStarted = false;
  bool m_bWritten = false;
};
