// macOS key positions to X keysyms; see mac_keys.hpp. The keysyms are X11/keysymdef.h's values (the test
// compares them with that header), written out so that this stays free of any X header.
#include "backend/mac_keys.hpp"

#include <utility>

#include "platform/key_poster.hpp"

namespace quillmote {
namespace {

// The ANSI layout's kVK_* positions (Carbon's Events.h values) and the keys that sit there.
constexpr std::pair<std::uint16_t, std::uint32_t> macKeys[] = {
    {0x00, 0x0061},  // a
    {0x01, 0x0073},  // s
    {0x02, 0x0064},  // d
    {0x03, 0x0066},  // f
    {0x04, 0x0068},  // h
    {0x05, 0x0067},  // g
    {0x06, 0x007a},  // z
    {0x07, 0x0078},  // x
    {0x08, 0x0063},  // c
    {0x09, 0x0076},  // v
    {0x0B, 0x0062},  // b
    {0x0C, 0x0071},  // q
    {0x0D, 0x0077},  // w
    {0x0E, 0x0065},  // e
    {0x0F, 0x0072},  // r
    {0x10, 0x0079},  // y
    {0x11, 0x0074},  // t
    {0x12, 0x0031},  // 1
    {0x13, 0x0032},  // 2
    {0x14, 0x0033},  // 3
    {0x15, 0x0034},  // 4
    {0x16, 0x0036},  // 6
    {0x17, 0x0035},  // 5
    {0x18, 0x003d},  // equal
    {0x19, 0x0039},  // 9
    {0x1A, 0x0037},  // 7
    {0x1B, 0x002d},  // minus
    {0x1C, 0x0038},  // 8
    {0x1D, 0x0030},  // 0
    {0x1E, 0x005d},  // bracketright
    {0x1F, 0x006f},  // o
    {0x20, 0x0075},  // u
    {0x21, 0x005b},  // bracketleft
    {0x22, 0x0069},  // i
    {0x23, 0x0070},  // p
    {0x24, 0xff0d},  // Return
    {0x25, 0x006c},  // l
    {0x26, 0x006a},  // j
    {0x27, 0x0027},  // apostrophe
    {0x28, 0x006b},  // k
    {0x29, 0x003b},  // semicolon
    {0x2A, 0x005c},  // backslash
    {0x2B, 0x002c},  // comma
    {0x2C, 0x002f},  // slash
    {0x2D, 0x006e},  // n
    {0x2E, 0x006d},  // m
    {0x2F, 0x002e},  // period
    {0x30, 0xff09},  // Tab
    {0x31, 0x0020},  // space
    {0x32, 0x0060},  // grave
    {0x33, 0xff08},  // BackSpace
    {0x35, 0xff1b},  // Escape
    {0x40, 0xffce},  // F17
    {0x41, 0xffae},  // KP_Decimal
    {0x43, 0xffaa},  // KP_Multiply
    {0x45, 0xffab},  // KP_Add
    {0x47, 0xff0b},  // Clear
    {0x4B, 0xffaf},  // KP_Divide
    {0x4C, 0xff8d},  // KP_Enter
    {0x4E, 0xffad},  // KP_Subtract
    {0x4F, 0xffcf},  // F18
    {0x50, 0xffd0},  // F19
    {0x51, 0xffbd},  // KP_Equal
    {0x52, 0xffb0},  // KP_0
    {0x53, 0xffb1},  // KP_1
    {0x54, 0xffb2},  // KP_2
    {0x55, 0xffb3},  // KP_3
    {0x56, 0xffb4},  // KP_4
    {0x57, 0xffb5},  // KP_5
    {0x58, 0xffb6},  // KP_6
    {0x59, 0xffb7},  // KP_7
    {0x5A, 0xffd1},  // F20
    {0x5B, 0xffb8},  // KP_8
    {0x5C, 0xffb9},  // KP_9
    {0x60, 0xffc2},  // F5
    {0x61, 0xffc3},  // F6
    {0x62, 0xffc4},  // F7
    {0x63, 0xffc0},  // F3
    {0x64, 0xffc5},  // F8
    {0x65, 0xffc6},  // F9
    {0x67, 0xffc8},  // F11
    {0x69, 0xffca},  // F13
    {0x6A, 0xffcd},  // F16
    {0x6B, 0xffcb},  // F14
    {0x6D, 0xffc7},  // F10
    {0x6F, 0xffc9},  // F12
    {0x71, 0xffcc},  // F15
    {0x72, 0xff63},  // Insert
    {0x73, 0xff50},  // Home
    {0x74, 0xff55},  // Page_Up
    {0x75, 0xffff},  // Delete
    {0x76, 0xffc1},  // F4
    {0x77, 0xff57},  // End
    {0x78, 0xffbf},  // F2
    {0x79, 0xff56},  // Page_Down
    {0x7A, 0xffbe},  // F1
    {0x7B, 0xff51},  // Left
    {0x7C, 0xff53},  // Right
    {0x7D, 0xff54},  // Down
    {0x7E, 0xff52},  // Up
};

}  // namespace

std::optional<std::uint32_t> keysymForMacKeyCode(std::uint16_t keyCode) {
  for (const auto& [code, keysym] : macKeys) {
    if (code == keyCode) return keysym;
  }
  return std::nullopt;
}

std::uint8_t modifiersForMacFlags(std::uint64_t flags) {
  std::uint8_t modifiers = 0;
  if ((flags & maskShift) != 0) modifiers |= modShift;
  if ((flags & maskCommand) != 0) modifiers |= modCtrl;
  return modifiers;
}

std::optional<KeyChord> chordForMacKey(std::uint16_t keyCode, std::uint64_t flags) {
  const auto keysym = keysymForMacKeyCode(keyCode);
  if (!keysym) return std::nullopt;
  return KeyChord{*keysym, modifiersForMacFlags(flags)};
}

}  // namespace quillmote
