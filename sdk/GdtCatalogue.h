// The projection and datum catalogue: the names the program shows for
// coordinate systems, and the way back from names to a coordinate system.
// Names come from PROJ's EPSG database; the catalogue files in the
// geodetic data folder list them with their EPSG codes.
#pragma once

#include <string>

#include "NCSErrors.h"

class OGRSpatialReference;

// The catalogue names every program part agrees on.
inline constexpr const char* kRawName = "RAW";
inline constexpr const char* kGeographicName = "GEOGRAPHIC";
inline constexpr const char* kProjectionFile = "project.dat";
inline constexpr const char* kDatumFile = "datum.dat";

// A name as the catalogue lists it: the catalogue reader takes the text
// before the first comma as the name, so commas inside EPSG names become
// semicolons ("WISCRS Calumet; Fond du Lac; ..."); outer blanks are dropped.
std::string ToCatalogueName(const std::string& strName);

// Projection and datum names of an EPSG coordinate system.
CNCSError NamesFromEpsg(int nEpsgCode, std::string& strProjection, std::string& strDatum);

// The catalogue entries of an EPSG coordinate system: names and the codes
// the catalogue files list beside them (the conversion's code, 0 for a
// geographic system; the geographic system's code).
struct CEpsgNames {
  std::string strProjection;
  std::string strDatum;
  int nConversionCode = 0;
  int nDatumCode = 0;
};
CNCSError NamesAndCodesFromEpsg(int nEpsgCode, CEpsgNames& names);

// Projection and datum names of a coordinate system found in a file
// ("RAW", "RAW" for none).
void NamesFromSpatialRef(const OGRSpatialReference* pSrs, std::string& strProjection, std::string& strDatum);

// The coordinate system named by (projection, datum): "RAW" means none
// (strDefinition left empty), "GEOGRAPHIC" with a datum that geographic
// system, a projection with a datum the EPSG projected system made of the
// two, else one PROJ builds from them. nUnits is the cell size units code;
// it picks the linear unit of a system that has to be built.
// strDefinition receives "EPSG:<code>" or a WKT text.
CNCSError CrsFromNames(const std::string& strProjection, const std::string& strDatum, int nUnits,
                       std::string& strDefinition);

// Cell size units code of a coordinate system (1 metres, 2 degrees, 3 feet,
// 4 other; 4 without one).
int UnitsCodeOf(const OGRSpatialReference* pSrs);
