#include "TextLineFile.h"

#include <cerrno>
#include <cstring>

CTextLineFile::~CTextLineFile() { Close(); }

bool CTextLineFile::Open(const std::string& strPath, Mode mode) {
  Close();
  m_bAtEnd = false;
  m_bWriteFailed = false;
  m_bReadFailed = false;
  m_bLineCut = false;
  m_strError.clear();
  // Binary mode: line ends are ours to write and to read, byte for byte.
  m_pFile = std::fopen(strPath.c_str(), mode == Mode::Read ? "rb" : "wb");
  if (m_pFile == nullptr) {
    m_strError = strPath + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool CTextLineFile::Close() {
  if (m_pFile == nullptr) return true;
  // fclose flushes the buffer, so a full disk may only show up here.
  const bool bClosed = std::fclose(m_pFile) == 0;
  m_pFile = nullptr;
  if (!bClosed && m_strError.empty()) m_strError = std::strerror(errno);
  const bool bOk = bClosed && !m_bWriteFailed;
  m_bWriteFailed = false;
  return bOk;
}

bool CTextLineFile::ReadByte(char& chByte) {
  const int nByte = m_pFile != nullptr ? std::fgetc(m_pFile) : EOF;
  if (nByte == EOF) {
    // A read error ends the file just as its end would; ReadFailed tells them apart.
    if (m_pFile != nullptr && std::ferror(m_pFile)) m_bReadFailed = true;
    m_bAtEnd = true;
    return false;
  }
  chByte = static_cast<char>(nByte);
  return true;
}

std::string CTextLineFile::ReadLine() { return ReadLine(std::string::npos); }

std::string CTextLineFile::ReadLine(size_t nMaxBytes) {
  std::string strLine;
  m_bAtEnd = false;
  char chByte = 0;
  size_t nBytes = 1;
  ReadByte(chByte);
  // Skipping leading LF bytes (but not CR bytes) is what makes a bare-LF
  // empty line vanish while a CR LF empty line reads as an empty value;
  // stored files rely on this, so it stays.
  while (!m_bAtEnd && chByte == '\n' && nBytes < nMaxBytes) ReadByte(chByte), ++nBytes;
  if (!m_bAtEnd && chByte != '\0' && chByte != '\n' && chByte != '\r') strLine += chByte;
  bool bLineEnded = m_bAtEnd || chByte == '\n';
  while (!m_bAtEnd && nBytes < nMaxBytes) {
    ++nBytes;
    if (!ReadByte(chByte)) break;
    if (chByte == '\n') {
      bLineEnded = true;
      break;
    }
    if (chByte != '\r') strLine += chByte;
  }
  m_bLineCut = !bLineEnded && !m_bAtEnd;
  return strLine;
}

void CTextLineFile::SkipRestOfLine() {
  char chByte = 0;
  while (m_bLineCut && ReadByte(chByte) && chByte != '\n') {
  }
  m_bLineCut = false;
}

bool CTextLineFile::WriteLine(const std::string& strText) {
  if (m_pFile == nullptr) {
    m_bWriteFailed = true;
    return false;
  }
  const size_t nLength = strText.find_first_of(std::string("\0\r\n", 3));
  const std::string strValue = strText.substr(0, nLength);
  bool bOk = std::fwrite(strValue.data(), 1, strValue.size(), m_pFile) == strValue.size();
  bOk = bOk && std::fwrite("\r\n", 1, 2, m_pFile) == 2;
  if (!bOk) {
    if (!m_bWriteFailed) m_strError = std::strerror(errno);
    m_bWriteFailed = true;
  }
  return bOk;
}

std::string CDatFileReader::ReadField() {
  // A catalogue line is a name and a few numbers: a file without line ends
  // (not a catalogue at all) must not be read whole into one line.
  const std::string strLine = ReadLine(kMaxLineBytes);
  SkipRestOfLine();
  const std::string strName = strLine.substr(0, strLine.find(','));
  const char* szSpace = " \t\r\n\v\f";
  const size_t nFirst = strName.find_first_not_of(szSpace);
  if (nFirst == std::string::npos) return std::string();
  const size_t nLast = strName.find_last_not_of(szSpace);
  return strName.substr(nFirst, nLast - nFirst + 1);
}
