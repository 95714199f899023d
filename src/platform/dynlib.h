#pragma once
// Dynamic loading of shared libraries (dlopen, dlsym, dlclose): load by path,
// look up a loaded library by path without loading it, look up an export by
// name, release. A handle is an opaque pointer; every load must be balanced
// by one FreeLibraryHandle for the library to leave the process. Failures
// never throw: they return null/false and hand back the loader's own text
// (dlerror) so the caller can log it. Thread-safe as the dynamic loader is,
// but the error text of one thread's call is only reliable if no other
// thread uses the loader at the same moment.
#include <string>

namespace lumora {

using LibHandle = void*;

// Loads the library at `path` (or takes one more reference to it when it is
// already loaded). A path without "/" goes through the loader's search order.
// Null on failure, with the reason in `error`.
LibHandle LoadLibraryPath(const std::string& path, std::string* error = nullptr);

// The handle of a library that is already loaded from `path`, without loading
// it and without changing its load count; null when it is not loaded.
LibHandle ModuleHandleByPath(const std::string& path);

// Address of the exported symbol `name` (8-bit name); null when the library
// does not export it, with the reason in `error`.
void* ExportAddress(LibHandle handle, const std::string& name, std::string* error = nullptr);

// Drops one reference taken by LoadLibraryPath. False (with the reason) when
// the loader refuses; a null handle is refused without calling it.
bool FreeLibraryHandle(LibHandle handle, std::string* error = nullptr);

// Binds one export of the library at `path` the way a driver does: loads the
// library (one more reference, kept on success), finds it by path and looks
// the name up. On any failure the reference taken here is dropped again and
// null is returned with the reason.
void* LoadExport(const std::string& path, const std::string& name, std::string* error = nullptr);

}  // namespace lumora
