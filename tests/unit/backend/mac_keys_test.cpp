// macOS key positions and flags to X keysyms and modifiers; the keysyms checked against X's own header.
#include "backend/mac_keys.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/key_poster.hpp"

namespace quillmote {
namespace {

struct KeyCase {
  std::uint16_t macCode;
  unsigned long keysym;
};

TEST(KeysymForMacKeyCode, MapsEveryShortcutKey) {
  const KeyCase cases[] = {
      {38, XK_j}, {40, XK_k}, {37, XK_l},   {126, XK_Up},  {125, XK_Down}, {34, XK_i},
      {31, XK_o}, {12, XK_q}, {101, XK_F9}, {111, XK_F12}, {11, XK_b},     {46, XK_m},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keysymForMacKeyCode(c.macCode), c.keysym) << "mac key code " << c.macCode;
  }
}

TEST(KeysymForMacKeyCode, MapsNeighbouringPositionsToTheirOwnKeys) {
  // Positions that are easy to mix up: the mac layout's letter order is not alphabetical.
  const KeyCase cases[] = {
      {0x00, XK_a},         {0x01, XK_s},      {0x0B, XK_b},      {0x2D, XK_n},
      {0x16, XK_6},         {0x17, XK_5},      {0x7A, XK_F1},     {0x78, XK_F2},
      {0x63, XK_F3},        {0x76, XK_F4},     {0x7B, XK_Left},   {0x7C, XK_Right},
      {0x33, XK_BackSpace}, {0x75, XK_Delete}, {0x24, XK_Return}, {0x31, XK_space},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keysymForMacKeyCode(c.macCode), c.keysym) << "mac key code " << c.macCode;
  }
}

// Resolve's page keys (Shift with 3, 4, 6) and the arrows that step the playhead, for a Resolve without
// external scripting.
TEST(KeysymForMacKeyCode, MapsThePageAndJogKeys) {
  const KeyCase cases[] = {
      {0x14, XK_3}, {0x15, XK_4}, {0x16, XK_6}, {0x7B, XK_Left}, {0x7C, XK_Right},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keysymForMacKeyCode(c.macCode), c.keysym) << "mac key code " << c.macCode;
  }
}

TEST(KeysymForMacKeyCode, GivesNothingForPositionsWithoutAPcKey) {
  for (const std::uint16_t code : {0x0A, 0x34, 0x3F, 0x7F, 0x80, 0xFFFF}) {
    EXPECT_FALSE(keysymForMacKeyCode(static_cast<std::uint16_t>(code))) << "mac key code " << code;
  }
}

TEST(KeysymForMacKeyCode, NoTwoPositionsShareAKey) {
  std::set<unsigned long> seen;
  for (unsigned code = 0; code <= 0xFF; ++code) {
    if (const auto keysym = keysymForMacKeyCode(static_cast<std::uint16_t>(code))) {
      EXPECT_TRUE(seen.insert(*keysym).second) << "mac key code " << code;
    }
  }
}

TEST(ModifiersForMacFlags, HoldsExactlyTheMappedModifiers) {
  struct FlagCase {
    std::uint64_t flags;
    std::uint8_t modifiers;
  };
  const FlagCase cases[] = {
      {0, 0},
      {maskShift, modShift},
      {maskCommand, modCtrl},
      {maskShift | maskCommand, modShift | modCtrl},
      {0x80000, 0},                    // Option has no counterpart in the table's keys
      {maskCommand | 0x100, modCtrl},  // device-dependent low bits add nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modifiersForMacFlags(c.flags), c.modifiers) << "flags 0x" << std::hex << c.flags;
  }
  EXPECT_EQ(chordForMacKey(11, maskCommand), (KeyChord{XK_b, modCtrl}));
  EXPECT_FALSE(chordForMacKey(0x34, 0));
}

}  // namespace
}  // namespace quillmote
