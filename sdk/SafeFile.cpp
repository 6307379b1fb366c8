/*
 * Writes replacement files under hidden temporary names beside their targets, and renames them
 * over the targets only after fsync and an optional completeness check. Every temporary is
 * recorded in a fixed array of lock-free slots, and the spill folder and prefix sit in fixed
 * buffers, so RemoveTemporariesNow can unlink them from a signal handler without allocating.
 * CSpillWork records working threads in a second lock-free table. RemoveTemporariesNow raises the
 * ending flag, waits briefly for those threads, then unlinks the registered temporaries and the
 * spill files still open. Temporaries left by dead processes are found by the pid in their names
 * and removed whenever a new temporary is made in the same folder.
 */
#include "SafeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include <gdal.h>

#include "GdalSupport.h"

namespace safe_file {
namespace {

// CreateTemporaryBeside builds names with these marks and TemporaryOwner parses names by the same
// marks, so both must change together.
constexpr const char* kTempMark = ".mc-";
constexpr const char* kTempEnd = ".tmp";

std::string ErrnoText(int nError) { return std::strerror(nError); }

// A name without '/' lies in the current folder; "/a" gives "/", and "a/b/c" gives "a/b".
std::string FolderOf(const std::string& strPath) {
  const size_t nSlash = strPath.rfind('/');
  if (nSlash == std::string::npos) return ".";
  return nSlash == 0 ? "/" : strPath.substr(0, nSlash);
}

std::string FileNameOf(const std::string& strPath) {
  const size_t nSlash = strPath.rfind('/');
  return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

// ---- the registry a signal handler reads ----

// A slot is free (0), being changed (1) or holds a path (2). The handler
// reads only slots that hold a path; nothing here allocates once started.
struct CSlot {
  std::atomic<int> nState{0};
  char szPath[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free slots");

// A path of PATH_MAX bytes or more, or one arriving while all 32 slots are taken, stays
// unregistered and is not removed by the handler.
constexpr size_t kSlots = 32;
CSlot g_slots[kSlots];

char g_szSpillFolder[PATH_MAX];
char g_szSpillPrefix[64];
std::atomic<bool> g_bSpillSet{false};

// Moving a slot from 0 to 1 claims it for this thread alone; the path is copied before the state
// becomes 2, so a handler that sees 2 always reads a whole path.
void Register(const std::string& strPath) {
  if (strPath.size() >= PATH_MAX) return;
  for (CSlot& slot : g_slots) {
    int nFree = 0;
    if (!slot.nState.compare_exchange_strong(nFree, 1)) continue;
    std::memcpy(slot.szPath, strPath.c_str(), strPath.size() + 1);
    slot.nState.store(2);
    return;
  }
}

// Frees every slot holding this path. The 2-to-1 exchange lets only one thread free a given slot,
// and the handler skips the slot while it passes through 1.
void Unregister(const std::string& strPath) {
  for (CSlot& slot : g_slots) {
    int nHeld = 2;
    if (slot.nState.load() != 2 || strPath != slot.szPath) continue;
    if (slot.nState.compare_exchange_strong(nHeld, 1)) slot.nState.store(0);
  }
}

// Temporary names: ".<target name>.mc-<pid>-<n>.tmp". The pid, or 0 when
// strName is not such a name.
pid_t TemporaryOwner(const std::string& strName) {
  // Example: ".map.jp2.mc-4242-7.tmp" starts with '.', ends with ".tmp", and its last mark leaves
  // "4242-7"; the dash is at 4, so the owner is 4242.
  const size_t nEndLength = std::strlen(kTempEnd);
  if (strName.size() < 2 + nEndLength || strName[0] != '.' ||
      strName.compare(strName.size() - nEndLength, nEndLength, kTempEnd) != 0)
    return 0;
  // rfind finds the mark added last, even when the target's own name contains ".mc-".
  const size_t nMark = strName.rfind(kTempMark);
  if (nMark == std::string::npos || nMark == 0) return 0;
  const std::string strNumbers = strName.substr(nMark + std::strlen(kTempMark),
                                                strName.size() - nEndLength - nMark - std::strlen(kTempMark));
  const size_t nDash = strNumbers.find('-');
  // Only digits and exactly one dash are allowed, with something on both sides, and at most 9 pid
  // digits, so stol cannot overflow.
  if (nDash == std::string::npos || nDash == 0 || nDash + 1 == strNumbers.size() ||
      strNumbers.find_first_not_of("0123456789-") != std::string::npos ||
      strNumbers.find('-', nDash + 1) != std::string::npos || nDash > 9)
    return 0;
  return static_cast<pid_t>(std::stol(strNumbers.substr(0, nDash)));
}

// Signal 0 sends nothing. Any error other than ESRCH (EPERM for another user's process, for
// example) still means the process exists, so its files are kept.
bool ProcessExists(pid_t nPid) { return kill(nPid, 0) == 0 || errno != ESRCH; }

// The temporary is reopened by name because CreateTemporaryBeside closes its descriptor; nError
// carries errno for the caller's message.
bool FlushFile(const std::string& strPath, int& nError) {
  const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    nError = errno;
    return false;
  }
  const bool bOk = fsync(fd) == 0;
  nError = bOk ? 0 : errno;
  close(fd);
  return bOk;
}

// A folder's entry survives a power cut only once the folder is on disk.
void FlushFolder(const std::string& strFolder) {
  // Failures are ignored here: the rename has already taken place, and there is nothing to undo.
  const int fd = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// ---- async-signal-safe pieces: no allocation, no stdio ----

size_t Length(const char* sz) {
  // Used on the signal path in place of library string functions.
  size_t n = 0;
  while (sz[n] != '\0') ++n;
  return n;
}

bool StartsWith(const char* szText, size_t nText, const char* szPrefix, size_t nPrefix) {
  if (nText < nPrefix) return false;
  for (size_t i = 0; i < nPrefix; ++i)
    if (szText[i] != szPrefix[i]) return false;
  return true;
}

// Unlinks the files this process holds open in the spill folder.
void RemoveOpenSpillFiles() {
  // SetSpillFiles stores this flag last and clears it first, so the buffers are read only while
  // they are whole.
  if (!g_bSpillSet.load()) return;
  // The directory is read with raw getdents64 into a stack buffer, because opendir would allocate.
  const int fdList = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdList < 0) return;
  const size_t nFolder = Length(g_szSpillFolder);
  const size_t nPrefix = Length(g_szSpillPrefix);
  alignas(8) char buffer[4096];
  for (;;) {
    const long nRead = syscall(SYS_getdents64, fdList, buffer, sizeof buffer);
    if (nRead <= 0) break;
    for (long nAt = 0; nAt < nRead;) {
      const auto* pEntry = reinterpret_cast<const struct dirent64*>(buffer + nAt);
      nAt += pEntry->d_reclen;
      const char* szName = pEntry->d_name;
      // Skips "." and "..": every descriptor entry is a number.
      if (szName[0] < '0' || szName[0] > '9') continue;
      char szLink[64] = "/proc/self/fd/";
      size_t nLink = Length(szLink);
      // Builds "/proc/self/fd/<n>" by hand, stopping before the 64-byte buffer is full.
      for (size_t i = 0; szName[i] != '\0' && nLink + 1 < sizeof szLink; ++i) szLink[nLink++] = szName[i];
      szLink[nLink] = '\0';
      char szTarget[PATH_MAX];
      // The link names the open file; one byte is kept back for the terminator.
      const ssize_t nTarget = readlink(szLink, szTarget, sizeof szTarget - 1);
      if (nTarget <= 0) continue;
      szTarget[nTarget] = '\0';
      const size_t nTargetLength = static_cast<size_t>(nTarget);
      // Matches "<folder>/<prefix>..." only. The '/' check stops folder "/tmp/a" from matching
      // files in "/tmp/ab".
      if (StartsWith(szTarget, nTargetLength, g_szSpillFolder, nFolder) && nTargetLength > nFolder &&
          szTarget[nFolder] == '/' &&
          StartsWith(szTarget + nFolder + 1, nTargetLength - nFolder - 1, g_szSpillPrefix, nPrefix))
        unlink(szTarget);
    }
  }
  close(fdList);
}

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

constexpr unsigned char kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr unsigned char kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};

// Fewer than 2 bytes, or a short read, counts as no end marker.
bool EndsWithEndMarker(int fd, uint64_t nEnd) {
  unsigned char marker[2] = {};
  return nEnd >= 2 && pread(fd, marker, 2, static_cast<off_t>(nEnd - 2)) == 2 && marker[0] == 0xFF &&
         marker[1] == 0xD9;
}

// Walks the top-level boxes from byte 0. A length of 1 means a 64-bit length follows (header
// buffer of 16 bytes), and 0 means the box runs to the end of the file. Example: a 'jp2c' box at
// byte 85 claiming 1000 bytes in a 900-byte file reports that it needs 1000 bytes but the file
// ends after 815.
std::string BoxesIncompleteness(int fd, uint64_t nSize) {
  bool bCodestream = false;
  uint64_t nAt = 0;
  while (nAt < nSize) {
    unsigned char header[16] = {};
    if (nSize - nAt < 8 || pread(fd, header, 8, static_cast<off_t>(nAt)) != 8)
      return "the box header at byte " + std::to_string(nAt) + " is cut off";
    uint64_t nLength = BigEndian32(header);
    const std::string strType(reinterpret_cast<const char*>(header + 4), 4);
    uint64_t nHeader = 8;
    if (nLength == 1) {
      if (nSize - nAt < 16 || pread(fd, header + 8, 8, static_cast<off_t>(nAt + 8)) != 8)
        return "the box header at byte " + std::to_string(nAt) + " is cut off";
      nLength = (uint64_t{BigEndian32(header + 8)} << 32) | BigEndian32(header + 12);
      nHeader = 16;
    } else if (nLength == 0) {
      nLength = nSize - nAt;
    }
    // A length below its own header (an extended length of 0, say) would stop nAt from moving past
    // the box.
    if (nLength < nHeader) return "the box at byte " + std::to_string(nAt) + " has an impossible length";
    if (nLength > nSize - nAt)
      return "the '" + strType + "' box at byte " + std::to_string(nAt) + " needs " + std::to_string(nLength) +
             " bytes, but the file ends after " + std::to_string(nSize - nAt);
    // Every codestream box must end with its end marker, and at least one must be present.
    if (strType == "jp2c") {
      if (!EndsWithEndMarker(fd, nAt + nLength)) return "the codestream does not end with its end marker";
      bCodestream = true;
    }
    nAt += nLength;
  }
  return bCodestream ? std::string() : "it holds no codestream";
}

}  // namespace

std::string FinalTarget(const std::string& strPath) {
  std::string strCurrent = strPath;
  // As many links as the system itself follows before it gives up.
  for (int nHops = 0; nHops < 40; ++nHops) {
    struct stat info {};
    if (lstat(strCurrent.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return strCurrent;
    // A link's st_size is its target's length, but some file systems report 0, hence PATH_MAX. The
    // extra byte lets a filled buffer reveal truncation.
    std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
    const ssize_t nLength = readlink(strCurrent.c_str(), target.data(), target.size());
    if (nLength <= 0 || static_cast<size_t>(nLength) >= target.size()) return strCurrent;
    const std::string strLink(target.data(), static_cast<size_t>(nLength));
    // A relative link resolves from the link's own folder: "out/a.jp2" linking to "../b.jp2"
    // becomes "out/../b.jp2". A bare name already lies in the current folder.
    strCurrent = strLink[0] == '/' || strCurrent.find('/') == std::string::npos
                     ? strLink
                     : FolderOf(strCurrent) + "/" + strLink;
  }
  return strCurrent;
}

std::string CreateTemporaryBeside(const std::string& strTarget, std::string& strError) {
  // Shared by all threads, so each call within the process tries fresh names.
  static std::atomic<unsigned> s_nCounter{0};
  const std::string strFolder = FolderOf(strTarget);
  RemoveStaleTemporaries(strFolder);
  // The name must stay within the file system's limit however long the
  // target's name is.
  const std::string strName = FileNameOf(strTarget).substr(0, 200);
  struct stat target {};
  const bool bReplaces = stat(strTarget.c_str(), &target) == 0 && S_ISREG(target.st_mode);
  for (int nAttempt = 0; nAttempt < 100; ++nAttempt) {
    const std::string strCandidate = strFolder + "/." + strName + kTempMark + std::to_string(getpid()) + "-" +
                                     std::to_string(s_nCounter++) + kTempEnd;
    // O_EXCL never reuses an existing file. A taken name moves on to the next counter value, for
    // up to 100 tries; any other error ends at once.
    const int fd = open(strCandidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      strError = ErrnoText(errno);
      return std::string();
    }
    // A replaced file keeps its permissions.
    if (bReplaces) fchmod(fd, target.st_mode & 07777);
    close(fd);
    Register(strCandidate);
    return strCandidate;
  }
  strError = "no free temporary name beside it";
  return std::string();
}

// The order matters. fsync comes before the check and the rename, so the target is never replaced
// by data not yet on disk. An incomplete file is first blamed on a full disk or the size limit,
// when SpaceProblem finds one.
bool CommitTemporary(const std::string& strTemporary, const std::string& strTarget, const Completeness& check,
                     std::string& strError) {
  int nError = 0;
  struct stat info {};
  if (!FlushFile(strTemporary, nError)) {
    strError = "cannot write it to disk: " + ErrnoText(nError);
  } else if (std::string strWhy = check ? check(strTemporary) : std::string(); !strWhy.empty()) {
    stat(strTemporary.c_str(), &info);
    const std::string strSpace = SpaceProblem(strTemporary, static_cast<unsigned long long>(info.st_size));
    strError = strSpace.empty() ? "the written file is incomplete: " + strWhy
                                : strSpace + " (the written file is incomplete: " + strWhy + ")";
  } else if (std::rename(strTemporary.c_str(), strTarget.c_str()) != 0) {
    strError = "cannot replace it: " + ErrnoText(errno);
  } else {
    // Unregistered only after the rename, because the path now names nothing and the handler must
    // not unlink a target file of that name.
    Unregister(strTemporary);
    FlushFolder(FolderOf(strTarget));
    return true;
  }
  // Every failure branch above reaches this line, so the target keeps its old content.
  DiscardTemporary(strTemporary);
  return false;
}

void DiscardTemporary(const std::string& strTemporary) {
  // "" is what CreateTemporaryBeside returns when it made nothing.
  if (strTemporary.empty()) return;
  std::remove(strTemporary.c_str());
  Unregister(strTemporary);
}

// Checks RLIMIT_FSIZE first, then the space free to unprivileged users (f_bavail times f_frsize).
// Example: 200 free blocks of 4096 bytes are 819200 bytes, under 1 MiB, so the result is the
// ENOSPC text.
std::string SpaceProblem(const std::string& strPath, unsigned long long nFileBytes) {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && nFileBytes >= limit.rlim_cur)
    return ErrnoText(EFBIG);
  struct statvfs space {};
  // A full disk still shows a few blocks free to the superuser, or less
  // than one encoder write's worth.
  if (statvfs(FolderOf(strPath).c_str(), &space) == 0 &&
      static_cast<unsigned long long>(space.f_bavail) * space.f_frsize < 1024 * 1024)
    return ErrnoText(ENOSPC);
  return std::string();
}

void RemoveStaleTemporaries(const std::string& strFolder) {
  DIR* pDir = opendir(strFolder.c_str());
  if (pDir == nullptr) return;
  while (const dirent* pEntry = readdir(pDir)) {
    const std::string strName = pEntry->d_name;
    const pid_t nOwner = TemporaryOwner(strName);
    // Keeps this process's own files and those of any process that still exists.
    if (nOwner <= 0 || nOwner == getpid() || ProcessExists(nOwner)) continue;
    // Avoids "//" when the folder is the root.
    const std::string strPath = (strFolder == "/" ? std::string() : strFolder) + "/" + strName;
    struct stat info {};
    // lstat does not follow links. Only regular files owned by our effective user are removed.
    if (lstat(strPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid())
      unlink(strPath.c_str());
  }
  closedir(pDir);
}

void SetSpillFiles(const std::string& strFolder, const char* szPrefix) {
  // Cleared first, so a handler never reads the buffers while they change; a failure below leaves
  // spill removal off.
  g_bSpillSet.store(false);
  char szFull[PATH_MAX];
  // realpath gives the absolute, link-free form that the /proc/self/fd links show.
  const std::string strAbsolute =
      realpath(strFolder.c_str(), szFull) != nullptr ? std::string(szFull) : std::string();
  if (strAbsolute.empty() || strAbsolute.size() >= sizeof g_szSpillFolder ||
      std::strlen(szPrefix) >= sizeof g_szSpillPrefix)
    return;
  std::memcpy(g_szSpillFolder, strAbsolute.c_str(), strAbsolute.size() + 1);
  std::memcpy(g_szSpillPrefix, szPrefix, std::strlen(szPrefix) + 1);
  g_bSpillSet.store(true);
}

namespace {

// Threads doing spill work, by thread id (0: a free place). More threads
// than places go unwaited-for, as before there was any waiting.
std::atomic<pid_t> g_spillWorkers[64];
std::atomic<bool> g_bEnding{false};
static_assert(std::atomic<pid_t>::is_always_lock_free, "signal handlers need lock-free thread ids");

// gettid through syscall, since all threads share one getpid.
pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Until no thread but the caller does spill work, or nMs have passed.
void WaitForSpillWork(int nMs) {
  const pid_t nSelf = ThreadId();
  for (int i = 0; i < nMs; ++i) {
    bool bBusy = false;
    for (const auto& worker : g_spillWorkers) {
      const pid_t nId = worker.load();
      if (nId != 0 && nId != nSelf) bBusy = true;
    }
    if (!bBusy) return;
    const struct timespec oneMs {0, 1000000};
    nanosleep(&oneMs, nullptr);
  }
}

}  // namespace

CSpillWork::CSpillWork() {
  const pid_t nSelf = ThreadId();
  for (int i = 0; i < static_cast<int>(std::size(g_spillWorkers)); ++i) {
    pid_t nFree = 0;
    if (g_spillWorkers[i].compare_exchange_strong(nFree, nSelf)) {
      m_nSlot = i;
      break;
    }
  }
  // Claimed first, then checked: an ending run either waits for this work
  // or is seen here.
  if (g_bEnding.load()) {
    // Gives up its place first, so the ending run stops waiting for it; pause then blocks until
    // the process ends.
    if (m_nSlot >= 0) g_spillWorkers[m_nSlot].store(0);
    for (;;) pause();
  }
}

CSpillWork::~CSpillWork() {
  if (m_nSlot >= 0) g_spillWorkers[m_nSlot].store(0);
}

// The flag is raised before the wait, so no new spill work starts while the waiting goes on. Only
// slots in state 2 are read.
void RemoveTemporariesNow() {
  g_bEnding.store(true);
  WaitForSpillWork(kSpillWorkWaitMs);
  for (CSlot& slot : g_slots)
    if (slot.nState.load() == 2) unlink(slot.szPath);
  RemoveOpenSpillFiles();
}

void ReopenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD failing with EBADF is the sign that the descriptor is closed.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the one just found closed.
    const int fdNull = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (fdNull >= 0 && fdNull != fd) {
      dup2(fdNull, fd);
      close(fdNull);
    }
  }
}

// A file starting with the JP2 signature gets the full box walk. A bare codestream is checked only
// for its closing end marker.
std::string Jpeg2000Incompleteness(const std::string& strPath) {
  const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoText(errno);
  struct stat info {};
  unsigned char start[12] = {};
  std::string strWhy;
  if (fstat(fd, &info) != 0) {
    strWhy = ErrnoText(errno);
  } else {
    const uint64_t nSize = static_cast<uint64_t>(info.st_size);
    const ssize_t nRead = pread(fd, start, sizeof start, 0);
    if (nRead == static_cast<ssize_t>(sizeof start) && std::memcmp(start, kJp2Signature, sizeof start) == 0)
      strWhy = BoxesIncompleteness(fd, nSize);
    else if (nRead >= 4 && std::memcmp(start, kCodestreamStart, 4) == 0)
      strWhy = EndsWithEndMarker(fd, nSize) ? "" : "the codestream does not end with its end marker";
    else
      strWhy = nSize == 0 ? "it is empty" : "it does not begin as a JPEG 2000 file";
  }
  close(fd);
  return strWhy;
}

bool IsJpeg2000OrEcwContent(const std::string& strPath) {
  // O_NONBLOCK keeps the open from waiting on a pipe. Only a regular file is read, and anything
  // else is never handed to GDAL.
  const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  unsigned char start[12] = {};
  const bool bRegular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const ssize_t nRead = bRegular ? pread(fd, start, sizeof start, 0) : -1;
  close(fd);
  if (nRead == static_cast<ssize_t>(sizeof start) && std::memcmp(start, kJp2Signature, sizeof start) == 0)
    return true;
  if (nRead >= 4 && std::memcmp(start, kCodestreamStart, 4) == 0) return true;
  if (!bRegular) return false;
  // ECW has no driver of ours; GDAL knows it where its driver is installed.
  EnsureGdalRegistered();
  CGdalErrorTrap trap;
  // GDAL identifies by content and path; only a driver with the short name "ECW" counts.
  GDALDriverH hDriver = GDALIdentifyDriver(strPath.c_str(), nullptr);
  return hDriver != nullptr && std::string(GDALGetDriverShortName(hDriver)) == "ECW";
}

}  // namespace safe_file
