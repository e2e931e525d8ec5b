// Loads quillmote-desktop by absolute path only (never through the library search path, the current folder or
// the environment) and makes its services once.
#include "platform/linux/desktop_module.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

#ifndef QUILLMOTE_DESKTOP_MODULE_DIR
#error "QUILLMOTE_DESKTOP_MODULE_DIR must name the folder the desktop module is installed to"
#endif

namespace quillmote {
namespace {

constexpr const char* moduleFile = "quillmote-desktop.so";

bool isFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

void report(const char* problem) {
  std::fprintf(stderr, "quillmote: desktop services unavailable (keys, menus, keyring, host name): %s\n",
               problem);
}

DesktopServices* load(const std::filesystem::path& path) {
  if (!path.is_absolute()) {
    report((path.string() + ": not an absolute path").c_str());
    return nullptr;
  }
  // RTLD_NOW: a library missing under the module fails here, once, not at some later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    report(dlerror());
    return nullptr;
  }
  // Never closed: the desktop libraries start threads and register types that outlive any unload.
  auto make = reinterpret_cast<MakeDesktopServices>(dlsym(handle, makeDesktopServicesSymbol));
  if (make == nullptr) {
    report(dlerror());
    return nullptr;
  }
  try {
    return make();
  } catch (const std::exception& error) {
    report(error.what());
    return nullptr;
  }
}

}  // namespace

DesktopModule::DesktopModule(std::filesystem::path path) : path_(std::move(path)) {}

DesktopModule::~DesktopModule() = default;

DesktopServices* DesktopModule::services() {
  std::call_once(loaded_, [this] { services_.reset(load(path_)); });
  return services_.get();
}

std::filesystem::path locateDesktopModule() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path installed = std::filesystem::path(QUILLMOTE_DESKTOP_MODULE_DIR) / moduleFile;
  if (ec || !self.is_absolute()) return installed;
  const std::filesystem::path beside = self.parent_path() / moduleFile;
  const std::filesystem::path prefix =
      self.parent_path().parent_path() / QUILLMOTE_RELATIVE_DESKTOP_MODULE_DIR / moduleFile;
  for (const auto& candidate : {beside, prefix, installed}) {
    if (isFile(candidate)) return candidate;
  }
  return beside;
}

}  // namespace quillmote
