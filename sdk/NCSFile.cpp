/*
 * Fronts one file at a time, either read or written, by forwarding to a reader held in an optional
 * and a writer that is always present. Open picks the side: a write open goes to the writer, and a
 * read open builds the reader and drops it again if opening fails. The output's description must
 * be set before the write open and cannot change after it. Write wraps the overridable
 * WriteReadLine, WriteStatus, WriteCancel and WriteHoldLines hooks as the writer's callbacks.
 */
#include "NCSFile.h"

#include <optional>

#include "Jp2Reader.h"
#include "Jp2Writer.h"

// One CNCSFile is either a reader of an existing file or the writer of a
// new one; which one is decided by Open.
struct CNCSFile::Impl {
  // Holds a value only while a file is open for reading; the other methods test it to choose
  // between read and write mode.
  std::optional<CJp2Reader> reader;
  CJp2Writer writer;
};

CNCSFile::CNCSFile() : m_pImpl(std::make_unique<Impl>()) {}

// The argument of Close is ignored. Closing here lets the writer put a written output in place or
// discard its temporary file.
CNCSFile::~CNCSFile() { Close(true); }

CNCSError CNCSFile::Open(const char* szPath, bool bProgressive, bool bWrite) {
  if (!szPath || !*szPath) return CNCSError(NCS_INVALID_ARGUMENT, "no file name was given");
  if (bProgressive) return CNCSError(NCS_INVALID_ARGUMENT, std::string(szPath) + ": progressive opening is not supported");
  // A second Open is refused while a reader exists or the writer is open, so an open output's
  // temporary file is never left behind by reopening.
  if (m_pImpl->reader || m_pImpl->writer.IsOpen())
    return CNCSError(NCS_INVALID_ARGUMENT, std::string(szPath) + ": another file is still open; close it first");
  if (bWrite) return m_pImpl->writer.Open(szPath);

  m_pImpl->reader.emplace();
  CNCSError error = m_pImpl->reader->Open(szPath);
  // Resetting after a failed open leaves no half-opened reader for GetFileInfo or SetView to use.
  if (!error.Success()) m_pImpl->reader.reset();
  return error;
}

CNCSError CNCSFile::Close(bool) {
  m_pImpl->reader.reset();
  return m_pImpl->writer.Close();
}

const NCSFileViewFileInfoEx* CNCSFile::GetFileInfo() const {
  // The reader's description comes first; for a writer the result is null until SetFileInfo has
  // succeeded.
  if (m_pImpl->reader) return &m_pImpl->reader->GetInfo();
  return m_pImpl->writer.GetInfo();
}

CNCSError CNCSFile::SetFileInfo(const NCSFileViewFileInfoEx& info) {
  if (m_pImpl->reader) return CNCSError(NCS_INVALID_ARGUMENT, "a file is open for reading; close it before describing an output");
  if (m_pImpl->writer.IsOpen())
    return CNCSError(NCS_INVALID_ARGUMENT, "the output file is already open; its description can no longer change");
  return m_pImpl->writer.SetInfo(info);
}

void CNCSFile::SetOutputPart(uint32_t nParts, uint32_t nPart, const std::string& strJobText) {
  m_pImpl->writer.SetPart(nParts, nPart, strJobText);
}
void CNCSFile::SetJoinedFragments(const std::vector<std::string>& fragments, const std::string& strJobText) {
  m_pImpl->writer.SetJoin(fragments, strJobText);
}

void CNCSFile::SetOutputCodec(OutputCodec eCodec) { m_pImpl->writer.SetCodec(eCodec); }
void CNCSFile::ResetOutputCodec() { m_pImpl->writer.SetCodec(std::nullopt); }
void CNCSFile::SetEncoderJobs(uint32_t nJobs) { m_pImpl->writer.SetJobs(nJobs); }
uint32_t CNCSFile::GetEncoderJobs() const { return m_pImpl->writer.GetJobs(); }

CNCSError CNCSFile::SetView(uint32_t nBands, const int32_t* pBandList, uint32_t nWidth, uint32_t nHeight, int32_t nTLX,
                            int32_t nTLY, int32_t nBRX, int32_t nBRY) {
  if (!m_pImpl->reader) return CNCSError(NCS_NOT_OPEN, "no file is open for reading");
  return m_pImpl->reader->SetView(nBands, pBandList, nWidth, nHeight, nTLX, nTLY, nBRX, nBRY);
}

NCSEcwReadStatus CNCSFile::ReadLineBIL(int32_t eCellType, uint16_t nBands, void** ppOutputLine, uint32_t*) {
  // Only unsigned 8-bit cells are read; any other type fails without touching the reader. The last
  // argument is ignored.
  if (!m_pImpl->reader || eCellType != NCSCT_UINT8) return NCSECW_READ_FAILED;
  return m_pImpl->reader->ReadLine(nBands, ppOutputLine);
}

CNCSError CNCSFile::Write() {
  CLineCallbacks callbacks;
  callbacks.fnReadLine = [this](uint32_t nLine, void** ppInputArray) { return WriteReadLine(nLine, ppInputArray); };
  callbacks.fnStatus = [this](uint32_t nLine) { WriteStatus(nLine); };
  callbacks.fnCancel = [this] { return WriteCancel(); };
  callbacks.fnHoldLines = [this](uint32_t nFirstLine, uint32_t nEndLine) { return WriteHoldLines(nFirstLine, nEndLine); };
  // Each callback calls the virtual hook through this, so an override in a derived class supplies
  // the lines, progress and cancelling.
  return m_pImpl->writer.Write(callbacks);
}

// The base class has no image to give: a file written without an override
// would be empty, which is refused rather than written as black.
CNCSError CNCSFile::WriteReadLine(uint32_t nNextLine, void**) {
  return CNCSError(NCS_INVALID_ARGUMENT, "no line source: line " + std::to_string(nNextLine) + " was not produced");
}
void CNCSFile::WriteStatus(uint32_t) {}
std::shared_ptr<const CHeldLines> CNCSFile::WriteHoldLines(uint32_t, uint32_t) { return nullptr; }
// By default the write never cancels; with no held lines and no progress report, a derived class
// overrides these as needed.
bool CNCSFile::WriteCancel() { return false; }
