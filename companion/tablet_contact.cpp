// See tablet_contact.hpp. Ages are whole seconds and minutes rounded down, so each text holds from its own
// boundary to the next one.
#include "companion/tablet_contact.hpp"

#include <algorithm>

namespace quillmote {
namespace {

using namespace std::chrono;

constexpr auto justNow = 5s;
constexpr qsizetype longestText = 40;

milliseconds ageOf(const TabletContact& contact, steady_clock::time_point now) {
  return std::max(milliseconds(0), duration_cast<milliseconds>(now - contact.at));
}

QString when(milliseconds age) {
  if (age < justNow) return QStringLiteral("just now");
  if (age < 1min) return QStringLiteral("%1 s ago").arg(duration_cast<seconds>(age).count());
  return QStringLiteral("%1 min ago").arg(duration_cast<minutes>(age).count());
}

// The length of the code point at i: 2 for a surrogate pair, else 1.
qsizetype codePointLength(const QString& text, qsizetype i) {
  return text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
}

// An authenticated tablet may still send a long action, and a name may be long; the line stays one line.
// Counted in characters (code points), so that a cut never splits a surrogate pair.
QString shortened(const QString& text) {
  qsizetype cut = 0;  // where the first longestText - 1 characters end
  qsizetype characters = 0;
  for (qsizetype i = 0; i < text.size(); i += codePointLength(text, i)) {
    if (++characters == longestText) cut = i;
  }
  if (characters <= longestText) return text;
  return text.left(cut) + QChar(0x2026);
}

}  // namespace

QString contactLine(const std::optional<TabletContact>& contact, steady_clock::time_point now) {
  if (!contact) return QStringLiteral("No tablet has connected yet.");
  const QString age = when(ageOf(*contact, now));
  switch (contact->kind) {
    case TabletContact::Kind::command:
      if (!contact->tablet.isEmpty()) {
        return QStringLiteral("Last command: %1 from %2 (%3), %4")
            .arg(shortened(contact->action), shortened(contact->tablet), contact->address, age);
      }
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
