// A folder of its own for each test, removed with everything in it when the
// test ends (also after the test took its write permission away).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class CScratchDir {
 public:
  explicit CScratchDir(const std::string& strPrefix = "test");
  ~CScratchDir();
  CScratchDir(const CScratchDir&) = delete;
  CScratchDir& operator=(const CScratchDir&) = delete;

  const std::filesystem::path& Path() const { return m_path; }
  // The path of an entry of the folder.
  std::string Path(const std::string& strName) const { return (m_path / strName).string(); }
  std::string operator/(const std::string& strName) const { return Path(strName); }
  // Names of all entries, hidden ones included, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::filesystem::path m_path;
};

}  // namespace testsupport
