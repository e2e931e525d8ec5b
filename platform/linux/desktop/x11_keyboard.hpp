#pragma once
// The keyboard map of one X connection as XKB describes it (every keycode × group × shift level), kept up
// to date from the XKB map and state events and the core MappingNotify the connection reads, so that a
// layout switch or a setxkbmap counts from the next key. Also binds a spare keycode for a keysym that no key
// carries. Owned by its Connection; one thread.

#include <cstdint>
#include <optional>

struct _XDisplay;
struct _XkbDesc;
union _XEvent;

namespace quillmote::x11 {

class Keyboard {
 public:
  explicit Keyboard(_XDisplay* display);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Where a keysym is: its keycode, and the event state that makes a client read that keysym there (the
  // group in bits 13-14, and the level's modifiers: Shift, Level3, ...). The active group is preferred when
  // the keysym is in it; then the lowest level, then the lowest keycode. Nothing when no key carries it.
  struct Place {
    unsigned keycode;
    unsigned state;
  };
  [[nodiscard]] std::optional<Place> find(std::uint32_t keysym);

  // The core state bits for KeyModifier flags: Alt and Super as the keyboard's modifier map has them.
  [[nodiscard]] unsigned stateFor(std::uint8_t modifiers);

  // A keycode without any symbol (the highest), bound to keysym alone (one group, one level); nothing when
  // there is none left or no XKB. The change is made with the server grabbed, so no client sees it half
  // made; unbindSpare makes the key as it was, byte for byte.
  [[nodiscard]] std::optional<unsigned> bindSpare(std::uint32_t keysym);
  void unbindSpare(unsigned keycode);

  // Every event the connection reads passes here.
  void note(const _XEvent& event);

 private:
  bool ready();
  void load();

  _XDisplay* display_;
  int eventBase_ = -1;  // the XKB extension's first event; -1 without XKB
  _XkbDesc* map_ = nullptr;
  bool stale_ = true;
  unsigned activeGroup_ = 0;
  unsigned ownKey_ = 0;  // the spare keycode this connection last bound: its changes are no news
};

}  // namespace quillmote::x11
