// The codec layer: reading and writing of wavelet-compressed image files
// (JPEG 2000, and ECW where the installed GDAL can), with georeferencing.
// It keeps the calls and results of the vendor SDK the program was designed
// around; underneath it is built on GDAL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NCSErrors.h"

// Cell-size unit codes (the units list's item data).
enum CellSizeUnits : int32_t {
  ECW_CELL_UNITS_INVALID = 0,
  ECW_CELL_UNITS_METERS = 1,
  ECW_CELL_UNITS_DEGREES = 2,
  ECW_CELL_UNITS_FEET = 3,
  ECW_CELL_UNITS_UNKNOWN = 4,
};

enum NCSFileColorSpace : int32_t { NCSCS_NONE = 0, NCSCS_GREYSCALE = 1, NCSCS_sRGB = 4 };
enum NCSEcwCellType : int32_t { NCSCT_UINT8 = 0 };
enum NCSEcwReadStatus : int32_t { NCSECW_READ_OK = 0, NCSECW_READ_FAILED = 1, NCSECW_READ_CANCELLED = 2 };

// The codestream inside the output: Part-1 JPEG 2000, which every JPEG 2000
// reader decodes, or High-Throughput JPEG 2000 (HTJ2K), several times faster
// to write but decoded only by newer readers (OpenJPEG 2.5 and later, hence
// GDAL and QGIS built on it; Kakadu; OpenJPH).
enum class OutputCodec { Jpeg2000, Htj2k };

// The codec an output name chooses when none is given: HTJ2K for a ".jph"
// name (any case), Part-1 JPEG 2000 for any other.
OutputCodec CodecForName(const std::string& strPath);
// "" when the codec may be written under that name, else why not: an HTJ2K
// file is a ".jph" file, and a ".jph" file holds HTJ2K.
std::string CodecNameConflict(OutputCodec eCodec, const std::string& strPath);

struct NCSFileBandInfo {
  uint8_t nBits;
  uint8_t bSigned;
  const char* szDesc;
};

// The file description record. Text fields are referenced, not owned: a
// record filled by GetFileInfo points into its CNCSFile; a record handed to
// SetFileInfo points into the caller's texts, which must outlive the write.
struct NCSFileViewFileInfoEx {
  uint32_t nSizeX;
  uint32_t nSizeY;
  uint16_t nBands;
  uint16_t nCompressionRate;  // target N of N:1; 1 = lossless
  int32_t eCellSizeUnits;     // CellSizeUnits
  double fCellIncrementX;
  double fCellIncrementY;
  double fOriginX;  // world position of the top-left cell's top-left corner
  double fOriginY;
  const char* szDatum;
  const char* szProjection;
  double fCWRotationDegrees;
  int32_t eColorSpace;  // NCSFileColorSpace
  int32_t eCellType;    // NCSEcwCellType
  NCSFileBandInfo* pBands;
};

// Lines that a writer's source already holds in memory (a row of decoded
// tiles), which the encoders read without a copy into strips.
class CHeldLines {
 public:
  virtual ~CHeldLines() = default;
  // The lines held: nFirst .. nEnd - 1.
  virtual uint32_t FirstLine() const = 0;
  virtual uint32_t EndLine() const = 0;
  // Copies band nBand of line nLine, columns nX .. nX + nWidth - 1, to
  // pDst. Called from several threads at once.
  virtual void Read(uint32_t nLine, uint32_t nBand, uint32_t nX, uint32_t nWidth, uint8_t* pDst) const = 0;
};

class CNCSFile {
 public:
  CNCSFile();
  virtual ~CNCSFile();
  CNCSFile(const CNCSFile&) = delete;
  CNCSFile& operator=(const CNCSFile&) = delete;

  // Read mode (bWrite false) opens an existing .ecw/.jp2 file; write mode
  // creates the output described by the last SetFileInfo. bProgressive is
  // accepted for compatibility and must be false.
  // Write mode checks at once that the output can be made (coordinate
  // system, folder, rights) by creating a temporary file beside it; the
  // file at szPath itself is only replaced by Close after a successful Write.
  CNCSError Open(const char* szPath, bool bProgressive, bool bWrite);
  // After a successful Write: renames the temporary file over the target.
  // Otherwise removes it and leaves any earlier file at the target as it was.
  CNCSError Close(bool bFreeCache = true);

  // The open file's record (read mode) or the record set for writing; null
  // when nothing is open.
  const NCSFileViewFileInfoEx* GetFileInfo() const;
  CNCSError SetFileInfo(const NCSFileViewFileInfoEx& info);
  // The codec of the next output opened for writing; without one (or after
  // ResetOutputCodec) the output's name chooses (CodecForName).
  void SetOutputCodec(OutputCodec eCodec);
  void ResetOutputCodec();
  // How many tiles of a JPEG 2000 output (rows of tiles of an HTJ2K one)
  // are coded at once, each on a thread of its own, and how many raster
  // tiles of a grid row a job built on this class decodes at once; 0 (the
  // default): one per core. The file is the same whatever the number.
  void SetEncoderJobs(uint32_t nJobs);
  // The count in effect: the one set, else the number of cores; at least 1.
  uint32_t GetEncoderJobs() const;

  // A job split into parts that are encoded apart (Fragment.h). After
  // SetOutputPart the next Write pulls only the lines of part nPart of
  // nParts (a band of rows of codestream tiles), and Close puts a fragment
  // in place of the output. After SetJoinedFragments the next Write pulls
  // no lines: it joins the fragments of every part into the file a whole
  // Write makes. strJobText describes the job (its settings and tiles);
  // fragments join only under the same description and file record.
  void SetOutputPart(uint32_t nParts, uint32_t nPart, const std::string& strJobText);
  void SetJoinedFragments(const std::vector<std::string>& fragments, const std::string& strJobText);

  // Full-resolution view of the dataset window (tlx, tly)-(brx, bry), which
  // must be width x height cells. ReadLineBIL then delivers its lines in order.
  CNCSError SetView(uint32_t nBands, const int32_t* pBandList, uint32_t nWidth, uint32_t nHeight,
                    int32_t nTLX, int32_t nTLY, int32_t nBRX, int32_t nBRY);
  // Writes the view's next line: band b's samples to ppOutputLine[b], one
  // byte each. pLineSteps is unused and may be null.
  NCSEcwReadStatus ReadLineBIL(int32_t eCellType, uint16_t nBands, void** ppOutputLine,
                               uint32_t* pLineSteps = nullptr);

  // Compresses the whole image, pulling lines 0..nSizeY-1 through
  // WriteReadLine on the calling thread; returns the first error. Every
  // line gets a WriteCancel poll before it and a WriteStatus after it (and
  // WriteCancel is also polled while the encoder catches up); a cancel ends
  // Write with NCS_USER_CANCELLED, a WriteReadLine error with that error.
  // The encoders work on threads of their own, at most two strips of one
  // codestream tile's height behind the calling thread.
  CNCSError Write();

 protected:
  // Fill one line: ppInputArray[b] holds nSizeX samples of band b.
  virtual CNCSError WriteReadLine(uint32_t nNextLine, void** ppInputArray);
  // Lines nFirstLine .. nEndLine - 1 (and perhaps more around them) as the
  // source holds them in memory, for a JPEG 2000 write to read in place of
  // WriteReadLine; null when the source does not hold them all (the default).
  // Called on the thread of Write. The lines stay readable while the result
  // is kept, even after the source goes on to later lines; Write lets go of
  // it before it asks for lines the result does not hold.
  virtual std::shared_ptr<const CHeldLines> WriteHoldLines(uint32_t nFirstLine, uint32_t nEndLine);
  virtual void WriteStatus(uint32_t nCurrentLine);
  virtual bool WriteCancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

// True when a tile at this path is read through the codec layer: the text
// after the last '.' of the path is "ecw" or "jp2" in any case.
bool IsEcwOrJp2Name(const char* szPath);

// Static services of the geodetic catalogue.
class CNCSJP2FileView {
 public:
  // Locates the folder holding "project.dat" and "datum.dat": the folder
  // named by COMPRESSOR_GDT_PATH, else "gdt" beside the running program.
  static void DetectGDTPath();
  // That folder, without a trailing separator ("" before DetectGDTPath).
  static const char* GetGDTPath();
  // Projection and datum names for an EPSG code: a projected system gives
  // its projection's and its base system's names, a geographic one
  // "GEOGRAPHIC" and its own name; an unknown code is an error.
  static CNCSError GetProjectionAndDatum(int32_t nEPSGCode, std::string& strProjection, std::string& strDatum);
};
