// Loads a module by absolute path only (never through the library search path, the current folder or the
// environment).
#include "platform/linux/modules/module_loader.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "platform/program_files.hpp"

#ifndef QUILLMOTE_DESKTOP_MODULE_DIR
#error "QUILLMOTE_DESKTOP_MODULE_DIR must name the folder the modules are installed to"
#endif

namespace quillmote {

namespace module_loading {

void report(const char* lost, const char* problem) {
  std::fprintf(stderr, "quillmote: %s: %s\n", lost, problem);
}

const ModuleHeader* accept(const ModuleHeader* header, const std::filesystem::path& path, const char* lost) {
  if (header == nullptr) {
    report(lost, (path.string() + ": the module gives no table").c_str());
    return nullptr;
  }
  if (header->abiVersion != moduleAbiVersion) {
    report(lost,
           (path.string() + ": a module of another build (its version " + std::to_string(header->abiVersion) +
            ", this program's " + std::to_string(moduleAbiVersion) + ")")
               .c_str());
    return nullptr;
  }
  return header;
}

const ModuleHeader* load(const std::filesystem::path& path, const char* entry, const char* lost) {
  if (!path.is_absolute()) {
    report(lost, (path.string() + ": not an absolute path").c_str());
    return nullptr;
  }
  // RTLD_NOW: a library missing under the module fails here, once, not at some later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    report(lost, dlerror());
    return nullptr;
  }
  // Never closed: the desktop libraries start threads and register types that outlive any unload.
  void* address = dlsym(handle, entry);
  if (address == nullptr) {
    report(lost, dlerror());
    return nullptr;
  }
  return accept(reinterpret_cast<ModuleEntry>(address)(), path, lost);
}

}  // namespace module_loading

std::filesystem::path locateModule(const char* fileName) {
  const ProgramFilePlaces places{.executableDir = runningExecutableDir(),
                                 .relativeDir = QUILLMOTE_RELATIVE_DESKTOP_MODULE_DIR,
                                 .installedDir = QUILLMOTE_DESKTOP_MODULE_DIR};
  if (std::optional<std::filesystem::path> found = findProgramFile(places, fileName))
    return std::move(*found);
  return programFileCandidates(places, fileName).front();
}

}  // namespace quillmote
