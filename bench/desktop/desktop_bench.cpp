// Desktop benchmark: what a user waits for at a stand-in Resolve, against `quillmote serve` started here with
// a key file. Run it inside a desktop session with AT-SPI on (bench/desktop/run.sh does both).
//   a. keys: a request for "play" until its key press reaches the stand-in's window, against a bare X client
//      sending the same XSendEvent on a kept connection, alternating in one run; with --layout (setxkbmap's
//      argument, e.g. ru, where no key has the "l" of "play") the companion's key goes through a spare
//      keycode;
//   b. "ripple" at the GTK and the Qt stand-ins: latency, refusals, and whether each refusal pressed anyway;
//   c. Resolve frozen (SIGSTOP) with requests waiting for it: challenge delay of new connections, and how
//      long after its challenge each connection ends.
//   quillmote_desktop_bench [--bin DIR] [--fixtures DIR] [--keys N] [--presses N] [--gap-ms N]
//                           [--frozen N] [--only keys|ripple|frozen] [--layout LAYOUTS]
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server_process.hpp"
#include "wire/pairing_code.hpp"
#include "wire/random.hpp"
#include "wire/seal.hpp"

namespace {

using namespace quillmote;
using Clock = std::chrono::steady_clock;

// One key serves the whole run: main writes it to the key file that serve is started with,
// sendRequest seals with it and readReply opens with it.
const PairingKey benchKey = Wire::makeKey();

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Nearest rank on a sorted copy: the position p * (n - 1) is rounded to a whole index. With 200
// values, p 0.99 gives 197.01, so index 197, the third largest; p 1.0 gives index 199, the
// maximum. An empty set gives 0, so a printed 0 can also mean that nothing was measured.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// Reads exactly size bytes unless the peer closes, the read fails or the deadline passes.
bool readUntil(int fd, std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
  for (std::size_t done = 0; done < size;) {
    // Worked out again on each pass, so several short reads share the one deadline instead of each
    // getting the full wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // 0 is a timeout and -1 an error; both end the read as a failure, and bytes already stored in
    // data are left there.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A connection to serve with its challenge read.
struct Session {
  // Session has no destructor: whoever gets one from open must close fd.
  int fd = -1;
  // Two length bytes, 0 and 32, then the 32 challenge bytes that go into sealing the request and
  // opening the reply.
  std::uint8_t challenge[34]{};
  Clock::time_point connected;
  Clock::time_point challenged;
};

// Connects to serve on the loopback address and reads its challenge. Gives nothing, with the
// socket closed again, when the connection fails, the challenge does not come in time or its
// length prefix is not 0, 32.
std::optional<Session> open(std::uint16_t port, std::chrono::milliseconds wait = std::chrono::seconds(2)) {
  Session s;
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Taken before connect, so the challenge delay that frozen reports includes setting up the
  // connection, and the wait below runs from here too.
  s.connected = Clock::now();
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !readUntil(s.fd, s.challenge, 34, s.connected + wait) || s.challenge[0] != 0 || s.challenge[1] != 32) {
    ::close(s.fd);
    return std::nullopt;
  }
  s.challenged = Clock::now();
  return s;
}

// Seals the action for this session's challenge and writes it as one frame. A short write counts
// as a failure and is not continued. main ignores SIGPIPE, so writing to a connection that serve
// has closed fails here instead of ending the benchmark.
bool sendRequest(const Session& s, const char* action) {
  const Bytes frame = Wire::frame(Wire::seal(DeckRequest{.action = action}, benchKey,
                                             ByteView(s.challenge + 2, 32), SealDirection::request));
  return ::write(s.fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

// Reads the two prefix bytes, then as many sealed bytes as they announce, all within one deadline.
// A timeout, a closed connection and a reply that Wire::open throws on all come back as nothing,
// so callers cannot tell them apart.
std::optional<DeckReply> readReply(const Session& s, Clock::time_point deadline) {
  std::uint8_t prefix[2];
  if (!readUntil(s.fd, prefix, 2, deadline)) return std::nullopt;
  Bytes sealed(Wire::frameLength(prefix[0], prefix[1]));
  if (!readUntil(s.fd, sealed.data(), sealed.size(), deadline)) return std::nullopt;
  try {
    return Wire::open<DeckReply>(sealed, benchKey, ByteView(s.challenge + 2, 32), SealDirection::reply);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A stand-in Resolve started with its standard output on a pipe; stopped and reaped when it goes.
struct StandIn {
  pid_t pid = -1;
  int out = -1;
  // Output read so far that does not yet make a whole line; it survives a call to line that runs
  // out of time, and the next call goes on from it.
  std::string pending;
  StandIn(std::vector<std::string> args, const std::vector<std::pair<const char*, const char*>>& env) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) std::exit(1);
    // Set in this process only around the spawn and removed afterwards, so that programs started
    // later do not get them. A variable that was already set is removed too, not put back.
    for (const auto& [name, value] : env) ::setenv(name, value, 1);
    pid = bench::spawnProgram(std::move(args), pipe[1]);
    for (const auto& [name, value] : env) ::unsetenv(name);
    ::close(pipe[1]);
    out = pipe[0];
  }
  // A copy would kill the same process and close the same descriptor a second time.
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  ~StandIn() {
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(out);
  }
  // The next line of its output, within the deadline.
  std::optional<std::string> line(Clock::time_point deadline) {
    for (;;) {
      if (const auto end = pending.find('\n'); end != std::string::npos) {
        std::string text = pending.substr(0, end);
        pending.erase(0, end + 1);
        return text;
      }
      std::uint8_t byte = 0;
      // One byte at a time, because readUntil returns only once the full size is there: asking for
      // more would hold back a complete line until further output came.
      if (!readUntil(out, &byte, 1, deadline)) return std::nullopt;
      pending.push_back(static_cast<char>(byte));
    }
  }
};

// A record that does not exist yet counts as 0 lines, since the stream fails to open and the loop
// never runs.
std::size_t lineCount(const std::string& path) {
  std::ifstream in(path);
  std::size_t count = 0;
  for (std::string text; std::getline(in, text);) ++count;
  return count;
}

// The stand-in shows up on the accessibility bus some time after it starts: press until one goes through.
bool waitForMenu(std::uint16_t port) {
  // Checked only between attempts: one begun just before the deadline can still wait for its
  // challenge and up to 6 s for its reply.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (auto s = open(port)) {
      const bool ok = sendRequest(*s, "ripple") && [&] {
        const auto reply = readReply(*s, Clock::now() + std::chrono::seconds(6));
        return reply && reply->ok;
      }();
      ::close(s->fd);
      if (ok) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// a. A key at Resolve, through serve and from a bare client, alternating.
void keys(std::uint16_t port, const std::string& stampPath, int count, const std::string& layout) {
  StandIn stamp({stampPath}, {});
  const auto started = Clock::now() + std::chrono::seconds(5);
  Window window = 0;
  while (const auto text = stamp.line(started)) {
    if (std::sscanf(text->c_str(), "window %lu", &window) == 1) break;
  }
  Display* display = XOpenDisplay(nullptr);
  if (window == 0 || display == nullptr) {
    std::printf("keys: the stand-in's window did not come up\n");
    return;
  }
  // Where "l" sits on a US keyboard, for a layout without it: the bare client only times the arrival.
  constexpr KeyCode usL = 46;
  const KeyCode code = XKeysymToKeycode(display, XK_l) != 0 ? XKeysymToKeycode(display, XK_l) : usL;
  auto arrival = [&](Clock::time_point deadline) -> std::optional<Clock::time_point> {
    while (const auto text = stamp.line(deadline)) {
      char kind[16];
      char name[32];
      long long ns = 0;
      if (std::sscanf(text->c_str(), "%15s %31s %lld", kind, name, &ns) == 3 &&
          std::strcmp(kind, "press") == 0) {
        return Clock::time_point(std::chrono::nanoseconds(ns));
      }
    }
    return std::nullopt;
  };
  auto bare = [&]() -> std::optional<double> {
    XEvent event{};
    XKeyEvent& key = event.xkey;
    key.display = display;
    key.window = window;
    key.root = DefaultRootWindow(display);
    key.time = CurrentTime;
    key.x = key.y = key.x_root = key.y_root = 1;
    key.same_screen = True;
    key.keycode = code;
    const auto sent = Clock::now();
    key.type = KeyPress;
    XSendEvent(display, window, True, KeyPressMask, &event);
    key.type = KeyRelease;
    XSendEvent(display, window, True, KeyReleaseMask, &event);
    XFlush(display);
    const auto at = arrival(sent + std::chrono::seconds(2));
    if (!at) return std::nullopt;
    return msBetween(sent, *at);
  };
  int failures = 0;
  std::vector<double> replied;  // request written to reply read, for the keys that arrived
  auto viaServe = [&]() -> std::optional<double> {
    auto s = open(port);
    if (!s) return std::nullopt;
    const auto sent = Clock::now();
    std::optional<double> result;
    if (sendRequest(*s, "play")) {
      const auto at = arrival(sent + std::chrono::seconds(3));
      const auto reply = readReply(*s, sent + std::chrono::seconds(6));
      if (at && reply && reply->ok) {
        result = msBetween(sent, *at);
        replied.push_back(msBetween(sent, Clock::now()));
      }
      if (!reply || !reply->ok) ++failures;
    }
    ::close(s->fd);
    return result;
  };
  // The first request brings the stand-in to the front and loads the desktop module: not counted.
  for (int i = 0; i < 3; ++i) {
    (void)viaServe();
    (void)bare();
  }
  failures = 0;
  replied.clear();
  std::vector<double> served;
  std::vector<double> bared;
  for (int i = 0; i < count; ++i) {
    if (const auto ms = viaServe()) served.push_back(*ms);
    if (const auto ms = bare()) bared.push_back(*ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  XCloseDisplay(display);
  const double p50s = percentile(served, 0.5);
  const double p50b = percentile(bared, 0.5);
  const bool spare = !layout.empty();
  const double target = spare ? 3.0 : 1.0;
  std::printf("a. key \"play\" at the stand-in, %d each, alternating, layout %s\n", count,
              spare ? layout.c_str() : "as the session has it");
  std::printf("   serve:       p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms  (%zu arrived, %d refused or lost)\n",
              p50s, percentile(served, 0.99), percentile(served, 1.0), served.size(), failures);
  std::printf("   serve reply: p50 %7.3f ms  p99 %7.3f ms  (request written to reply read)\n",
              percentile(replied, 0.5), percentile(replied, 0.99));
  std::printf("   bare client: p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms  (%zu arrived)\n", p50b,
              percentile(bared, 0.99), percentile(bared, 1.0), bared.size());
  std::printf("   serve - bare at p50: %+.3f ms (target <= %.0f ms)  %s\n", p50s - p50b, target,
              p50s - p50b <= target && failures == 0 && served.size() == static_cast<std::size_t>(count)
                  ? "met"
                  : "MISSED");
}

struct RippleResult {
  std::vector<double> answered;  // every reply, ok or refused: what the user waited for
  std::vector<double> ok;
  int refused = 0;
  int refusedPressed = 0;
  int lost = 0;  // no reply at all
  int okUnpressed = 0;
};

// b. "ripple" presses one after the other, gapMs apart, at a stand-in that records each activation.
void ripple(std::uint16_t port, const char* label, const std::string& record, int count, int gapMs) {
  RippleResult r;
  if (!waitForMenu(port)) {
    std::printf("b. ripple at the %s stand-in: its menu never answered\n", label);
    return;
  }
  // Lets the activation from waitForMenu's last press reach the record before the starting count
  // is taken; otherwise it would be credited to the first measured press.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::size_t seen = lineCount(record);
  std::vector<std::string> notes;
  for (int i = 0; i < count; ++i) {
    auto s = open(port);
    std::optional<DeckReply> reply;
    Clock::time_point sent = Clock::now();
    double ms = 0;
    if (s) {
      sent = Clock::now();
      if (sendRequest(*s, "ripple")) reply = readReply(*s, sent + std::chrono::seconds(6));
      ms = msBetween(sent, Clock::now());
      ::close(s->fd);
    }
    // An activation lands in the record within the gap (GTK writes it before answering, Qt right after).
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    const std::size_t now = lineCount(record);
    const bool pressed = now > seen;
    seen = now;
    if (!reply) {
      ++r.lost;
      notes.push_back("#" + std::to_string(i) + " no reply" + (pressed ? " (pressed)" : ""));
    } else if (!reply->ok) {
      r.answered.push_back(ms);
      ++r.refused;
      if (pressed) ++r.refusedPressed;
      char note[256];
      // A long message is cut to fit the buffer.
      std::snprintf(note, sizeof note, "#%d refused after %.0f ms%s: %s", i, ms,
                    pressed ? " (pressed anyway)" : "", reply->message.c_str());
      notes.emplace_back(note);
    } else {
      r.answered.push_back(ms);
      r.ok.push_back(ms);
      if (!pressed) ++r.okUnpressed;
    }
  }
  const std::vector<double>& all = r.answered;
  std::printf("b. \"ripple\" at the %s stand-in, %d presses %d ms apart\n", label, count, gapMs);
  std::printf("   answered: %zu  p50 %.2f ms  p99 %.2f ms  max %.2f ms  (the ok ones alone: p50 %.2f ms)\n",
              all.size(), percentile(all, 0.5), percentile(all, 0.99), percentile(all, 1.0),
              percentile(r.ok, 0.5));
  std::printf("   refused: %d (of them pressed anyway: %d)  no reply: %d  ok but not pressed: %d\n",
              r.refused, r.refusedPressed, r.lost, r.okUnpressed);
  for (std::size_t i = 0; i < notes.size() && i < 8; ++i) std::printf("     %s\n", notes[i].c_str());
  if (notes.size() > 8) std::printf("     … %zu more\n", notes.size() - 8);
  // percentile gives 0 when nothing was answered, but then the presses were lost and r.lost fails
  // the target.
  const bool met = percentile(all, 0.5) <= 10.0 && r.refused == 0 && r.lost == 0;
  std::printf("   target p50 <= 10 ms, no refusal: %s\n", met ? "met" : "MISSED");
}

// c. The stand-in frozen; connections open 100 ms apart, each sends a request that needs Resolve at once.
void frozen(std::uint16_t port, StandIn& app, const char* label, int count) {
  ::kill(app.pid, SIGSTOP);
  struct Probe {
    double challengeMs = -1;  // -1: no challenge within 6 s
    double closeMs = -1;      // after the challenge; -1: still open after 8 s
    bool replied = false;
  };
  // Sized before any thread starts, so the references the threads hold stay valid; each thread
  // writes only its own element, so no lock is needed.
  std::vector<Probe> probes(static_cast<std::size_t>(count));
  std::vector<std::thread> threads;
  const char* actions[] = {"ripple", "play", "ripple", "stop"};
  for (int i = 0; i < count; ++i) {
    // i is captured by value because the loop moves on while the thread runs; the rest can be by
    // reference, since all threads are joined before frozen returns.
    threads.emplace_back([&, i] {
      Probe& p = probes[static_cast<std::size_t>(i)];
      auto s = open(port, std::chrono::seconds(6));
      if (!s) return;
      p.challengeMs = msBetween(s->connected, s->challenged);
      if (sendRequest(*s, actions[i % 4])) {
        std::uint8_t byte;
        const auto deadline = s->challenged + std::chrono::seconds(8);
        std::uint8_t prefix[2];
        // Two bytes are enough to count as a reply; its content is not opened.
        if (readUntil(s->fd, prefix, 2, deadline)) p.replied = true;
        while (readUntil(s->fd, &byte, 1, deadline)) {
        }
        if (Clock::now() < deadline) p.closeMs = msBetween(s->challenged, Clock::now());
      }
      ::close(s->fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (auto& t : threads) t.join();
  ::kill(app.pid, SIGCONT);
  // Starting at 0 keeps the -1 marks out of both maxima.
  double maxChallenge = 0;
  double maxClose = 0;
  int noChallenge = 0;
  int stillOpen = 0;
  int replied = 0;
  for (const auto& p : probes) {
    if (p.challengeMs < 0) ++noChallenge;
    maxChallenge = std::max(maxChallenge, p.challengeMs);
    // A connection without a challenge is already in noChallenge and is not counted here again.
    if (p.closeMs < 0 && p.challengeMs >= 0) ++stillOpen;
    maxClose = std::max(maxClose, p.closeMs);
    replied += p.replied ? 1 : 0;
  }
  std::printf("c. %s stand-in frozen, %d connections 100 ms apart (ripple, play, ripple, stop, …)\n", label,
              count);
  std::printf("   challenge: max %.2f ms (target <= 50 ms), %d got none\n", maxChallenge, noChallenge);
  std::printf(
      "   end after challenge: max %.0f ms (target <= 5300 ms), %d still open at 8 s; %d got a reply\n",
      maxClose, stillOpen, replied);
  const bool met = noChallenge == 0 && stillOpen == 0 && maxChallenge <= 50 && maxClose <= 5300;
  std::printf("   target: %s\n", met ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path self = fs::canonical("/proc/self/exe").parent_path();  // build/bench
  std::string bin = (self.parent_path() / "bin").string();
  std::string fixtures = (self.parent_path() / "tests" / "fixtures").string();
  int keyCount = 200;
  int presses = 200;
  int gapMs = 50;
  int frozenCount = 30;
  std::string only;
  std::string layout;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--bin")
      bin = argv[i + 1];
    else if (option == "--fixtures")
      fixtures = argv[i + 1];
    else if (option == "--keys")
      keyCount = std::atoi(argv[i + 1]);
    else if (option == "--presses")
      presses = std::atoi(argv[i + 1]);
    else if (option == "--gap-ms")
      gapMs = std::atoi(argv[i + 1]);
    else if (option == "--frozen")
      frozenCount = std::atoi(argv[i + 1]);
    else if (option == "--only")
      only = argv[i + 1];
    else if (option == "--layout")
      layout = argv[i + 1];
  }
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    std::fprintf(stderr, "run inside a desktop session: bench/desktop/run.sh\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path dir = fs::temp_directory_path() / ("quillmote-desktop-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string keyFile = (dir / "key").string();
  std::ofstream(keyFile) << keyText(benchKey) << "\n";
  ::chmod(keyFile.c_str(), 0600);

  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::uint16_t port = bench::freePort();
  const pid_t serve = bench::spawnProgram(
      {bin + "/quillmote", "serve", "--port", std::to_string(port), "--key-file", keyFile}, devNull);
  bench::waitForPort(port);

  if (!layout.empty() && std::system(("setxkbmap " + layout).c_str()) != 0) {
    std::fprintf(stderr, "setxkbmap %s failed\n", layout.c_str());
    return 2;
  }
  if (only.empty() || only == "keys")
    keys(port, (self / "desktop" / "key_stamp" / "resolve").string(), keyCount, layout);
  const std::string gtk = fixtures + "/gtk_menu_app/gtk-menu-app";
  const std::string qt = fixtures + "/menu_app/resolve";
  const std::vector<std::pair<const char*, const char*>> qtEnv = {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
  if (only.empty() || only == "ripple") {
    const std::string record = (dir / "gtk-record").string();
    {
      StandIn app({gtk, record}, {});
      ripple(port, "GTK", record, presses, gapMs);
    }
    const std::string qtRecord = (dir / "qt-record").string();
    StandIn app({qt, qtRecord}, qtEnv);
    ripple(port, "Qt", qtRecord, presses, gapMs);
  }
  if (only.empty() || only == "frozen") {
    const std::string record = (dir / "frozen-record").string();
    StandIn app({gtk, record}, {});
    if (!waitForMenu(port)) std::printf("c. the GTK stand-in's menu never answered before it was frozen\n");
    frozen(port, app, "GTK", frozenCount);
  }
  ::kill(serve, SIGTERM);
  ::waitpid(serve, nullptr, 0);
  fs::remove_all(dir);
  return 0;
}
