// The settings-file reader: any bytes must give a job or a refusal.
#include "FuzzSupport.h"
#include "JobSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  const std::string strPath = WriteFuzzFile("job.txt", pData, nSize);
  CLoadedSettings loaded;
  std::string strError;
  if (!CSettingsFile::Load(strPath, loaded, strError)) return 0;
  // Every accessor of a loaded job, and the grid it fills.
  (void)loaded.OriginX(), (void)loaded.OriginY(), (void)loaded.ExtentX(), (void)loaded.ExtentY(), (void)loaded.Ratio();
  CTileGrid grid;
  loaded.ApplyTilesTo(grid);
  return 0;
}
