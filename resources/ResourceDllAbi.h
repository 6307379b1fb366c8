// The binary interface between the resource library and its loader: one
// exported lookup by kind and number. Both sides include this header.
#pragma once

enum class McResourceKind : int { END = -1, STRING = 0, DIALOG = 1, ICON = 2, ANIMATION = 3 };

struct McResource {
  McResourceKind kind;
  unsigned id;
  const unsigned char* data;  // strings are NUL-terminated; other data also has a NUL after size bytes
  unsigned long size;
};

// Exported by ResourceDll.dll: the resource of that kind and number, or null.
extern "C" typedef const McResource* (*McFindResourceFn)(int kind, unsigned id);
#define MC_FIND_RESOURCE_SYMBOL "McFindResource"
