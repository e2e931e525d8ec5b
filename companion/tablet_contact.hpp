#pragma once
// What the companion saw last from a tablet, and the line the window shows for it: the text, and when that
// text changes next as the contact ages. Pure values and functions; safe on any thread.

#include <QString>
#include <chrono>
#include <optional>

namespace quillmote {

struct TabletContact {
  enum class Kind {
    command,   // a request that opened with the key; action says which
    wrongKey,  // a request that did not open with the key
  };
  Kind kind;
  QString address;  // as the user writes it: 10.0.0.2, 2001:db8::2
  QString action;   // for command
  std::chrono::steady_clock::time_point at;
  QString tablet{};  // the name of the tablet whose key opened it (for command); empty when not known
};

// "No tablet has connected yet." without a contact; otherwise "Last command: ACTION from TABLET (ADDRESS),
// WHEN" ("from ADDRESS, WHEN" when the tablet's name is not known) or "A tablet at ADDRESS used another
// pairing key, WHEN", WHEN being "just now" under 5 s, then "N s ago", from a minute on "N min ago". An
// action or a name longer than 40 characters is cut there and ends in "…".
[[nodiscard]] QString contactLine(const std::optional<TabletContact>& contact,
                                  std::chrono::steady_clock::time_point now);

// How long until contactLine's text for this contact changes: at 5 s, then at each whole second, from a
// minute on at each whole minute; never less than 1 ms. Between two changes lies at least a second.
[[nodiscard]] std::chrono::milliseconds untilLineChanges(const TabletContact& contact,
                                                         std::chrono::steady_clock::time_point now);

}  // namespace quillmote
