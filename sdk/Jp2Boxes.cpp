/*
 * Replaces the final NUL byte of each XML box in a written JP2 file with a line feed, in place,
 * through pread and pwrite on one descriptor. PatchXmlBoxes walks box headers from the file's
 * start and descends into association boxes. Every level shares one flag, which ends the whole
 * walk at the first codestream box. CFd closes the descriptor on every return path.
 */
#include "Jp2Boxes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Folds nBytes bytes, most significant first, into one value; it is called with 4 for a box length
// and 8 for an extended one.
uint64_t BigEndian(const unsigned char* p, int nBytes) {
  uint64_t nValue = 0;
  for (int i = 0; i < nBytes; ++i) nValue = nValue << 8 | p[i];
  return nValue;
}

class CFd {
 public:
  explicit CFd(int nFd) : m_nFd(nFd) {}
  ~CFd() {
    if (m_nFd >= 0) ::close(m_nFd);
  }
  int Get() const { return m_nFd; }

 private:
  int m_nFd;
};

bool ReadAt(int nFd, void* pBuffer, size_t nBytes, uint64_t nOffset) {
  return ::pread(nFd, pBuffer, nBytes, static_cast<off_t>(nOffset)) == static_cast<ssize_t>(nBytes);
}

// Walks the boxes between nBegin and nEnd, going into association boxes
// (where the georeferencing's GML lives); stops at the codestream, after
// which GDAL writes no XML.
bool PatchXmlBoxes(int nFd, uint64_t nBegin, uint64_t nEnd, bool& bAtCodestream) {
  uint64_t nOffset = nBegin;
  while (nOffset + 8 <= nEnd && !bAtCodestream) {
    unsigned char header[16];
    if (!ReadAt(nFd, header, 8, nOffset)) return false;
    uint64_t nLength = BigEndian(header, 4), nHeaderLength = 8;
    if (nLength == 1) {
      if (!ReadAt(nFd, header + 8, 8, nOffset + 8)) return false;
      nLength = BigEndian(header + 8, 8);
      nHeaderLength = 16;
    } else if (nLength == 0) {
      nLength = nEnd - nOffset;
    }
    // A length shorter than its own header, or one running past the enclosing box's end, stops the
    // walk as malformed; the first test also keeps nOffset always moving forward.
    if (nLength < nHeaderLength || nLength > nEnd - nOffset) return false;
    if (std::memcmp(header + 4, "jp2c", 4) == 0) {
      bAtCodestream = true;
    } else if (std::memcmp(header + 4, "asoc", 4) == 0) {
      if (!PatchXmlBoxes(nFd, nOffset + nHeaderLength, nOffset + nLength, bAtCodestream)) return false;
    } else if (std::memcmp(header + 4, "xml ", 4) == 0 && nLength > nHeaderLength) {
      char cLast = 0;
      if (!ReadAt(nFd, &cLast, 1, nOffset + nLength - 1)) return false;
      if (cLast == '\0' && ::pwrite(nFd, "\n", 1, static_cast<off_t>(nOffset + nLength - 1)) != 1) return false;
    }
    nOffset += nLength;
  }
  return true;
}

}  // namespace

CNCSError EndXmlBoxesWithNewline(const std::string& strPath) {
  CFd fd(::open(strPath.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.Get() < 0) return CNCSError(NCS_WRITE_FAILED, std::strerror(errno));
  off_t nSize = ::lseek(fd.Get(), 0, SEEK_END);
  bool bAtCodestream = false;
  // errno is cleared so that a walk failing on a malformed box, where no system call failed, adds
  // no stale system message.
  errno = 0;
  if (nSize < 0 || !PatchXmlBoxes(fd.Get(), 0, static_cast<uint64_t>(nSize), bAtCodestream))
    return CNCSError(NCS_WRITE_FAILED, std::string("the JPEG 2000 boxes as written cannot be walked") +
                                           (errno ? std::string(" (") + std::strerror(errno) + ")" : ""));
  return CNCSError();
}
