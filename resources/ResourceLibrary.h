// Loading of the resource library "ResourceDll.dll" and lookup of its
// numbered resources. The library is found by its plain name through the
// dynamic loader's ordinary search; every program carries a run path to its
// own folder, where the build puts the library.
#pragma once

#include <string>
#include <string_view>

namespace resources {

enum class ResourceKind : int { String = 0, Dialog = 1, Icon = 2, Animation = 3 };

inline constexpr const char* kResourceLibraryName = "ResourceDll.dll";

// Loads the library once; true when it is (or already was) loaded.
bool LoadResourceLibrary();
// Releases the library; lookups afterwards load it again on demand.
void FreeResourceLibrary();
bool IsResourceLibraryLoaded();
// The loader's reason for the last failed load ("" when none).
std::string ResourceLibraryError();

// String-table text by number; "" when the number is unknown or the library
// cannot be loaded. Loads the library on first use.
std::string LoadResString(unsigned id);
// Raw bytes of a dialog layout, icon or animation; empty when missing.
std::string_view LoadResData(ResourceKind kind, unsigned id);
// printf-style formatting with a string-table text as the format.
std::string FormatResString(unsigned id, ...);

}  // namespace resources
