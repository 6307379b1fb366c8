# Every third-party library the project uses, found once here.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GDAL CONFIG REQUIRED)
find_package(TIFF REQUIRED)
find_package(GTest REQUIRED)
# SHA-256 for the fingerprints of split jobs.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

pkg_check_modules(MAGICKPP REQUIRED IMPORTED_TARGET Magick++-6.Q16)
# The Part-1 tile encoder codes on OpenJPEG directly (GDAL's copy is hidden).
pkg_check_modules(OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)

# OpenJPH's pkg-config file names no folders, so the library is looked up.
find_path(OPENJPH_INCLUDE_DIR openjph/ojph_codestream.h REQUIRED)
find_library(OPENJPH_LIBRARY openjph REQUIRED)
add_library(mc_openjph INTERFACE)
target_include_directories(mc_openjph INTERFACE ${OPENJPH_INCLUDE_DIR})
target_link_libraries(mc_openjph INTERFACE ${OPENJPH_LIBRARY})

find_path(GEOTIFF_INCLUDE_DIR geotiff.h PATH_SUFFIXES geotiff REQUIRED)
find_library(GEOTIFF_LIBRARY geotiff REQUIRED)
add_library(mc_geotiff INTERFACE)
target_include_directories(mc_geotiff INTERFACE ${GEOTIFF_INCLUDE_DIR})
target_link_libraries(mc_geotiff INTERFACE ${GEOTIFF_LIBRARY} TIFF::TIFF)

option(MC_BUILD_GUI "Build the Qt desktop program" ON)
if(MC_BUILD_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets UiTools Test)
endif()
