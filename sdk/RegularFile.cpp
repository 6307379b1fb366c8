/*
 * Tells whether a path names a regular file, and opens one for reading without hanging on a pipe
 * or a device. Both functions judge the mode with KindReason: NotRegularFileReason stats the path,
 * while OpenRegularFile opens it non-blocking, checks the open descriptor with fstat, and only
 * then switches it back to blocking reads.
 */
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string KindReason(mode_t mode) {
  if (S_ISREG(mode)) return std::string();
  if (S_ISDIR(mode)) return "is a folder";
  if (S_ISFIFO(mode)) return "not a regular file (a named pipe)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a regular file (a device)";
  return "not a regular file";
}

}  // namespace

std::string NotRegularFileReason(const std::string& strPath) {
  struct stat st {};
  if (::stat(strPath.c_str(), &st) != 0) return std::strerror(errno);
  return KindReason(st.st_mode);
}

int OpenRegularFile(const std::string& strPath, std::string& strReason) {
  strReason.clear();
  // Non-blocking only for the open itself: a pipe opened this way does not
  // wait for a writer, and fstat then tells what was opened.
  const int fd = ::open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    strReason = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    strReason = std::strerror(errno);
  } else {
    strReason = KindReason(st.st_mode);
  }
  if (strReason.empty()) {
    const int nFlags = ::fcntl(fd, F_GETFL);
    // A failed F_GETFL or F_SETFL leaves errno set, so the reason below covers both; the
    // descriptor is closed on every path that returns -1.
    if (nFlags != -1 && ::fcntl(fd, F_SETFL, nFlags & ~O_NONBLOCK) == 0) return fd;
    strReason = std::strerror(errno);
  }
  ::close(fd);
  return -1;
}
