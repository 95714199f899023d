#include "platform/dynlib.h"

#include <dlfcn.h>

namespace lumora {

namespace {

void SetError(std::string* error, const std::string& fallback) {
  const char* e = ::dlerror();
  if (error != nullptr) *error = e != nullptr ? std::string(e) : fallback;
}

}  // namespace

LibHandle LoadLibraryPath(const std::string& path, std::string* error) {
  ::dlerror();  // forget an earlier failure
  if (path.empty()) {
    if (error != nullptr) *error = "caminho de biblioteca vazio";
    return nullptr;
  }
  LibHandle h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) SetError(error, "dlopen falhou: " + path);
  return h;
}

LibHandle ModuleHandleByPath(const std::string& path) {
  if (path.empty()) return nullptr;
  ::dlerror();
  LibHandle h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (h == nullptr) return nullptr;
  // RTLD_NOLOAD still counts a reference; give it back so the lookup leaves
  // the load count as it found it. The library stays: it was loaded before.
  ::dlclose(h);
  return h;
}

void* ExportAddress(LibHandle handle, const std::string& name, std::string* error) {
  if (handle == nullptr) {
    if (error != nullptr) *error = "biblioteca não carregada";
    return nullptr;
  }
  ::dlerror();
  void* p = ::dlsym(handle, name.c_str());
  // A symbol may legitimately sit at address 0 only for odd objects; a null
  // address is useless to a caller, so it counts as missing.
  if (p == nullptr) SetError(error, "símbolo não exportado: " + name);
  return p;
}

bool FreeLibraryHandle(LibHandle handle, std::string* error) {
  if (handle == nullptr) {
    if (error != nullptr) *error = "biblioteca não carregada";
    return false;
  }
  ::dlerror();
  if (::dlclose(handle) != 0) {
    SetError(error, "dlclose falhou");
    return false;
  }
  return true;
}

void* LoadExport(const std::string& path, const std::string& name, std::string* error) {
  LibHandle loaded = LoadLibraryPath(path, error);
  if (loaded == nullptr) return nullptr;
  LibHandle module = ModuleHandleByPath(path);
  if (module == nullptr) {
    std::string ignored;
    FreeLibraryHandle(loaded, &ignored);
    if (error != nullptr) *error = "biblioteca não encontrada após a carga: " + path;
    return nullptr;
  }
  void* p = ExportAddress(module, name, error);
  if (p == nullptr) {
    std::string ignored;
    FreeLibraryHandle(loaded, &ignored);
  }
  return p;
}

}  // namespace lumora
