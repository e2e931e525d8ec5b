#pragma once
// What the programs and the modules they load (quillmote-desktop, quillmote-trust) agree on: each module
// exports one function under a fixed name that gives its table of factories, and every table starts with the
// version of this agreement, which the loader checks before it reads anything else. Each factory returns a
// new object owned by the caller, made without touching a library yet; it keeps its interface's threading
// rule.

#include <cstdint>

namespace quillmote {

class AccessibilityTree;
class AccessibilityTrust;
class HostName;
class KeyPoster;
class Keychain;
class ResolveApps;

// Count this up whenever a table below changes, or one of the interfaces its factories make (a method, a
// parameter, a member of a type they pass, an enum): a module left from another build is then refused with
// both versions named instead of being misread. Programs and modules of one build always agree.
inline constexpr std::uint32_t moduleAbiVersion = 5;

// The first member of every table, so that any build can read it.
struct ModuleHeader {
  std::uint32_t abiVersion;
};

// quillmote-desktop: the services on X11, AT-SPI, GIO, libsecret and Avahi.
struct DesktopModuleTable {
  ModuleHeader header;
  ResolveApps* (*makeResolveApps)();
  KeyPoster* (*makeKeyPoster)();
  AccessibilityTree* (*makeAccessibilityTree)();
  Keychain* (*makeKeychain)();
  HostName* (*makeHostName)();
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
