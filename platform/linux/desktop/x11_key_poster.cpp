// Synthetic key events addressed to Resolve's window; see x11_key_poster.hpp.
//
// A client reads a key event's keysym from its keycode and state with its own copy of the keyboard map, so
// the keycode, group and level must be where the keysym is on the current map. A keysym no key carries (a
// Latin letter on a Cyrillic-only layout) is bound to a spare keycode for the burst: that changes the map,
// and every client fetches the new map when its notice arrives, which it reads before the keys. The key is
// put back only once the target has answered a _NET_WM_PING sent after the keys, so that its fetch has seen
// the bound key; each change is made with the server grabbed, but not the whole burst, since the target's
// fetch must get through.
#include "platform/linux/desktop/x11_key_poster.hpp"

#include <X11/Xlib.h>

#include <chrono>
#include <optional>

#include "platform/linux/desktop/x11_connection.hpp"
#include "platform/linux/desktop/x11_keyboard.hpp"

namespace quillmote {
namespace {

// How long a bound spare key waits for the target's answer to the ping at most; a target that does not take
// _NET_WM_PING gets a fixed while to fetch the map instead.
constexpr std::chrono::milliseconds pingLimit{250};
constexpr std::chrono::milliseconds unansweredHold{50};

bool takesPing(x11::Connection& connection, x11::WindowId window) {
  Atom* protocols = nullptr;
  int count = 0;
  bool takes = false;
  if (XGetWMProtocols(connection.display(), window, &protocols, &count) != 0) {
    const Atom ping = connection.atom("_NET_WM_PING");
    for (int i = 0; i < count && !takes; ++i) takes = protocols[i] == ping;
  }
  if (protocols != nullptr) XFree(protocols);
  return takes;
}

// A spare keycode bound to one keysym for as long as this lives: put back on every way out, the failed ones
// included.
class SpareKey {
 public:
  // A binding the server refused is put back at once, and counts as none.
  SpareKey(x11::Connection& connection, std::uint32_t keysym) : connection_(connection) {
    connection_.refresh();  // the look-up's errors are read: from here on they are the binding's
    keycode_ = connection_.keyboard().bindSpare(keysym);
    if (keycode_ && !connection_.syncWithoutErrors()) {
      connection_.keyboard().unbindSpare(*keycode_);
      XSync(connection_.display(), False);
      keycode_.reset();
    }
  }
  ~SpareKey() {
    if (!keycode_) return;
    connection_.keyboard().unbindSpare(*keycode_);
    XSync(connection_.display(), False);  // put back before the reply says the key was sent
  }
  SpareKey(const SpareKey&) = delete;
  SpareKey& operator=(const SpareKey&) = delete;

  [[nodiscard]] std::optional<unsigned> keycode() const { return keycode_; }

  // Waits until the target has read what was sent before this (its answer to a ping), or a while.
  // mark tells this ping's answer from a late answer to an earlier one.
  void awaitTarget(x11::WindowId target, long mark) {
    Display* display = connection_.display();
    const x11::WindowId root = connection_.root();
    if (!takesPing(connection_, target)) {
      (void)connection_.awaitEvent([](const XEvent&) { return false; }, unansweredHold);
      return;
    }
    const Atom protocols = connection_.atom("WM_PROTOCOLS");
    const Atom ping = connection_.atom("_NET_WM_PING");
    // Where the answer goes: Qt sends it to the root for StructureNotify, GTK for SubstructureNotify.
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = mark;  // in the timestamp's place: the answer carries it back
    event.xclient.data.l[2] = static_cast<long>(target);
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
    (void)connection_.awaitEvent(
        [&](const XEvent& answer) {
          return answer.type == ClientMessage && answer.xclient.window == root &&
                 answer.xclient.message_type == protocols && answer.xclient.format == 32 &&
                 static_cast<Atom>(answer.xclient.data.l[0]) == ping && answer.xclient.data.l[1] == mark;
        },
        pingLimit);
    XSelectInput(display, root, NoEventMask);
  }

 private:
  x11::Connection& connection_;
  std::optional<unsigned> keycode_;
};

}  // namespace

KeyPostOutcome X11KeyPoster::post(const ResolveApp& app, KeyChord key, Deadline deadline) {
  return postRepeated(app, key, 1, deadline);
}

KeyPostOutcome X11KeyPoster::postRepeated(const ResolveApp& app, KeyChord key, unsigned presses,
                                          Deadline deadline) {
  x11::Connection* const connection = display_->get();  // forgets what was noted of a server that went
  const std::optional<x11::WindowId> inFront = display_->takeInFront(app.pid);  // never left for later
  if (key.keysym == NoSymbol || connection == nullptr) return KeyPostOutcome::couldNotCreate;
  Display* display = connection->display();
  x11::Keyboard& keyboard = connection->keyboard();
  const std::optional<x11::Keyboard::Place> place = keyboard.find(key.keysym);

  // Resolve's window just found in front is the target; else the focus when it is Resolve's (a few round
  // trips); only otherwise are all top-level windows looked through (two or three round trips each).
  x11::WindowId target = 0;
  if (inFront) {
    target = *inFront;  // just found in front by the Resolve look-up; gone meanwhile, the send fails below
  } else if (const auto focus = connection->focusWindow(); focus && connection->belongsTo(*focus, app.pid)) {
    target = *focus;
  } else {
    const auto windows = connection->windowsOf(app.pid);
    if (windows.empty()) return KeyPostOutcome::couldNotCreate;
    target = windows.back();
  }

  // A keysym on no key: a spare keycode carries it for this burst alone.
  std::optional<SpareKey> spare;
  unsigned keycode = 0;
  if (place) {
    keycode = place->keycode;
  } else {
    const std::optional<unsigned> bound = spare.emplace(*connection, key.keysym).keycode();
    if (!bound) return KeyPostOutcome::couldNotCreate;  // no spare keycode left, or no XKB
    keycode = *bound;
  }

  if (beforeSend_) beforeSend_();
  // The look-up ended on a round trip, so every error it raised (another client's window going while the tree
  // was walked) has been read: from here on, a trapped error is the send's own.
  connection->refresh();

  XEvent event{};
  XKeyEvent& press = event.xkey;
  press.display = display;
  press.window = target;
  press.root = connection->root();
  press.subwindow = None;
  press.time = CurrentTime;
  press.x = press.y = press.x_root = press.y_root = 1;
  press.same_screen = True;
  press.keycode = keycode;
  press.state = (place ? place->state : 0) | keyboard.stateFor(key.modifiers);

  // The last moment to decide: every wait for the server is behind us, and the events below are only queued
  // and flushed. A server that stood still past the deadline gets nothing once it resumes.
  if (hasPassed(deadline)) return KeyPostOutcome::tooLate;
  // Every event goes out in one flush (Xlib writes its buffer early only when it fills, some 180 presses),
  // in order on one connection, so a burst arrives whole and in order.
  for (unsigned i = 0; i < presses; ++i) {
    press.type = KeyPress;
    XSendEvent(display, target, True, KeyPressMask, &event);
    press.type = KeyRelease;
    XSendEvent(display, target, True, KeyReleaseMask, &event);
  }
  XFlush(display);
  // A BadWindow here means the window went after the look-up: the keys reached no one (or, should it go
  // during the burst, only those sent before reached a window that is gone).
  if (!connection->syncWithoutErrors()) return KeyPostOutcome::couldNotCreate;
  if (spare) spare->awaitTarget(target, ++pings_);
  return KeyPostOutcome::posted;
}

}  // namespace quillmote
