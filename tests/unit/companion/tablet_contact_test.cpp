// The contact line's texts as a contact ages, and when each text gives way to the next.
#include "companion/tablet_contact.hpp"

#include <gtest/gtest.h>

namespace quillmote {
namespace {

using namespace std::chrono_literals;

// Checks the wording of a contact's line and the time until that wording changes. All instants are
// offsets from one fixed point of the steady clock and are handed to contactLine() and
// untilLineChanges(), so no test sleeps. The first test varies the contact, the second only its
// age, and ties the two functions together at each step.
const auto at = std::chrono::steady_clock::time_point{} + 1h;

// With an empty tablet name the line gives the address alone; with a name, the address follows it
// in brackets.
TabletContact command(const char* action = "play", const char* tablet = "") {
  return {TabletContact::Kind::command, QStringLiteral("10.0.0.2"), QString::fromUtf8(action), at,
          QString::fromUtf8(tablet)};
}

TEST(TabletContactLine, NamesWhatCameAndFromWhere) {
  const std::string x39(39, 'x');
  const std::string x40(40, 'x');
  const std::string x100(100, 'x');
  // 40 characters of two UTF-16 units each, then as many again.
  std::string bears;
  // Each turn adds one character of four UTF-8 bytes. Forty of them are 80 UTF-16 units, so a
  // limit counted in units would wrongly cut this name.
  for (int i = 0; i < 40; ++i) bears += "\xF0\x9F\x90\xBB";
  struct Case {
    const char* what;
    std::optional<TabletContact> contact;
    std::chrono::steady_clock::time_point now;
    QString line;
  };
  // The limit is 40 characters with the ellipsis included: 100 become 39 and the ellipsis, while
  // exactly 40 stay whole. For the doubled bears, 39 characters are 78 units, hence left(78).
  const Case cases[] = {
      {"none", std::nullopt, at, "No tablet has connected yet."},
      {"a command", command(), at, "Last command: play from 10.0.0.2, just now"},
      {"a named tablet's command", command("play", "Studio iPad"), at,
       "Last command: play from Studio iPad (10.0.0.2), just now"},
      {"another key", TabletContact{TabletContact::Kind::wrongKey, QStringLiteral("2001:db8::2"), {}, at, {}},
       at + 12s, "A tablet at 2001:db8::2 used another pairing key, 12 s ago"},
      {"placeholders stay as they are", command("%2%1", "%4 %3"), at,
       "Last command: %2%1 from %4 %3 (10.0.0.2), just now"},
      {"a contact stamped after now (another clock) counts as no age", command(), at - 3s,
       "Last command: play from 10.0.0.2, just now"},
      {"a long action cut", command(x100.c_str()), at,
       "Last command: " + QString::fromStdString(x39) + QChar(0x2026) + " from 10.0.0.2, just now"},
      {"an action of 40 whole", command(x40.c_str()), at,
       "Last command: " + QString::fromStdString(x40) + " from 10.0.0.2, just now"},
      {"a long name cut", command("play", x100.c_str()), at,
       "Last command: play from " + QString::fromStdString(x39) + QChar(0x2026) + " (10.0.0.2), just now"},
      {"a name of 40 characters beyond the BMP whole", command("play", bears.c_str()), at,
       "Last command: play from " + QString::fromStdString(bears) + " (10.0.0.2), just now"},
      {"a cut after whole characters", command((bears + bears).c_str()), at,
       "Last command: " + QString::fromStdString(bears).left(78) + QChar(0x2026) +
           " from 10.0.0.2, just now"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contactLine(c.contact, c.now), c.line) << c.what;
  }
}

TEST(TabletContactLine, AgesAndSaysWhenItChangesNext) {
  struct Step {
    std::chrono::milliseconds age;
    const char* when;
    std::chrono::milliseconds untilChange;
  };
  // Below 5 s the text stands still, then it counts whole seconds, then whole minutes, rounded
  // down. At 5400 ms the next change is at 6000, so 600 ms remain; at 119500 ms it is at 120000,
  // so 500 remain. Minutes do not turn into hours.
  const Step steps[] = {
      {0ms, "just now", 5000ms},      {4999ms, "just now", 1ms},     {5000ms, "5 s ago", 1000ms},
      {5400ms, "5 s ago", 600ms},     {59999ms, "59 s ago", 1ms},    {60000ms, "1 min ago", 60000ms},
      {119500ms, "1 min ago", 500ms}, {3599s, "59 min ago", 1000ms}, {7200s, "120 min ago", 60000ms},
  };
  for (const Step& step : steps) {
    const auto now = at + step.age;
    EXPECT_EQ(contactLine(command(), now), QStringLiteral("Last command: play from 10.0.0.2, ") + step.when)
        << step.age.count() << " ms";
    EXPECT_EQ(untilLineChanges(command(), now), step.untilChange) << step.age.count() << " ms";
    // The text holds until then and changes right there.
    const auto before = now + step.untilChange - 1ms;
    // With 1 ms left, before equals now and the comparison would prove nothing.
    if (step.untilChange > 1ms) {
      EXPECT_EQ(contactLine(command(), before), contactLine(command(), now)) << step.age.count() << " ms";
    }
    // With the check above, this pins the change to the exact millisecond: a timer set from
    // untilLineChanges() fires neither early nor late.
    EXPECT_NE(contactLine(command(), now + step.untilChange), contactLine(command(), now))
        << step.age.count() << " ms";
  }
}

}  // namespace
}  // namespace quillmote
