// Entry point of the resource library.
#include "ResourceDllAbi.h"

// Both tables must end with an END entry, since FindIn scans until it.
extern const McResource g_stringTable[];
extern const McResource g_embeddedResources[];

namespace {
// Returns the first entry matching both kind and id, so a later duplicate is never found, or
// nullptr once END is reached.
const McResource* FindIn(const McResource* table, int kind, unsigned id) {
  for (const McResource* r = table; r->kind != McResourceKind::END; ++r)
    if (static_cast<int>(r->kind) == kind && r->id == id) return r;
  return nullptr;
}
}  // namespace

// String lookups search only the string table; every other kind searches the embedded table.
extern "C" __attribute__((visibility("default"))) const McResource* McFindResource(int kind, unsigned id) {
  if (kind == static_cast<int>(McResourceKind::STRING)) return FindIn(g_stringTable, kind, id);
  return FindIn(g_embeddedResources, kind, id);
}
