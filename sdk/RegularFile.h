// Input files that must be regular files. Opening a named pipe waits for a
// writer that may never come, and a device can stream without end, so
// readers look at what a path names before they open it.
#pragma once

#include <string>

// "" when strPath names a regular file (through symbolic links); otherwise
// why it cannot be read as one: "not a regular file (a named pipe)", "is a
// folder", or the system's reason ("No such file or directory").
std::string NotRegularFileReason(const std::string& strPath);

// Opens strPath read-only without waiting on a pipe or a device. The
// descriptor (close-on-exec, blocking reads) of a regular file, or -1 with
// strReason set as above.
int OpenRegularFile(const std::string& strPath, std::string& strReason);
