// Line-oriented 8-bit text files with CR LF line ends: the settings file and
// the geodetic catalogue files are read and written through these.
#pragma once

#include <cstdio>
#include <string>

class CTextLineFile {
 public:
  enum class Mode { Read, Write };

  CTextLineFile() = default;
  virtual ~CTextLineFile();
  CTextLineFile(const CTextLineFile&) = delete;
  CTextLineFile& operator=(const CTextLineFile&) = delete;

  // Write creates the file or empties an existing one. False when the file
  // cannot be opened; LastError() then says why.
  bool Open(const std::string& strPath, Mode mode);
  // False when buffered data could not be written out.
  bool Close();
  bool IsOpen() const { return m_pFile != nullptr; }
  const std::string& LastError() const { return m_strError; }

  // The next line without its line end: leading LF bytes are skipped, CR
  // bytes dropped, and the end of the file ends the last line.
  std::string ReadLine();
  // The same, but reading stops after nMaxBytes bytes (line ends and
  // dropped bytes included), leaving the rest of the line unread: a caller
  // that only compares the line with a short known text must not read a
  // file without line ends (a device, a huge binary file) whole.
  std::string ReadLine(size_t nMaxBytes);
  // After a ReadLine stopped by its byte limit: reads and drops the rest of
  // that line, without holding it.
  void SkipRestOfLine();
  // Writes text up to its first NUL, CR or LF, then CR LF. False on a write error.
  bool WriteLine(const std::string& strText);
  // The end flag left by the last ReadLine.
  bool IsAtEnd() const { return m_bAtEnd; }
  // True once a read failed for another reason than the end of the file.
  bool ReadFailed() const { return m_bReadFailed; }

 protected:
  // One byte; false (and the end flag set) when none comes.
  bool ReadByte(char& chByte);

  FILE* m_pFile = nullptr;
  bool m_bAtEnd = false;
  bool m_bWriteFailed = false;
  bool m_bReadFailed = false;
  bool m_bLineCut = false;  // the last ReadLine stopped at its byte limit
  std::string m_strError;
};

// Reader of the catalogue files: one entry per line, name first.
class CDatFileReader : public CTextLineFile {
 public:
  // The line's text before its first comma, trimmed of white space.
  // Longer lines are cut there; their rest is passed over.
  static constexpr size_t kMaxLineBytes = 4096;

  std::string ReadField();
  void SkipLine() {
    ReadLine(kMaxLineBytes);
    SkipRestOfLine();
  }
};
