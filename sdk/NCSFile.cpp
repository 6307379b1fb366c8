#include "NCSFile.h"

struct CNCSFile::Impl {};

CNCSFile::CNCSFile() : m_pImpl(std::make_unique<Impl>()) {}
CNCSFile::~CNCSFile() = default;

CNCSError CNCSFile::Open(const char*, bool, bool) { return CNCSError(NCS_FILE_OPEN_FAILED, "not implemented yet"); }
CNCSError CNCSFile::Close(bool) { return CNCSError(); }
const NCSFileViewFileInfoEx* CNCSFile::GetFileInfo() const { return nullptr; }
CNCSError CNCSFile::SetFileInfo(const NCSFileViewFileInfoEx&) { return CNCSError(NCS_INVALID_FILE_INFO, "not implemented yet"); }
CNCSError CNCSFile::SetView(uint32_t, const int32_t*, uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t) {
  return CNCSError(NCS_NOT_OPEN);
}
NCSEcwReadStatus CNCSFile::ReadLineBIL(int32_t, uint16_t, void**, uint32_t*) { return NCSECW_READ_FAILED; }
CNCSError CNCSFile::Write() { return CNCSError(NCS_NOT_OPEN); }
CNCSError CNCSFile::WriteReadLine(uint32_t, void**) { return CNCSError(); }
void CNCSFile::WriteStatus(uint32_t) {}
bool CNCSFile::WriteCancel() { return false; }
