// The controller's states and transitions, driven through scripted listeners so that every report, also a
// late one from a listener that is no longer current, arrives exactly when the test says.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "companion_test_support.hpp"

namespace quillmote::test {
namespace {

using Strings = std::vector<std::string>;
using State = TcpListener::State;

// Drives the controller through start, ready, failure, stop and destruction, and checks the
// published values, the order of the notifications and the calls made on the listener. The
// scripted listener records those calls and passes a report to the handler the controller
// installed. Such a report takes effect only when the Qt event loop runs, so a test pumps it with
// waitUntil for an expected change, or with drainEvents before it claims that nothing changed.
// What start() and stop() do is checked straight after the call, without the loop. The
// accessibility tests wait for their answer, which another thread supplies, through the same loop.
TEST(CompanionLifecycle, ConstructionIsStoppedWithTheTrustOfThatMoment) {
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted);
    Rig rig(Rig::Listener::scripted, trusted);
    EXPECT_EQ(rig.companion().state(), stoppedText);
    EXPECT_TRUE(rig.companion().key().isEmpty());
    EXPECT_FALSE(rig.companion().running());
    EXPECT_EQ(rig.companion().keyboard(), trusted);
    EXPECT_EQ(rig.companion().listeningPort(), 0);
    EXPECT_EQ(rig.listenersMade(), 0);
    // Building the controller leaves the keyring alone; the first read belongs to start().
    EXPECT_EQ(rig.keychain.reads(), 0);
  }
}

TEST(CompanionLifecycle, StartPublishesKeyAndStartingBeforeTheListenerStartsThenReadyOnItsReport) {
  Rig rig(Rig::Listener::scripted);
  rig.companion().start();
  // The event loop has not run yet, so both notes were emitted inside start() itself, the key
  // ahead of the state text.
  EXPECT_EQ(rig.notes(), (Strings{"key", "state Starting…"}));
  ASSERT_EQ(rig.listeners().size(), 1U);
  auto listener = rig.listeners().front();
  // Both handlers are in place before the listener starts, so a report or connection that comes at
  // once already has a receiver.
  EXPECT_EQ(listener->calls(), (Strings{"state handler", "connection handler", "start"}));
  EXPECT_FALSE(rig.companion().running());

  // Drops the two notes from start(), so the next comparison holds only what the ready report
  // caused.
  rig.clearNotes();
  ASSERT_TRUE(listener->report(State::ready));
  ASSERT_TRUE(waitUntil([&] { return rig.companion().running(); }));
  EXPECT_EQ(rig.notes(), (Strings{"running", "state Ready to pair"}));

  // The same values again: nothing changes, so nothing is announced.
  rig.clearNotes();
  ASSERT_TRUE(listener->report(State::ready));
  // An absent change gives no condition to wait for. Checking at once would also pass while an
  // unwanted change was still queued, hence the fixed spell of event handling.
  drainEvents();
  EXPECT_TRUE(rig.notes().empty());
  EXPECT_EQ(rig.companion().state(), readyText);
}

TEST(CompanionLifecycle, StartWhileStartingOrReadyChangesNothing) {
  for (const bool ready : {false, true}) {
    SCOPED_TRACE(ready ? "ready" : "starting");
    Rig rig(Rig::Listener::scripted);
    rig.companion().start();
    if (ready) {
      ASSERT_TRUE(rig.listeners().front()->report(State::ready));
      ASSERT_TRUE(waitUntil([&] { return rig.companion().running(); }));
    }
    const auto key = rig.companion().key();
    const auto calls = rig.listeners().front()->calls();
    rig.clearNotes();

    rig.companion().start();
    drainEvents();
    EXPECT_TRUE(rig.notes().empty());
    EXPECT_EQ(rig.companion().key(), key);
    EXPECT_EQ(rig.listenersMade(), 1);
    // The one read comes from the first start(); the second returned without going to the keyring
    // again.
    EXPECT_EQ(rig.keychain.reads(), 1);
    EXPECT_EQ(rig.listeners().front()->calls(), calls);
  }
}

TEST(CompanionLifecycle, StopClearsBothCallbacksBeforeCancellingAndResetsRunningKeyState) {
  struct Case {
    const char* name;
    bool ready;
    // From starting, running was never true, so stop() has no change of it to announce; from ready
    // it goes from true to false and comes first.
    Strings notes;
  };
  const Case cases[] = {
      {"from starting", false, {"key", "state Stopped"}},
      {"from ready", true, {"running", "key", "state Stopped"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Rig::Listener::scripted);
    rig.companion().start();
    auto listener = rig.listeners().front();
    if (c.ready) {
      ASSERT_TRUE(listener->report(State::ready));
      ASSERT_TRUE(waitUntil([&] { return rig.companion().running(); }));
    }
    rig.clearNotes();

    rig.companion().stop();
    EXPECT_EQ(rig.notes(), c.notes);
    // With both handlers cleared ahead of cancel(), nothing that cancelling provokes can come back
    // through them. The list is compared without running the loop, so stop() made these calls
    // before it returned.
    EXPECT_EQ(listener->calls(), (Strings{"state handler", "connection handler", "start",
                                          "state handler cleared", "connection handler cleared", "cancel"}));
    EXPECT_EQ(rig.companion().state(), stoppedText);
    EXPECT_TRUE(rig.companion().key().isEmpty());
    EXPECT_FALSE(rig.companion().running());
  }
}

TEST(CompanionLifecycle, ListenerFailureStopsAndShowsTheErrorTextThenStartBeginsAgain) {
  const auto error = std::make_error_code(std::errc::network_down);
  for (const bool ready : {false, true}) {
    SCOPED_TRACE(ready ? "from ready" : "from starting");
    Rig rig(Rig::Listener::scripted);
    rig.companion().start();
    auto listener = rig.listeners().front();
    const auto key = rig.companion().key();
    if (ready) {
      ASSERT_TRUE(listener->report(State::ready));
      ASSERT_TRUE(waitUntil([&] { return rig.companion().running(); }));
    }
    rig.clearNotes();

    ASSERT_TRUE(listener->report(State::failed, error));
    // Waits for the final text. Waiting for running() to be false would end at once in the
    // starting case, where it is false already.
    ASSERT_TRUE(waitUntil([&] { return rig.companion().state().toStdString() == error.message(); }));
    // A failure passes through the stopped state first and then shows the error text, so two state
    // texts are announced, in this order.
    EXPECT_EQ(rig.statesSeen(), (Strings{"Stopped", error.message()}));
    EXPECT_TRUE(rig.companion().key().isEmpty());
    EXPECT_FALSE(rig.companion().running());
    EXPECT_EQ(listener->calls().back(), "cancel");

    rig.companion().start();
    // A failed listener is not started again: the second start() asks the factory for a new one.
    EXPECT_EQ(rig.listenersMade(), 2);
    EXPECT_EQ(rig.companion().state(), startingText);
    // The failure emptied only the published key. The same one is shown again, so a tablet that
    // was already paired can go on with it.
    EXPECT_EQ(rig.companion().key(), key);
  }
}

// A keys.conf with a fault: Start fails with its text, before the keyring is read or anything listens; once
// mended, Start goes on as usual.
TEST(CompanionLifecycle, StartWithAFaultyKeysConfFailsWithItsTextAndDoesNothingElse) {
  // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
  // array.
  char pattern[] = "/tmp/quillmote-keys-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  const std::filesystem::path keysFile = dir / "keys.conf";
  std::ofstream(keysFile) << "blade = Ctrl+K\nblade = Ctrl+B\n";
  {
    // The inner block ends the rig, and the controller with it, before the folder is removed.
    Rig rig(Rig::Listener::scripted, true, 0, {}, keysFile);
    rig.companion().start();
    EXPECT_EQ(rig.companion().phase(), Companion::Phase::failed);
    EXPECT_EQ(rig.companion().state().toStdString(),
              "keys.conf line 2: \"blade\" is set again (first on line 1)");
    EXPECT_EQ(rig.listenersMade(), 0);
    EXPECT_EQ(rig.keychain.reads(), 0);
    EXPECT_TRUE(rig.companion().key().isEmpty());
    EXPECT_FALSE(rig.companion().running());

    // Opening the file again truncates it, and the temporary stream closes at the end of this
    // statement, so the mended text is on disk when start() reads it. The same controller is used,
    // which shows that the file is read at each attempt and that a failed start can be followed by
    // another.
    std::ofstream(keysFile) << "blade = Ctrl+K\n";
    rig.companion().start();
    EXPECT_EQ(rig.listenersMade(), 1);
    EXPECT_EQ(rig.companion().state(), startingText);
  }
  std::filesystem::remove_all(dir);
}

TEST(CompanionLifecycle, ReportFromAListenerNoLongerCurrentChangesNothing) {
  struct Case {
    const char* name;
    State report;
    bool restart;      // a new start() before the old report is handled
    bool postedEarly;  // the report was posted before stop() and is handled after it
  };
  const Case cases[] = {
      {.name = "ready after stop", .report = State::ready, .restart = false, .postedEarly = false},
      {.name = "failed after stop", .report = State::failed, .restart = false, .postedEarly = false},
      {.name = "ready after a new start", .report = State::ready, .restart = true, .postedEarly = false},
      {.name = "failed after a new start", .report = State::failed, .restart = true, .postedEarly = false},
      {.name = "ready posted before stop", .report = State::ready, .restart = false, .postedEarly = true},
      {.name = "failed posted before stop, new start",
       .report = State::failed,
       .restart = true,
       .postedEarly = true},
  };
  const auto error = std::make_error_code(std::errc::connection_aborted);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Rig::Listener::scripted);
    rig.companion().start();
    auto old = rig.listeners().front();
    // What a report already under way on a runtime thread still holds once stop() cleared the callback.
    auto oldHandler = old->stateHandler();
    // A report can be late in two ways. Posted early, it waits in the event queue, because nothing
    // runs the loop before stop(). Otherwise the copied handler is called after stop(), past the
    // callback that stop() cleared.
    if (c.postedEarly) {
      ASSERT_TRUE(old->report(c.report, error));
    }
    rig.companion().stop();
    if (c.restart) rig.companion().start();
    // Read after the optional restart, so the value to keep is empty in the stopped cases and the
    // new key in the restarted ones.
    const auto key = rig.companion().key();
    if (!c.postedEarly) oldHandler(c.report, error);
    drainEvents();

    // In the restarted cases the old report must not count for the new listener: a stale ready
    // would show it as running too soon, a stale failure would stop it.
    EXPECT_EQ(rig.companion().state(), c.restart ? startingText : stoppedText);
    EXPECT_FALSE(rig.companion().running());
    EXPECT_EQ(rig.companion().key(), key);

    if (c.restart) {
      // The new listener is still heard.
      ASSERT_TRUE(rig.listeners().back()->report(State::ready));
      EXPECT_TRUE(waitUntil([&] { return rig.companion().state() == readyText; }));
    }
  }
}

TEST(CompanionLifecycle, ReportArrivingAfterTheControllerIsGoneIsDropped) {
  Rig rig(Rig::Listener::scripted);
  rig.companion().start();
  auto handler = rig.listeners().front()->stateHandler();
  handler(State::ready, {});  // posted while the controller still exists
  rig.dropCompanion();
  handler(State::failed, std::make_error_code(std::errc::network_down));  // and after it is gone
  drainEvents();
  // Nothing called stop(), so this cancel comes from destroying the controller. That it is still
  // the last call shows that neither report led to another one.
  EXPECT_EQ(rig.listeners().front()->calls().back(), "cancel");
}

TEST(CompanionAccessibility, RequestSetsKeyboardAndOpensSettingsOnlyWhenNotTrusted) {
  struct Case {
    const char* name;
    bool trustedBefore;
    bool grantedOnRequest;
    bool keyboard;
    int settingsOpened;
  };
  const Case cases[] = {
      {.name = "already trusted",
       .trustedBefore = true,
       .grantedOnRequest = false,
       .keyboard = true,
       .settingsOpened = 0},
      {.name = "granted on request",
       .trustedBefore = false,
       .grantedOnRequest = true,
       .keyboard = true,
       .settingsOpened = 0},
      {.name = "still not trusted",
       .trustedBefore = false,
       .grantedOnRequest = false,
       .keyboard = false,
       .settingsOpened = 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Rig::Listener::scripted, c.trustedBefore);
    rig.trust.setGrantOnRequest(c.grantedOnRequest);
    rig.companion().requestAccessibility();
    // Asked on the desktop thread, answered here.
    EXPECT_TRUE(waitUntil([&] {
      // Both values are awaited together, since the granted case changes only the keyboard and the
      // refused case only the count of opened settings.
      return rig.companion().keyboard() == c.keyboard &&
             rig.settings.accessibilityOpens() == c.settingsOpened;
    }));
    // When trust was there from the start, the condition above holds before any event has run.
    // This gives the answer time to arrive and would bring out an unwanted change.
    drainEvents();
    EXPECT_EQ(rig.companion().keyboard(), c.keyboard);
    EXPECT_EQ(rig.settings.accessibilityOpens(), c.settingsOpened);
    EXPECT_EQ(rig.trust.requests(), 1);
    // Only a change is announced: false to true gives one note, while true to true and false to
    // false give none.
    EXPECT_EQ(rig.notes(), c.keyboard != c.trustedBefore ? Strings{"keyboard"} : Strings{});
  }
}

// The window's re-check on activation: asked of the desktop thread, the answer published here. The trust
// check is asked on one thread only, never this one, whatever the controller is asked.
TEST(CompanionLifecycle, RecheckPublishesTheDesktopThreadsAnswerAndTrustIsAskedThereOnly) {
  Rig rig(Rig::Listener::scripted, false);
  // The fake changes behind the controller's back; keyboard() keeps the false from construction
  // until a re-check asks again.
  rig.trust.setTrusted(true);
  rig.companion().recheckAccessibility();
  EXPECT_TRUE(waitUntil([&] { return rig.companion().keyboard(); }));
  EXPECT_EQ(rig.notes(), Strings{"keyboard"});
  rig.trust.setTrusted(false);
  rig.companion().recheckAccessibility();
  EXPECT_TRUE(waitUntil([&] { return !rig.companion().keyboard(); }));
  // Adds a request to the two re-checks, so the set of threads read below covers both ways of
  // asking.
  rig.companion().requestAccessibility();
  EXPECT_TRUE(waitUntil([&] { return rig.settings.accessibilityOpens() == 1; }));
  const auto callers = rig.trust.callerThreads();
  // The set holds one thread for all the questions asked so far, and the next line rules out that
  // it is the test's own.
  EXPECT_EQ(callers.size(), 1U);
  EXPECT_EQ(callers.count(std::this_thread::get_id()), 0U);
}

}  // namespace
}  // namespace quillmote::test
