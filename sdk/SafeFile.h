// Replacing files without losing them: a new file is written under a
// temporary name beside its target and renamed over it only once it is on
// disk and complete. Temporary names carry our process id, so that files of
// a process that died can be told from those of one still writing, and every
// temporary file is known to a signal handler that can remove it.
#pragma once

#include <functional>
#include <string>

namespace safe_file {

// The file that strPath finally names: symbolic links are followed (a
// relative link from its own folder), a dangling link gives the file it
// would create. strPath itself when it is no link.
std::string FinalTarget(const std::string& strPath);

// Creates an empty hidden temporary file beside strTarget (which should be
// a FinalTarget), with the permission bits of an existing target, and
// registers it for RemoveTemporariesNow. First removes temporaries that
// dead processes left in that folder. "" with strError when none can be made.
std::string CreateTemporaryBeside(const std::string& strTarget, std::string& strError);

// Says why a written file is not complete, or "" when it is.
using Completeness = std::function<std::string(const std::string& strPath)>;

// Puts a finished temporary file in place: flushes it to disk, asks check
// (when given) whether it is complete, renames it over strTarget and flushes
// the folder. On any failure the temporary file is removed and strTarget is
// left as it was; strError then says why, "No space left on device" where
// that is the cause.
bool CommitTemporary(const std::string& strTemporary, const std::string& strTarget, const Completeness& check,
                     std::string& strError);

// Removes a temporary file that is not to be put in place.
void DiscardTemporary(const std::string& strTemporary);

// Why a file in this folder cannot grow: the text of ENOSPC when its disk is
// full, of EFBIG when the process's file size limit is reached; "" when
// neither is the case.
std::string SpaceProblem(const std::string& strPath, unsigned long long nFileBytes);

// Removes the temporaries of ours in strFolder whose process has gone.
void RemoveStaleTemporaries(const std::string& strFolder);

// Files of this process in strFolder whose names begin with szPrefix are
// spill files of a library (the image library's pixel cache): while they
// are open, RemoveTemporariesNow removes them too.
void SetSpillFiles(const std::string& strFolder, const char* szPrefix);

// A spill file is in none of the process's descriptors for a moment at
// each end of its life: the library creates it before the descriptor is
// installed, and closes it before removing it. A run ended in such a moment
// would leave the file behind. Code that makes or lets go of library images
// (on any thread) holds a CSpillWork meanwhile: RemoveTemporariesNow first
// waits, for at most kSpillWorkWaitMs, until no other thread holds one, and
// a thread that would begin one after that waits for the process to end.
class CSpillWork {
 public:
  CSpillWork();
  ~CSpillWork();
  CSpillWork(const CSpillWork&) = delete;
  CSpillWork& operator=(const CSpillWork&) = delete;

 private:
  int m_nSlot = -1;
};
inline constexpr int kSpillWorkWaitMs = 3000;

// For a signal handler that is about to end the process: removes every
// registered temporary file and the open spill files, once the spill work
// of other threads is done (see CSpillWork). Async-signal-safe.
void RemoveTemporariesNow();

// Standard input, output or error closed by whoever started us would be
// reused by the next file opened, and writes meant for the terminal would
// land in it: each closed one is opened on /dev/null. Call first in main.
void ReopenClosedStandardStreams();

// Why a file is not a complete JPEG 2000 file (a JP2 file whose box
// lengths add up to the file size and whose codestream ends with its end
// marker, or a bare codestream ending so), or "" when it is.
std::string Jpeg2000Incompleteness(const std::string& strPath);

// True when the file's first bytes are those of a JP2 file or a JPEG 2000
// codestream, or GDAL identifies it as ECW.
bool IsJpeg2000OrEcwContent(const std::string& strPath);

}  // namespace safe_file
