// The controller's phase, which callers decide on, against the status text the window shows: every
// stateChanged finds the two agreeing, through each road between stopped, starting, ready and failed.

#include <gtest/gtest.h>

#include <QMetaEnum>
#include <QMetaProperty>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "companion_test_support.hpp"

namespace quillmote::test {

// Readable failures: the phase's name and the text.
void PrintTo(const Rig::Status& status, std::ostream* out) {
  *out << QMetaEnum::fromType<Companion::Phase>().valueToKey(static_cast<int>(status.phase)) << " \""
       << status.text << '"';
}

namespace {

using Phase = Companion::Phase;
using State = TcpListener::State;
using Statuses = std::vector<Rig::Status>;

// These are built during static initialisation from the inline QStrings of the support header.
// That is sound because the header's definitions come earlier in this same translation unit and so
// are initialised first.
const std::string stopped = stoppedText.toStdString();
const std::string starting = startingText.toStdString();
const std::string ready = readyText.toStdString();
const std::string keyFailure = keyFailureText.toStdString();
const auto networkDown = std::make_error_code(std::errc::network_down);
const auto inUse = std::make_error_code(std::errc::address_in_use);

// A failed ASSERT returns from this helper only, so the calling case carries on, though the test
// is already marked as failed. The newest listener is used, which is the current one after a
// restart too.
void reportReady(Rig& rig) {
  ASSERT_TRUE(rig.listeners().back()->report(State::ready));
  ASSERT_TRUE(waitUntil([&] { return rig.companion().running(); }));
}

TEST(CompanionPhase, EveryStatusTextComesWithItsPhase) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> act;
    // The whole sequence is compared, so an extra or repeated stateChanged fails a case just as a
    // missing one does.
    Statuses seen;
  };
  const Case cases[] = {
      {"start, ready, stop",
       [](Rig& rig) {
         rig.companion().start();
         reportReady(rig);
         rig.companion().stop();
       },
       {{Phase::starting, starting}, {Phase::ready, ready}, {Phase::stopped, stopped}}},
      {"listener fails once ready",
       [](Rig& rig) {
         rig.companion().start();
         reportReady(rig);
         ASSERT_TRUE(rig.listeners().back()->report(State::failed, networkDown));
         // The wait is for the failed phase itself, because the failure passes through stopped on
         // its way there.
         ASSERT_TRUE(waitUntil([&] { return rig.companion().phase() == Phase::failed; }));
       },
       {{Phase::starting, starting},
        {Phase::ready, ready},
        {Phase::stopped, stopped},
        {Phase::failed, networkDown.message()}}},
      {"unusable stored key",
       [](Rig& rig) {
         // With the keyring unlocked the key is read inside start(), so a 31-byte item fails at
         // once: no starting status comes first and no wait is needed.
         rig.keychain.setItem(Bytes(31, 0x5a));
         rig.companion().start();
       },
       {{Phase::failed, keyFailure}}},
      {"listener cannot be made",
       [](Rig& rig) {
         // This has to be set before start(), which calls the factory directly. The key is good
         // here, yet starting is not shown, because the listener could not be made.
         rig.failNextListener(inUse);
         rig.companion().start();
       },
       {{Phase::failed, inUse.message()}}},
      {"one failure after another, then a start that works",
       [](Rig& rig) {
         // The first start() fails on the key and never reaches the factory. The second reads the
         // key and uses up the one listener error, and the third finds nothing in its way. No
         // stopped status appears between the failures.
         rig.keychain.setReadFails(true);
         rig.companion().start();
         rig.keychain.setReadFails(false);
         rig.failNextListener(inUse);
         rig.companion().start();
         rig.companion().start();
       },
       {{Phase::failed, keyFailure}, {Phase::failed, inUse.message()}, {Phase::starting, starting}}},
      {"locked keyring waits, then stop",
       [](Rig& rig) {
         rig.keychain.setLocked(true);
         rig.companion().start();
         // The prompt is still unanswered, so stop() has to end the waiting by itself; both
         // statuses come without running the loop.
         rig.companion().stop();
       },
       {{Phase::starting, starting}, {Phase::stopped, stopped}}},
      {"locked keyring, prompt declined",
       [](Rig& rig) {
         rig.keychain.setLocked(true);
         rig.companion().start();
         ASSERT_TRUE(rig.keychain.answerUnlock(false));
         // The answer reaches the controller through the event loop, so the case waits until the
         // phase leaves starting.
         ASSERT_TRUE(waitUntil([&] { return rig.companion().phase() != Phase::starting; }));
       },
       {{Phase::starting, starting}, {Phase::failed, keyFailure}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Rig::Listener::scripted);
    // The rig connects its recorder after construction, so the initial status never appears in
    // statusSeen() and is read directly.
    EXPECT_EQ(rig.companion().phase(), Phase::stopped);
    EXPECT_EQ(rig.companion().state(), stoppedText);
    c.act(rig);
    EXPECT_EQ(rig.statusSeen(), c.seen);
    // Calling back() on an empty vector is undefined, so a case without expected statuses must end
    // here.
    ASSERT_FALSE(c.seen.empty());
    EXPECT_EQ(rig.companion().phase(), c.seen.back().phase);
    EXPECT_EQ(rig.companion().state().toStdString(), c.seen.back().text);
  }
}

TEST(CompanionPhase, IsAPropertyNotifiedByStateChanged) {
  Rig rig(Rig::Listener::scripted);
  const QMetaObject& meta = Companion::staticMetaObject;
  // An unknown name gives index -1, for which Qt returns an invalid property; the check below
  // catches that before the notify signal is looked up.
  const QMetaProperty phase = meta.property(meta.indexOfProperty("phase"));
  ASSERT_TRUE(phase.isValid());
  EXPECT_EQ(phase.notifySignal().name(), "stateChanged");

  rig.companion().start();
  // Reading by name goes through the meta-object and a QVariant, so this also covers the enum's
  // conversion, which a direct call to phase() would not.
  EXPECT_EQ(rig.companion().property("phase").value<Phase>(), Phase::starting);
}

}  // namespace
}  // namespace quillmote::test
