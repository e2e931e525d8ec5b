// The Qt application every controller test needs, and the rig behind companion_test_support.hpp.

#include "companion_test_support.hpp"

#include <gtest/gtest.h>

#include <QThread>
#include <asio/error.hpp>
#include <system_error>

namespace quillmote::test {
namespace {

// The controller posts listener reports to the application object, so one must exist for every test.
class QtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
  // Ends the application while this object still exists, since the application refers to argc_ and
  // argv_ for as long as it lives.
  void TearDown() override { app_.reset(); }

 private:
  // QCoreApplication takes argc by reference and keeps using argv, so both are members, not locals
  // of SetUp. As in main, the array ends with a null pointer.
  int argc_ = 1;
  char name_[24] = "companion_unit_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership and
// deletes the environment, so nothing here does.
[[maybe_unused]] ::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The real listener, with every connection it hands to the controller counted after the hand-off returned.
class CountingListener final : public TcpListener {
 public:
  CountingListener(std::shared_ptr<TcpListener> inner, std::shared_ptr<std::atomic<int>> count)
      : inner_(std::move(inner)), count_(std::move(count)) {}

  void setStateHandler(StateHandler handler) override { inner_->setStateHandler(std::move(handler)); }
  void setConnectionHandler(ConnectionHandler handler) override {
    // An empty handler means "clear" and has to arrive as an empty one. Wrapped in the counting
    // lambda it would look set, and a connection would then call an empty function.
    if (!handler) {
      inner_->setConnectionHandler({});
      return;
    }
    // The lambda holds the handler and the shared counter, not this object, so a hand-off still
    // running stays valid after the wrapper is gone. The counter is atomic because it is raised
    // off the test's thread.
    inner_->setConnectionHandler(
        [handler = std::move(handler), count = count_](asio::ip::tcp::socket socket) {
          handler(std::move(socket));
          ++*count;
        });
  }
  void start() override { inner_->start(); }
  void cancel() override { inner_->cancel(); }
  [[nodiscard]] std::uint16_t boundPort() const override { return inner_->boundPort(); }

 private:
  std::shared_ptr<TcpListener> inner_;
  std::shared_ptr<std::atomic<int>> count_;
};

}  // namespace

// The condition is tested before the clock and before any event is handled, so one that already
// holds returns true at once with the queue untouched.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents returns early when nothing is pending, so this short sleep keeps the loop from
    // spinning.
    QThread::msleep(2);
  }
  return true;
}

// Runs for the full 100 ms even if the queue is empty, because another thread may still be about
// to post.
void drainEvents() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

Rig::Rig(Listener listener, bool trusted, std::uint16_t port, ScriptLocation script,
         std::filesystem::path keysFile, std::optional<std::filesystem::path> stateFile)
    : trust(trusted) {
  Companion::ListenerFactory factory = [this, listener](
                                           asio::any_io_executor executor,
                                           std::uint16_t listenPort) -> std::shared_ptr<TcpListener> {
    // Counted before the error check, so an attempt that throws counts as well.
    ++listenersMade_;
    if (nextListenerError_) {
      // Taking the error also resets it, so one call fails and the next makes a listener again.
      const auto error = std::exchange(nextListenerError_, {});
      throw std::system_error(error);
    }
    if (listener == Listener::real) {
      return std::make_shared<CountingListener>(TcpListener::create(std::move(executor), listenPort),
                                                handOffs_);
    }
    // The rig keeps its own reference, so a test can still read the calls after the controller has
    // dropped the listener.
    listeners_.push_back(std::make_shared<FakeTcpListener>());
    return listeners_.back();
  };
  // The clocks are passed as functions that read the rig's fields, so moving now or wallNow shows
  // at the controller's next look.
  companion_ = std::make_unique<Companion>(Companion::Services{keychain,
                                                               settings,
                                                               {apps, keys, tree, trust},
                                                               &keyringWatch,
                                                               [this] { return now; },
                                                               std::move(keysFile),
                                                               std::move(stateFile),
                                                               [this] { return wallNow; }},
                                           runtime_, std::move(factory), port, std::move(script));
  // Connected after construction, so notes() holds nothing from the constructor.
  Companion* c = companion_.get();
  QObject::connect(c, &Companion::runningChanged, [this] { notes_.emplace_back("running"); });
  QObject::connect(c, &Companion::keyChanged, [this] { notes_.emplace_back("key"); });
  // Counted apart from notes(), which keeps the exact lists the tests compare free of it.
  QObject::connect(c, &Companion::tabletsChanged, [this] { ++tabletNotes_; });
  QObject::connect(c, &Companion::keyboardChanged, [this] { notes_.emplace_back("keyboard"); });
  // The text is read while the signal is being handled, which also catches a state that is
  // replaced right away.
  QObject::connect(c, &Companion::stateChanged, [this, c] {
    notes_.push_back("state " + c->state().toStdString());
    statusSeen_.push_back({c->phase(), c->state().toStdString()});
  });
}

Rig::~Rig() {
  // The controller goes first; exchanges still running end with the runtime, before the fakes they use.
  companion_.reset();
}

std::vector<std::string> Rig::statesSeen() const {
  std::vector<std::string> states;
  for (const auto& note : notes_) {
    // Matches only at the start of the note, then cuts the six characters of the prefix: "state
    // Stopped" gives "Stopped", and "running" is passed over.
    if (note.rfind("state ", 0) == 0) states.push_back(note.substr(6));
  }
  return states;
}

}  // namespace quillmote::test
