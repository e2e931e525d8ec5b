#pragma once
// What the programs and the modules they load (quillmote-desktop, quillmote-trust) agree on: each module
// exports one function under a fixed name that gives its table of factories, and every table starts with the
// version of this agreement, which the loader checks before it reads anything else. Each factory returns a
// new object owned by the caller, made without touching a library yet; it keeps its interface's threading
// rule.

#include <cstdint>

#include "quillmote/module_abi_version.hpp"

namespace quillmote {

class AccessibilityTree;
class AccessibilityTrust;
class KeyPoster;
class Keychain;
class ResolveApps;

// moduleAbiVersion, the agreement's version, is no number to count up by hand: the configure derives it from
// the text of this file, of the platform headers defining the classes declared above (the interfaces the
// factories make) and of the project headers those include (the types they pass), and writes it into the
// generated quillmote/module_abi_version.hpp (platform/linux/modules/module_abi_version.cmake). Any change
// there moves it, so a module left from another build is refused with both versions named instead of being
// misread. A class a factory makes must be declared above and defined in a platform/*.hpp, or the configure
// stops.

// The first member of every table, so that any build can read it.
struct ModuleHeader {
  std::uint32_t abiVersion;
};

// quillmote-desktop: the services on X11, AT-SPI, GIO and libsecret. The one list of what the module makes:
// its entry fills every member by name (g++ refuses a missing one, -Wmissing-field-initializers with the
// build's -Werror), and the programs' stand-in of each service names the factory it forwards to.
struct DesktopModuleTable {
  ModuleHeader header;
  ResolveApps* (*makeResolveApps)();
  KeyPoster* (*makeKeyPoster)();
  AccessibilityTree* (*makeAccessibilityTree)();
  Keychain* (*makeKeychain)();
};

// quillmote-trust: the accessibility check, on xcb and libdbus alone.
struct TrustModuleTable {
  ModuleHeader header;
  AccessibilityTrust* (*makeAccessibilityTrust)();
};

// The signature of each module's entry: the header of its table, which lives as long as the module.
using ModuleEntry = const ModuleHeader* (*)();

// The entries' names: fixed, never versioned (the version is in the table). One name per module, so that one
// module's file put where the other's belongs fails to load instead of being read as the other's table.
inline constexpr const char* desktopModuleEntry = "quillmote_desktop_module";
inline constexpr const char* trustModuleEntry = "quillmote_trust_module";

}  // namespace quillmote
