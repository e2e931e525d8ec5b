// See tablet_contact.hpp. Ages are whole seconds and minutes rounded down, so each text holds from its own
// boundary to the next one.
#include "companion/tablet_contact.hpp"

#include <algorithm>

namespace quillmote {
namespace {

using namespace std::chrono;

constexpr auto justNow = 5s;
constexpr qsizetype longestAction = 40;

milliseconds ageOf(const TabletContact& contact, steady_clock::time_point now) {
  return std::max(milliseconds(0), duration_cast<milliseconds>(now - contact.at));
}

QString when(milliseconds age) {
  if (age < justNow) return QStringLiteral("just now");
  if (age < 1min) return QStringLiteral("%1 s ago").arg(duration_cast<seconds>(age).count());
  return QStringLiteral("%1 min ago").arg(duration_cast<minutes>(age).count());
}

// An authenticated tablet may still send a long action; the line stays one line.
QString shortened(const QString& action) {
  if (action.size() <= longestAction) return action;
  return action.left(longestAction - 1) + QChar(0x2026);
}

}  // namespace

QString contactLine(const std::optional<TabletContact>& contact, steady_clock::time_point now) {
  if (!contact) return QStringLiteral("No tablet has connected yet.");
  const QString age = when(ageOf(*contact, now));
  switch (contact->kind) {
    case TabletContact::Kind::command:
      return QStringLiteral("Last command: %1 from %2, %3")
          .arg(shortened(contact->action), contact->address, age);
    case TabletContact::Kind::wrongKey:
      return QStringLiteral("A tablet at %1 used another pairing key, %2").arg(contact->address, age);
  }
  return {};
}

milliseconds untilLineChanges(const TabletContact& contact, steady_clock::time_point now) {
  const milliseconds age = ageOf(contact, now);
  milliseconds next;
  if (age < justNow) {
    next = justNow;
  } else if (age < 1min) {
    next = duration_cast<seconds>(age) + 1s;
  } else {
    next = duration_cast<minutes>(age) + 1min;
  }
  return std::max(milliseconds(1), next - age);
}

}  // namespace quillmote
