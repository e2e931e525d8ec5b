// The key positions are macOS virtual key codes; the Linux key poster maps them to keysyms.
#include "backend/shortcuts.hpp"

#include "platform/key_poster.hpp"

namespace quillmote {

ShortcutTable makeShortcuts() {
  return {
      {"reverse", {38, 0}},          // J
      {"stop", {40, 0}},             // K
      {"play", {37, 0}},             // L
      {"previous", {126, 0}},        // Up Arrow
      {"next", {125, 0}},            // Down Arrow
      {"markIn", {34, 0}},           // I
      {"markOut", {31, 0}},          // O
      {"viewer", {12, 0}},           // Q
      {"insert", {101, 0}},          // F9
      {"append", {111, maskShift}},  // Shift-F12
      {"place", {111, 0}},           // F12
      {"blade", {11, maskCommand}},  // Command-B
      {"marker", {46, 0}},           // M
  };
}

}  // namespace quillmote
