// Touch-ups of a written JP2 file's boxes, made in place before the file
// is put under its final name.
#pragma once

#include <string>

#include "NCSErrors.h"

// GDAL ends the text of every XML box it writes (its metadata box, the GML
// of the georeferencing) with a NUL byte, which makes the box's content not
// well-formed XML for a strict reader. The NUL becomes a line feed: the box
// keeps its length, and XML allows white space after the root element.
// The error's detail does not name the file.
CNCSError EndXmlBoxesWithNewline(const std::string& strPath);
