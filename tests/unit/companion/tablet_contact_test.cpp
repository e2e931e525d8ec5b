// The contact line's texts as a contact ages, and when each text gives way to the next.
#include "companion/tablet_contact.hpp"

#include <gtest/gtest.h>

namespace quillmote {
namespace {

using namespace std::chrono_literals;

const auto at = std::chrono::steady_clock::time_point{} + 1h;

TabletContact command(const char* action = "play") {
  return {TabletContact::Kind::command, QStringLiteral("10.0.0.2"), QString::fromUtf8(action), at};
}

TEST(TabletContactLine, NamesWhatCameAndFromWhere) {
  EXPECT_EQ(contactLine(std::nullopt, at), "No tablet has connected yet.");
  EXPECT_EQ(contactLine(command(), at), "Last command: play from 10.0.0.2, just now");
  const TabletContact refused{TabletContact::Kind::wrongKey, QStringLiteral("2001:db8::2"), {}, at};
  EXPECT_EQ(contactLine(refused, at + 12s), "A tablet at 2001:db8::2 used another pairing key, 12 s ago");
  // Placeholders in what the tablet sent stay as they are.
  EXPECT_EQ(contactLine(command("%2%1"), at), "Last command: %2%1 from 10.0.0.2, just now");
  // A contact stamped after now (another clock) counts as no age.
  EXPECT_EQ(contactLine(command(), at - 3s), "Last command: play from 10.0.0.2, just now");
  const QString longAction(100, QChar('x'));
  EXPECT_EQ(contactLine(command(longAction.toUtf8().constData()), at),
            "Last command: " + QString(39, QChar('x')) + QChar(0x2026) + " from 10.0.0.2, just now");
}

TEST(TabletContactLine, AgesAndSaysWhenItChangesNext) {
  struct Step {
    std::chrono::milliseconds age;
    const char* when;
    std::chrono::milliseconds untilChange;
  };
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
    if (step.untilChange > 1ms) {
      EXPECT_EQ(contactLine(command(), before), contactLine(command(), now)) << step.age.count() << " ms";
    }
    EXPECT_NE(contactLine(command(), now + step.untilChange), contactLine(command(), now))
        << step.age.count() << " ms";
  }
}

}  // namespace
}  // namespace quillmote
