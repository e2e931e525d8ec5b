#pragma once
// Where the Resolve script resource and its interpreter are; a plain value, copied freely.

#include <filesystem>

namespace quillmote {

// The default looks for resolve.py beside the running executable, then in the installed data folder, afresh
// for every scripted request.
struct ScriptLocation {
  std::filesystem::path script{};  // empty: the default look-up
  std::filesystem::path python{"/usr/bin/python3"};
};

}  // namespace quillmote
