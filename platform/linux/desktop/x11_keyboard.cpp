// XKB look-ups and the spare keycode; see x11_keyboard.hpp. The map is fetched once and again only after an
// event said it changed (a setxkbmap, xmodmap, a new keyboard); the active group comes with XKB's state
// events, so a layout switch costs no round trip either.
#include "platform/linux/desktop/x11_keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XKBstr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <bit>
#include <initializer_list>

#include "platform/key_chord.hpp"

namespace quillmote::x11 {
namespace {

constexpr unsigned groupShift = 13;  // the event state's group bits, 13 and 14

// The group a key with groups groups reads in effective group group, by its own out-of-range rule.
unsigned groupOnKey(XkbDescPtr map, unsigned keycode, unsigned group) {
  const unsigned groups = XkbKeyNumGroups(map, keycode);
  if (group < groups) return group;
  const unsigned char info = XkbKeyGroupInfo(map, keycode);
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange:
      return groups - 1;
    case XkbRedirectIntoRange: {
      const unsigned target = XkbOutOfRangeGroupNumber(info);
      return target < groups ? target : 0;
    }
    default:
      return group % groups;
  }
}

// The fewest modifiers that select level in the key type (Lock last: Caps Lock may be mapped otherwise);
// nothing when no entry reaches it.
std::optional<unsigned> levelModifiers(const XkbKeyTypeRec& type, unsigned level) {
  if (level == 0) return 0U;
  std::optional<unsigned> best;
  auto cost = [](unsigned mods) { return std::popcount(mods) * 2 + ((mods & LockMask) != 0 ? 1 : 0); };
  for (unsigned i = 0; i < type.map_count; ++i) {
    const XkbKTMapEntryRec& entry = type.map[i];
    if (entry.active == 0 || entry.level != level) continue;
    const unsigned mods = entry.mods.mask;
    if (!best || cost(mods) < cost(*best)) best = mods;
  }
  return best;
}

struct Found {
  unsigned level;
  unsigned keycode;
  unsigned mods;
};

// The lowest level, then the lowest keycode, at which keysym sits when the key is read in group (the
// effective group when onKey, else the key's own group number).
std::optional<Found> findIn(XkbDescPtr map, std::uint32_t keysym, unsigned group, bool onKey) {
  std::optional<Found> best;
  for (unsigned keycode = map->min_key_code; keycode <= map->max_key_code; ++keycode) {
    const unsigned groups = XkbKeyNumGroups(map, keycode);
    if (groups == 0 || (!onKey && group >= groups)) continue;
    const unsigned read = onKey ? groupOnKey(map, keycode, group) : group;
    const XkbKeyTypeRec& type = *XkbKeyKeyType(map, keycode, read);
    const unsigned levels = std::min<unsigned>(type.num_levels, XkbKeyGroupWidth(map, keycode, read));
    for (unsigned level = 0; level < levels && (!best || level < best->level); ++level) {
      if (XkbKeySymEntry(map, keycode, level, read) != keysym) continue;
      if (const auto mods = levelModifiers(type, level)) best = Found{level, keycode, *mods};
      break;
    }
  }
  return best;
}

}  // namespace

Keyboard::Keyboard(Display* display) : display_(display) {
  int opcode = 0;
  int errorBase = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (XkbQueryExtension(display_, &opcode, &eventBase_, &errorBase, &major, &minor) == 0) {
    eventBase_ = -1;
    return;
  }
  constexpr unsigned long mapEvents = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
  XkbSelectEvents(display_, XkbUseCoreKbd, mapEvents, mapEvents);
  XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
}

Keyboard::~Keyboard() {
  if (map_ != nullptr) XkbFreeKeyboard(map_, 0, True);
}

bool Keyboard::ready() {
  if (eventBase_ < 0) return false;
  if (stale_) load();
  return map_ != nullptr;
}

void Keyboard::load() {
  if (map_ != nullptr) XkbFreeKeyboard(map_, 0, True);
  map_ = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
  XkbStateRec state{};
  if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) activeGroup_ = state.group;
  stale_ = false;
}

std::optional<Keyboard::Place> Keyboard::find(std::uint32_t keysym) {
  if (!ready()) {
    // Without XKB: the core map's first key, in the first group.
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (code == 0) return std::nullopt;
    return Place{code, 0};
  }
  // A group locked under an earlier layout with more groups may outlive it in the server's state; keys then
  // read it wrapped into the groups there are, and so does a real key press.
  unsigned groups = 1;
  for (unsigned keycode = map_->min_key_code; keycode <= map_->max_key_code; ++keycode) {
    groups = std::max<unsigned>(groups, XkbKeyNumGroups(map_, keycode));
  }
  const unsigned active = activeGroup_ % groups;
  if (const auto found = findIn(map_, keysym, active, true)) {
    return Place{found->keycode, found->mods | (active << groupShift)};
  }
  for (unsigned group = 0; group < XkbNumKbdGroups; ++group) {
    if (const auto found = findIn(map_, keysym, group, false)) {
      return Place{found->keycode, found->mods | (group << groupShift)};
    }
  }
  return std::nullopt;
}

unsigned Keyboard::stateFor(std::uint8_t modifiers) {
  auto modifierOf = [&](std::initializer_list<KeySym> keysyms, unsigned fallback) {
    if (!ready()) return fallback;
    for (const KeySym keysym : keysyms) {
      const auto found = findIn(map_, static_cast<std::uint32_t>(keysym), 0, true);
      if (found && map_->map->modmap[found->keycode] != 0) return unsigned{map_->map->modmap[found->keycode]};
    }
    return fallback;
  };
  unsigned state = 0;
  if ((modifiers & modShift) != 0) state |= ShiftMask;
  if ((modifiers & modCtrl) != 0) state |= ControlMask;
  if ((modifiers & modAlt) != 0) state |= modifierOf({XK_Alt_L, XK_Alt_R, XK_Meta_L}, Mod1Mask);
  if ((modifiers & modSuper) != 0) state |= modifierOf({XK_Super_L, XK_Super_R}, Mod4Mask);
  return state;
}

std::optional<unsigned> Keyboard::bindSpare(std::uint32_t keysym) {
  if (!ready()) return std::nullopt;
  unsigned spare = 0;
  for (unsigned keycode = map_->max_key_code; keycode >= map_->min_key_code && spare == 0; --keycode) {
    if (XkbKeyNumGroups(map_, keycode) == 0 && map_->map->modmap[keycode] == 0) spare = keycode;
  }
  if (spare == 0) return std::nullopt;
  XkbMapChangesRec changes{};
  int oneLevel[XkbNumKbdGroups] = {XkbOneLevelIndex};
  if (XkbChangeTypesOfKey(map_, static_cast<int>(spare), 1, XkbGroup1Mask, oneLevel, &changes) != Success) {
    return std::nullopt;
  }
  KeySym* symbols = XkbResizeKeySyms(map_, static_cast<int>(spare), 1);
  if (symbols == nullptr) {
    unbindSpare(spare);
    return std::nullopt;
  }
  symbols[0] = keysym;
  changes.changed |= XkbKeySymsMask;
  changes.first_key_sym = static_cast<KeyCode>(spare);
  changes.num_key_syms = 1;
  ownKey_ = spare;
  XGrabServer(display_);
  XkbChangeMap(display_, map_, &changes);
  XUngrabServer(display_);
  return spare;
}

void Keyboard::unbindSpare(unsigned keycode) {
  XkbMapChangesRec changes{};
  XkbChangeTypesOfKey(map_, static_cast<int>(keycode), 0, XkbGroup1Mask, nullptr, &changes);
  // Put back through the core protocol: a key of no symbols is what it was. Measured on Debian 13's X server
  // with a Qt 6.8 client following the map: an XKB SetMap that gave the key no group left its symbols in
  // place (the next look-up found the spare still bound, and the keymap differed); the core request puts it
  // back on both releases.
  KeySym none = NoSymbol;
  XGrabServer(display_);
  XChangeKeyboardMapping(display_, static_cast<int>(keycode), 1, &none, 1);
  XUngrabServer(display_);
}

void Keyboard::note(const XEvent& event) {
  auto onlyOwnKey = [&](unsigned first, unsigned count) {
    return count == 0 || (ownKey_ != 0 && first == ownKey_ && count == 1);
  };
  if (event.type == MappingNotify) {
    if (event.xmapping.request != MappingKeyboard ||
        !onlyOwnKey(static_cast<unsigned>(event.xmapping.first_keycode),
                    static_cast<unsigned>(event.xmapping.count))) {
      stale_ = true;
    }
    return;
  }
  if (eventBase_ < 0 || event.type != eventBase_) return;
  const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
  switch (xkb.any.xkb_type) {
    case XkbStateNotify:
      activeGroup_ = static_cast<unsigned>(xkb.state.group);
      return;
    case XkbMapNotify: {
      const XkbMapNotifyEvent& map = xkb.map;
      // The spare key bound and put back by this connection changes no key anybody has.
      const bool own =
          (map.changed & ~(XkbKeySymsMask | XkbKeyActionsMask | XkbKeyBehaviorsMask |
                           XkbExplicitComponentsMask | XkbModifierMapMask | XkbVirtualModMapMask)) == 0 &&
          onlyOwnKey(map.first_key_sym, map.num_key_syms) &&
          onlyOwnKey(map.first_key_act, map.num_key_acts) &&
          onlyOwnKey(map.first_key_behavior, map.num_key_behaviors) &&
          onlyOwnKey(map.first_key_explicit, map.num_key_explicit) &&
          onlyOwnKey(map.first_modmap_key, map.num_modmap_keys) &&
          onlyOwnKey(map.first_vmodmap_key, map.num_vmodmap_keys);
      if (!own) stale_ = true;
      return;
    }
    case XkbNewKeyboardNotify:
      stale_ = true;
      return;
    default:
      return;
  }
}

}  // namespace quillmote::x11
