/*
 * Loads the resource shared library at run time with dlopen, keeps its handle and its exported
 * lookup function in file-level globals, and answers typed lookups of table strings and raw data
 * through that function. The mutex guards the handle and the error text, while the function
 * pointer is atomic so Find reads it without the lock. When that pointer is null, Find loads the
 * library first, so a lookup works at any time, including after FreeResourceLibrary. A failed load
 * leaves its reason in g_error for ResourceLibraryError. FormatResString uses a table string as a
 * printf format.
 */
#include "ResourceLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "ResourceDllAbi.h"

namespace resources {
namespace {

std::mutex g_mutex;
void* g_handle = nullptr;
std::atomic<McFindResourceFn> g_find{nullptr};
std::string g_error;

// Returns nullptr when loading fails or the library has no resource of that kind and number.
const McResource* Find(ResourceKind kind, unsigned id) {
  McFindResourceFn find = g_find.load();
  if (!find) {
    if (!LoadResourceLibrary()) return nullptr;
    find = g_find.load();
  }
  return find(static_cast<int>(kind), id);
}

}  // namespace

bool LoadResourceLibrary() {
  std::lock_guard lock(g_mutex);
  // A later call after a successful load returns at once and leaves g_error untouched.
  if (g_handle) return true;
  void* handle = dlopen(kResourceLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // The first dlopen's reason stays the reported error if the fallback below fails too.
    const char* reason = dlerror();
    g_error = reason ? reason : "unknown error";
    // The run path that finds the library beside the program is lost when a
    // tool such as a sanitizer wraps dlopen; the program's own folder is
    // where that search would have looked.
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) handle = dlopen((exe.parent_path() / kResourceLibraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
  }
  auto find = reinterpret_cast<McFindResourceFn>(dlsym(handle, MC_FIND_RESOURCE_SYMBOL));
  if (!find) {
    g_error = std::string(kResourceLibraryName) + " has no resource table";
    // A library without the export is closed again, not kept loaded.
    dlclose(handle);
    return false;
  }
  // Handle and function are stored only after dlsym succeeds, so both are set or both are null.
  g_handle = handle;
  g_find.store(find);
  g_error.clear();
  return true;
}

void FreeResourceLibrary() {
  std::lock_guard lock(g_mutex);
  if (!g_handle) return;
  // Cleared before dlclose, so a later Find sees null and loads the library afresh.
  g_find.store(nullptr);
  dlclose(g_handle);
  g_handle = nullptr;
}

bool IsResourceLibraryLoaded() {
  std::lock_guard lock(g_mutex);
  return g_handle != nullptr;
}

std::string ResourceLibraryError() {
  std::lock_guard lock(g_mutex);
  return g_error;
}

std::string LoadResString(unsigned id) {
  const McResource* r = Find(ResourceKind::String, id);
  // size excludes the NUL, so the copy holds exactly the text.
  return r ? std::string(reinterpret_cast<const char*>(r->data), r->size) : std::string();
}

// The view points into the loaded library's table and stays valid only until FreeResourceLibrary.
std::string_view LoadResData(ResourceKind kind, unsigned id) {
  const McResource* r = Find(kind, id);
  return r ? std::string_view(reinterpret_cast<const char*>(r->data), r->size) : std::string_view();
}

// Formats in two passes: vsnprintf on a null buffer measures the text, then writes it into a
// buffer one byte longer for the NUL. The va_list is copied because the first pass consumes it. A
// zero or negative length gives "".
std::string FormatResString(unsigned id, ...) {
  const std::string format = LoadResString(id);
  va_list args;
  va_start(args, id);
  va_list copy;
  va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int needed = std::vsnprintf(nullptr, 0, format.c_str(), copy);
  va_end(copy);
  std::string out;
  if (needed > 0) {
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format.c_str(), args);
    out.assign(buffer.data(), static_cast<size_t>(needed));
  }
#pragma GCC diagnostic pop
  va_end(args);
  return out;
}

}  // namespace resources
