/*
 * Creates a uniquely named folder under the system temporary directory with mkdtemp, lists its
 * entry names sorted, and deletes the folder with everything in it when the object is destroyed.
 */
#include "ScratchDir.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

namespace testsupport {

CScratchDir::CScratchDir(const std::string& strPrefix) {
  std::string strTemplate = (std::filesystem::temp_directory_path() / (strPrefix + "-XXXXXX")).string();
  if (::mkdtemp(strTemplate.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
  m_path = strTemplate;
}

CScratchDir::~CScratchDir() {
  std::error_code error;
  // Owner permissions on the folder itself are restored before removal; both calls report into the
  // error code instead of throwing, so the destructor never throws.
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, error);
  std::filesystem::remove_all(m_path, error);
}

std::vector<std::string> CScratchDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testsupport
