// The controller's contact line on the real listener: what a tablet's request came to, read on the GUI
// thread, aged by the rig's clock through the controller's own timer, and the timer idle while there is
// nothing to age or nobody to show it to.
#include <gtest/gtest.h>

#include <QTimer>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "companion_test_support.hpp"
#include "net/request_client.hpp"
#include "wire/pairing_code.hpp"

namespace quillmote::test {
namespace {

using namespace std::chrono_literals;

struct Contacted {
  std::string address;
  bool wrongKey;
  std::thread::id thread;
};

class CompanionContact : public ::testing::Test {
 protected:
  void SetUp() override {
    QObject::connect(&rig.companion(), &Companion::tabletContacted,
                     [this](const QString& address, bool wrong) {
                       contacted.push_back({address.toStdString(), wrong, std::this_thread::get_id()});
                     });
    rig.companion().start();
    ASSERT_TRUE(waitUntil([&] { return rig.companion().running(); }))
        << rig.companion().state().toStdString();
  }

  // One request with this key; waits for the exchange to end however it ends.
  void send(const PairingKey& key, std::string action = "play") {
    auto done = asio::co_spawn(
        client.executor(),
        net::sendRequest("127.0.0.1", key, DeckRequest{std::move(action)}, rig.companion().listeningPort()),
        asio::use_future);
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  }
  PairingKey companionKey() {
    return keyFromText(rig.companion().key().toStdString()).value_or(PairingKey{});
  }
  QTimer& aging() { return *rig.companion().findChild<QTimer*>(QStringLiteral("contactAging")); }
  // Lets the clock run to `age` after the contact and the timer fire as if its time had come.
  void ageTo(std::chrono::steady_clock::time_point contactAt, std::chrono::milliseconds age) {
    rig.now = contactAt + age;
    aging().start(0);
    drainEvents();
  }

  Rig rig{Rig::Listener::real};
  Runtime client{1};
  std::vector<Contacted> contacted;
};

TEST_F(CompanionContact, ShowsTheLastCommandAndAgesItOnlyWhileShown) {
  int changes = 0;
  QObject::connect(&rig.companion(), &Companion::lastContactChanged, [&changes] { ++changes; });
  EXPECT_EQ(rig.companion().lastContact(), "No tablet has connected yet.");
  EXPECT_FALSE(aging().isActive()) << "no contact yet, nothing to age";

  const auto contactAt = rig.now;
  send(companionKey(), "ripple");
  ASSERT_TRUE(waitUntil([&] { return !contacted.empty(); }));
  EXPECT_EQ(rig.companion().lastContact(), "Last command: ripple from Tablet 1 (127.0.0.1), just now");
  ASSERT_EQ(contacted.size(), 1U);
  EXPECT_EQ(contacted[0].address, "127.0.0.1");
  EXPECT_FALSE(contacted[0].wrongKey);
  EXPECT_EQ(contacted[0].thread, std::this_thread::get_id()) << "told off the GUI thread";
  EXPECT_TRUE(aging().isActive());
  EXPECT_EQ(aging().interval(), 5000);

  struct Step {
    std::chrono::milliseconds age;
    const char* when;
    int nextIn;
  };
  for (const Step& step : {Step{5000ms, "5 s ago", 1000}, Step{5300ms, "5 s ago", 700},
                           Step{59500ms, "59 s ago", 500}, Step{61000ms, "1 min ago", 59000}}) {
    ageTo(contactAt, step.age);
    EXPECT_EQ(rig.companion().lastContact(),
              QStringLiteral("Last command: ripple from Tablet 1 (127.0.0.1), ") + step.when);
    EXPECT_EQ(aging().interval(), step.nextIn) << step.age.count() << " ms";
  }
  EXPECT_EQ(changes, 4) << "the 5.3 s tick changed nothing and said nothing";
}

TEST_F(CompanionContact, ARequestUnderAnotherKeyIsNamedAsSuch) {
  QObject::connect(&rig.companion(), &Companion::lastContactChanged, [] {});
  send(companionKey());
  ASSERT_TRUE(waitUntil([&] { return contacted.size() == 1; }));
  PairingKey other = companionKey();
  other[0] ^= 0xFF;
  send(other);
  ASSERT_TRUE(waitUntil([&] { return contacted.size() == 2; }));
  EXPECT_TRUE(contacted[1].wrongKey);
  EXPECT_EQ(rig.companion().lastContact(), "A tablet at 127.0.0.1 used another pairing key, just now");
}

TEST_F(CompanionContact, WithNobodyShowingTheLineNothingIsTimed) {
  send(companionKey());
  ASSERT_TRUE(waitUntil([&] { return !contacted.empty(); }));
  EXPECT_EQ(rig.companion().lastContact(), "Last command: play from Tablet 1 (127.0.0.1), just now");
  EXPECT_FALSE(aging().isActive()) << "serve shows no line: it must not wake to age one";

  // A window that connects later gets it aged from then on.
  QObject::connect(&rig.companion(), &Companion::lastContactChanged, [] {});
  rig.now += 7s;
  drainEvents();
  EXPECT_EQ(rig.companion().lastContact(), "Last command: play from Tablet 1 (127.0.0.1), 7 s ago");
  EXPECT_TRUE(aging().isActive());
}

// A "ripple" that finds Resolve running but not on the accessibility bus: the user is told once per Resolve
// process (serve writes it to standard error), and the window's contact field carries it on a line of its
// own until a press finds Resolve on the bus.
TEST_F(CompanionContact, AResolveNotOnTheBusIsToldOncePerProcessAndShownUnderTheContactLine) {
  std::vector<std::string> told;
  QObject::connect(&rig.companion(), &Companion::resolveNotOnBus,
                   [&](const QString& notice) { told.push_back(notice.toStdString()); });
  const auto notice = [](int pid) {
    return "Resolve (pid " + std::to_string(pid) +
           ") is not on the accessibility bus: it started before accessibility was available on its display. "
           "Restart Resolve to use the Edit menu from the tablet.";
  };
  const auto secondLine = [&]() -> std::string {
    const std::string shown = rig.companion().lastContact().toStdString();
    const auto feed = shown.find('\n');
    return feed == std::string::npos ? std::string() : shown.substr(feed + 1);
  };
  rig.apps.setRunning(4242);
  rig.tree.setApplicationMissing(true);
  for (int i = 0; i < 3; ++i) send(companionKey(), "ripple");
  ASSERT_TRUE(waitUntil([&] { return !told.empty(); }));
  drainEvents();
  EXPECT_EQ(told, std::vector<std::string>{notice(4242)});
  EXPECT_EQ(secondLine(), notice(4242));

  // On the bus now (restarted under the same number, say): the line goes; said again only for another one.
  rig.tree.setApplicationMissing(false);
  send(companionKey(), "ripple");
  ASSERT_TRUE(waitUntil([&] { return secondLine().empty(); })) << rig.companion().lastContact().toStdString();
  rig.tree.setApplicationMissing(true);
  send(companionKey(), "ripple");
  rig.apps.setRunning(4343);
  send(companionKey(), "ripple");
  ASSERT_TRUE(waitUntil([&] { return told.size() == 2; }));
  EXPECT_EQ(told.back(), notice(4343));
  EXPECT_EQ(secondLine(), notice(4343));

  // A bus that cannot be asked says nothing either way.
  rig.tree.setMissingAs(BusPresence::unreachable);
  rig.apps.setRunning(4444);
  send(companionKey(), "ripple");
  drainEvents();
  EXPECT_EQ(told.size(), 2U);
}

// At start only with access on (nothing to publish otherwise), and again once access is granted.
TEST(CompanionBus, TheDesktopIsPreparedAtStartAndWhenAccessIsGranted) {
  {
    Rig trusted(Rig::Listener::scripted, true);
    EXPECT_TRUE(waitUntil([&] { return trusted.apps.preparations() == 1; }));
  }
  Rig rig(Rig::Listener::scripted, false);
  drainEvents();
  rig.companion().requestAccessibility();  // refused: nothing to prepare for
  drainEvents();
  EXPECT_EQ(rig.apps.preparations(), 0);
  rig.trust.setGrantOnRequest(true);
  rig.companion().requestAccessibility();
  ASSERT_TRUE(waitUntil([&] { return rig.apps.preparations() == 1; }));
  drainEvents();
  EXPECT_EQ(rig.apps.preparations(), 1);
}

}  // namespace
}  // namespace quillmote::test
