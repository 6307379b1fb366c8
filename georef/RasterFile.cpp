#include "RasterFile.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "CodestreamAssembly.h"
#include "Jp2Header.h"
#include "LibraryMessages.h"
#include "RegularFile.h"

namespace {

bool StartsWith(const uint8_t* p, size_t n, const char* szMagic, size_t nMagic) {
  return n >= nMagic && std::memcmp(p, szMagic, nMagic) == 0;
}

std::string PolicyFolder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::string();
  // Programs find it beside themselves, test programs in the bin folder
  // beside theirs.
  for (const std::filesystem::path& folder : {exe.parent_path() / "magick", exe.parent_path() / ".." / "bin" / "magick"})
    if (std::filesystem::is_regular_file(folder / "policy.xml", error)) return folder.string();
  return std::string();
}

void SetMemoryLimits() {
  using namespace MagickCore;
  const long nPages = sysconf(_SC_PHYS_PAGES);
  const long nPageSize = sysconf(_SC_PAGESIZE);
  if (nPages <= 0 || nPageSize <= 0) return;
  // Half the machine's memory for pixels in memory or mapped; the rest of a
  // large tile's pixel cache goes to disk (MAGICK_TMPDIR) instead of failing.
  const MagickSizeType nHalf = static_cast<MagickSizeType>(nPages) * static_cast<MagickSizeType>(nPageSize) / 2;
  SetMagickResourceLimit(MemoryResource, std::min<MagickSizeType>(GetMagickResourceLimit(MemoryResource), nHalf));
  SetMagickResourceLimit(MapResource, std::min<MagickSizeType>(GetMagickResourceLimit(MapResource), nHalf));
}

// The reason inside the library's "program: reason `name' @ place" text.
std::string LibraryReason(const Magick::Exception& error) {
  std::string strText = error.what();
  const size_t nColon = strText.find(": ");
  if (nColon != std::string::npos) strText.erase(0, nColon + 2);
  const size_t nName = strText.find(" `");
  if (nName != std::string::npos) strText.erase(nName);
  return strText;
}

// The image library reads every TIFF sample as unsigned, so a signed one
// would come out as a different colour. libtiff's messages about this file
// go to handlers of its own: swapping the process-wide ones would take the
// messages of tiles being decoded on other threads away from the image
// library, which judges damage by them.
int QuietTiffMessage(TIFF*, void*, const char* szModule, const char* szFormat, va_list args) {
  GeorefLibraryMessage("libtiff", szModule, szFormat, args);
  return 1;  // handled: the process-wide handlers are not called
}

bool HasSignedTiffSamples(int fd) {
  const int nCopy = ::dup(fd);
  if (nCopy < 0) return false;
  TIFFOpenOptions* pOptions = TIFFOpenOptionsAlloc();
  if (pOptions == nullptr) {
    ::close(nCopy);
    return false;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(pOptions, QuietTiffMessage, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(pOptions, QuietTiffMessage, nullptr);
  TIFF* pTiff = TIFFFdOpenExt(nCopy, "tile", "rm", pOptions);
  TIFFOpenOptionsFree(pOptions);
  if (pTiff == nullptr) {
    ::close(nCopy);
    return false;
  }
  uint16_t nFormat = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(pTiff, TIFFTAG_SAMPLEFORMAT, &nFormat);
  TIFFClose(pTiff);  // closes the copy
  return nFormat == SAMPLEFORMAT_INT;
}

// libpng allocates the length a chunk claims before it reads the chunk: a
// 234-byte file whose text chunk claimed 2 GB cost 2 GB. A chunk that claims
// more bytes than the file has left is damage, told before decoding.
std::string PngChunkProblem(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size < 0) return std::string();  // the library says why
  const uint64_t nSize = static_cast<uint64_t>(status.st_size);
  uint64_t nAt = 8;  // past the signature
  uint8_t abyHeader[8];
  while (nAt + sizeof(abyHeader) <= nSize) {
    if (::pread(fd, abyHeader, sizeof(abyHeader), static_cast<off_t>(nAt)) != static_cast<ssize_t>(sizeof(abyHeader)))
      return std::string();
    const uint32_t nLength = codestream::Be32(abyHeader);
    std::string strType(reinterpret_cast<const char*>(abyHeader + 4), 4);
    for (char& c : strType)
      if (!std::isalpha(static_cast<unsigned char>(c))) c = '?';
    if (nLength > nSize - nAt - sizeof(abyHeader))
      return "damaged image: its " + strType + " chunk claims " + std::to_string(nLength) + " bytes, but " +
             std::to_string(nSize - nAt - sizeof(abyHeader)) + " are left in the file";
    if (strType == "IEND") break;
    nAt += sizeof(abyHeader) + nLength + 4;  // and the chunk's CRC
  }
  return std::string();
}

class CTileStream {
 public:
  explicit CTileStream(int fd) : m_pFile(::fdopen(fd, "rb")) {
    if (m_pFile == nullptr) ::close(fd);
  }
  ~CTileStream() {
    if (m_pFile) std::fclose(m_pFile);
  }
  CTileStream(const CTileStream&) = delete;
  CTileStream& operator=(const CTileStream&) = delete;
  FILE* Get() const { return m_pFile; }

 private:
  FILE* m_pFile;
};

// Runs one library read of the open stream into image. The name after the
// coder's prefix is a label only: with a stream set, nothing is opened by name.
bool Decode(Magick::Image& image, FILE* pStream, const char* szFormat, bool bPing, std::string& strReason) {
  strReason.clear();
  std::rewind(pStream);
  image.imageInfo()->file = pStream;
  // Only the first image of a multi-page file is a tile; the library would
  // otherwise decode every page and drop all but the first. Not asked of
  // every coder: the PNM reader leaks a buffer per image when told.
  if (std::strcmp(szFormat, "TIFF") == 0 || std::strcmp(szFormat, "GIF") == 0) {
    image.subImage(0);
    image.subRange(1);
  }
  const std::string strSpec = std::string(szFormat) + ":tile";
  bool bOk = true;
  try {
    if (bPing)
      image.ping(strSpec);
    else
      image.read(strSpec);
  } catch (const Magick::WarningCorruptImage& warning) {
    // The decoder went on past damage (a cut-off JPEG gets grey lines): the
    // pixels are not the tile's.
    strReason = "damaged image: " + LibraryReason(warning);
    bOk = false;
  } catch (const Magick::Warning& warning) {
    // Something harmless (an unknown TIFF tag): the image stands if it came.
    strReason = LibraryReason(warning);
  } catch (const Magick::Exception& error) {
    strReason = LibraryReason(error);
    bOk = false;
  }
  image.imageInfo()->file = nullptr;
  if (bOk && (image.columns() == 0 || image.rows() == 0)) {
    strReason = strReason.empty() ? "the image has no pixels" : "the image has no pixels (" + strReason + ")";
    bOk = false;
  }
  if (bOk) strReason.clear();
  return bOk;
}

}  // namespace

void InitialiseImageLibrary(const char* szProgram) {
  static std::once_flag once;
  std::call_once(once, [szProgram] {
    const std::string strFolder = PolicyFolder();
    if (!strFolder.empty()) {
      const char* szOld = std::getenv("MAGICK_CONFIGURE_PATH");
      const std::string strPath = szOld && *szOld ? strFolder + ":" + szOld : strFolder;
      ::setenv("MAGICK_CONFIGURE_PATH", strPath.c_str(), 1);
    }
    Magick::InitializeMagick(szProgram);
    SetMemoryLimits();
  });
}

const char* RasterFormatOf(const uint8_t* p, size_t n) {
  if (StartsWith(p, n, "\x89PNG\r\n\x1a\n", 8)) return "PNG";
  if (StartsWith(p, n, "\xFF\xD8\xFF", 3)) return "JPEG";
  if (StartsWith(p, n, "II*\0", 4) || StartsWith(p, n, "MM\0*", 4) || StartsWith(p, n, "II+\0", 4) ||
      StartsWith(p, n, "MM\0+", 4))
    return "TIFF";
  if (StartsWith(p, n, "GIF87a", 6) || StartsWith(p, n, "GIF89a", 6)) return "GIF";
  if (StartsWith(p, n, "BM", 2) && n >= 14) return "BMP";
  if (n >= 3 && p[0] == 'P' && p[1] >= '1' && p[1] <= '6' && std::isspace(p[2])) return "PNM";
  if (StartsWith(p, n, "RIFF", 4) && n >= 12 && std::memcmp(p + 8, "WEBP", 4) == 0) return "WEBP";
  if (StartsWith(p, n, "\0\0\0\x0CjP  \r\n\x87\n", 12)) return "JP2";
  if (StartsWith(p, n, "\xFF\x4F\xFF\x51", 4)) return "J2K";
  if (StartsWith(p, n, "8BPS", 4)) return "PSD";
  if (StartsWith(p, n, "\x59\xA6\x6A\x95", 4)) return "SUN";
  return nullptr;
}

bool ReadRasterTile(const std::string& strPath, RasterRead what, Magick::Image& image, std::string& strReason) {
  InitialiseImageLibrary();
  strReason.clear();
  const int fd = OpenRegularFile(strPath, strReason);
  if (fd < 0) return false;
  uint8_t abyHead[16] = {};
  const ssize_t nHead = ::pread(fd, abyHead, sizeof(abyHead), 0);
  const char* szFormat = RasterFormatOf(abyHead, nHead > 0 ? static_cast<size_t>(nHead) : 0);
  if (szFormat == nullptr) {
    ::close(fd);
    strReason = "not an image format this program reads";
    return false;
  }
  if (std::strcmp(szFormat, "TIFF") == 0 && HasSignedTiffSamples(fd)) {
    ::close(fd);
    strReason = "the samples are signed numbers; only unsigned samples can be shown";
    return false;
  }
  if (std::strcmp(szFormat, "PNG") == 0) {
    strReason = PngChunkProblem(fd);
    if (!strReason.empty()) {
      ::close(fd);
      return false;
    }
  }
  if (std::strcmp(szFormat, "JP2") == 0 || std::strcmp(szFormat, "J2K") == 0) {
    Jp2CodestreamSize size;
    const bool bHeader = ReadJp2CodestreamSize(
        [fd](uint64_t nOffset, size_t nBytes, uint8_t* pBuffer) {
          return ::pread(fd, pBuffer, nBytes, static_cast<off_t>(nOffset)) == static_cast<ssize_t>(nBytes);
        },
        size, strReason);
    if (bHeader) strReason = Jp2SizeProblem(size);
    if (!strReason.empty()) {
      ::close(fd);
      return false;
    }
  }
  CTileStream stream(fd);
  if (stream.Get() == nullptr) {
    strReason = std::strerror(errno);
    return false;
  }
  // The size first, from the header alone: a tile over the limit is named
  // with its size before the library would allocate anything for it.
  if (!Decode(image, stream.Get(), szFormat, true, strReason)) return false;
  if (image.columns() > kMaxRasterTileSide || image.rows() > kMaxRasterTileSide) {
    strReason = std::to_string(image.columns()) + " x " + std::to_string(image.rows()) +
                " pixels, more than the " + std::to_string(kMaxRasterTileSide) + " x " +
                std::to_string(kMaxRasterTileSide) + " a raster tile may have";
    return false;
  }
  if (what == RasterRead::HeaderOnly) return true;
  image = Magick::Image();
  return Decode(image, stream.Get(), szFormat, false, strReason);
}
