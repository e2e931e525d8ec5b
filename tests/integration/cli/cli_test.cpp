// The `quillmote` tool as a user runs it: serve and send against each other, the exit statuses, and the
// pairing code in the terminal and as a PNG that a QR reader decodes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "fake_system_bus.hpp"
#include "pairing/qr_matrix.hpp"
#include "run_program.hpp"
#include "serve_program.hpp"
#include "tests/unit/net/loopback.hpp"
#include "wire/pairing_code.hpp"
#include "wire/seal.hpp"

extern char** environ;

namespace quillmote::testing {
namespace {

const std::string keyTextA = keyText(keyOf(60));
const std::string refusedReply = "{\"ok\":false,\"message\":\"This command is unavailable.\"}\n";

// keyFile empty: the key comes from the session's keyring, as in the app. Only the port may fail a try.
Serving startServe(const std::string& keyFile) {
  Serving serving = testing::startServe(keyFile.empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{"--key-file", keyFile});
  for (std::size_t i = 0; i < serving.tries.size(); ++i) {
    if (serving.program && i + 1 == serving.tries.size()) {
      EXPECT_EQ(serving.tries[i], "Starting…\nReady to pair\n");
    } else {
      EXPECT_NE(serving.tries[i].find("Address already in use"), std::string::npos) << serving.tries[i];
    }
  }
  if (!serving.program) ADD_FAILURE() << "serve never became ready";
  return serving;
}

TEST(CliServe, PrintsItsStatusAndExitsCleanlyOnSignal) {
  TempDir dir;
  const std::string key = dir.write("key", keyTextA + "\n");
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(number);
    Serving serving = startServe(key);
    ASSERT_TRUE(serving.program);
    serving.program->signal(number);
    EXPECT_EQ(serving.program->wait(), 0);
    RawPeer::End refused{};
    {
      // Nothing listens any more.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(serving.port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
                    ? RawPeer::End::reset
                    : RawPeer::End::orderly;
      ::close(fd);
    }
    EXPECT_EQ(refused, RawPeer::End::reset);
  }
}

TEST(CliServe, PortInUseIsPrintedAsTheStatus) {
  TempDir dir;
  const std::string key = dir.write("key", keyTextA);
  Serving first = startServe(key);
  ASSERT_TRUE(first.program);
  const Finished second = runQuillmote({"serve", "--port", std::to_string(first.port), "--key-file", key});
  EXPECT_EQ(second.out, "Starting…\nAddress already in use\n");
  EXPECT_EQ(second.err, "Cannot listen on port " + std::to_string(first.port) + ": Address already in use\n");
  EXPECT_EQ(second.status, 1);
}

// Qt needs a UTF-8 character type. Without LANG (a service, a minimal shell) or with a locale of another
// character set, Qt 6.8 switches to C.UTF-8 itself and says so in four lines on standard error, among serve's
// own; the programs make that switch before Qt starts, so standard error holds serve's line alone.
TEST(CliServe, ALocaleWithoutUtf8AddsNothingToStandardError) {
  struct Case {
    const char* name;
    const char* lang;  // nullptr: unset
  };
  const Case cases[] = {{"no LANG", nullptr}, {"LANG=C", "C"}, {"LANG=POSIX", "POSIX"}};
  TempDir dir;
  const std::string key = dir.write("key", keyTextA);
  Serving first = startServe(key);
  ASSERT_TRUE(first.program);
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"}) {
    if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
    ::unsetenv(name);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lang != nullptr) ::setenv("LANG", c.lang, 1);
    const Finished second = runQuillmote({"serve", "--port", std::to_string(first.port), "--key-file", key});
    ::unsetenv("LANG");
    EXPECT_EQ(second.err,
              "Cannot listen on port " + std::to_string(first.port) + ": Address already in use\n");
    EXPECT_EQ(second.out, "Starting…\nAddress already in use\n");
  }
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
}

// serve until it is ready, then SIGTERM, with systemBus as its system bus; its output and errors complete.
Finished serveUntilReady(const std::string& key, const std::string& systemBus, const TempDir& dir) {
  const std::string script = R"(
"$0" serve --port "$1" --key-file "$2" >"$3/out" 2>"$3/err" & pid=$!
for _ in $(seq 1 400); do grep -q -e "Ready to pair" -e "Address already in use" "$3/out" && break; sleep 0.05; done
kill -TERM "$pid"; wait "$pid"
)";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.c_str(), 1);
  Finished served;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string command = "/bin/sh -c '" + script + "' " + quillmoteBinary() + " " +
                                std::to_string(freePort()) + " " + key + " " + dir.path();
    served.status = std::system(command.c_str());
    std::ifstream out(dir.path() + "/out");
    std::ifstream err(dir.path() + "/err");
    served.out = {std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>()};
    served.err = {std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>()};
    if (served.out.find("Address already in use") == std::string::npos) break;
  }
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  return served;
}

// The tablet finds the computer by its .local name: a serve that is ready says on standard error when no
// mDNS responder answers for it, and only then; its status lines stay the same. A stopped responder is not
// started for the question.
TEST(CliServe, WarnsWhenNoMdnsResponderAnswersForItsName) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string name = host;
  if (name.ends_with(".local")) name.resize(name.size() - 6);
  const std::string warning = "Warning: no mDNS responder answers for " + name +
                              ".local (the tablet will not find this computer: start avahi-daemon).\n";
  struct Case {
    const char* name;
    std::optional<FakeSystemBus::Avahi> avahi;  // none: no system bus at all
    std::string err;
    std::string calls;
  };
  const std::vector<Case> cases{
      {"avahi-daemon answers", FakeSystemBus::Avahi::answers, "", "GetHostName\n"},
      {"no avahi-daemon on the bus", FakeSystemBus::Avahi::absent, warning, ""},
      {"avahi-daemon stopped but startable", FakeSystemBus::Avahi::startable, warning, ""},
      {"no system bus", std::nullopt, warning, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string key = dir.write("key", keyTextA + "\n");
    std::optional<FakeSystemBus> bus;
    if (c.avahi) bus.emplace(dir, *c.avahi);
    const Finished served =
        serveUntilReady(key, bus ? bus->address() : "unix:path=" + dir.path() + "/none", dir);
    EXPECT_EQ(served.out, "Starting…\nReady to pair\n");
    EXPECT_EQ(served.err, c.err);
    EXPECT_EQ(served.status, 0);
    if (bus) {
      EXPECT_EQ(bus->calls(), c.calls);
      EXPECT_FALSE(bus->started()) << "the check started a stopped avahi-daemon";
    }
  }
}

TEST(CliSend, ExchangesWithServeByKeyFileAndByPairingUrl) {
  TempDir dir;
  const std::string key = dir.write("key", keyTextA + "\n");
  Serving serving = startServe(key);
  ASSERT_TRUE(serving.program);
  const std::string port = std::to_string(serving.port);

  // send ends when its exchange does: well before the 4-s limit that it once waited out after every reply.
  const auto sent = std::chrono::steady_clock::now();
  const Finished byKey =
      runQuillmote({"send", "--port", port, "--host", "127.0.0.1", "--key-file", key, "dance", "-3"});
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s) << "send waited for its limit after the reply";
  EXPECT_EQ(byKey.out, refusedReply);
  EXPECT_EQ(byKey.status, 1) << byKey.err;

  // An address as the URL's host, IPv4 or IPv6 (given bracketed, written bare), reaches serve as a name does.
  for (const char* host : {"127.0.0.1", "[::1]"}) {
    SCOPED_TRACE(host);
    const Finished pair = runQuillmote({"pair", "--key-file", key, "--host", host});
    ASSERT_EQ(pair.status, 0) << pair.err;
    const std::string url = pair.out.substr(0, pair.out.find('\n'));
    const Finished byUrl = runQuillmote({"send", "--port", port, url, "Play"});
    EXPECT_EQ(byUrl.out, refusedReply);
    EXPECT_EQ(byUrl.status, 1) << byUrl.err;
  }
}

TEST(CliSend, ExitStatusSaysWhatWentWrong) {
  TempDir dir;
  const std::string good = dir.write("good", keyTextA + "\n");
  const std::string crlf = dir.write("crlf", keyTextA + "\r\n");
  const std::string open = dir.write("open", keyTextA, 0644);
  const std::string group = dir.write("group", keyTextA, 0640);
  const std::string garbage = dir.write("garbage", "not a key\n");
  const std::string twoLines = dir.write("two-lines", keyTextA + "\n\n");
  const std::string missing = dir.path() + "/missing";
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string refusedPort = std::to_string(freePort());
  const std::string url = *PairingCode::make("127.0.0.1", keyTextA)->url();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string inError;  // a part of standard error
  };
  const std::vector<Case> cases = {
      {"no subcommand", {}, 2, ""},
      {"an unknown subcommand",
       {"sned", "play"},
       2,
       "Unknown subcommand 'sned'; use one of: serve, send, pair, tablets, doctor, keys (see --help)."},
      {"doctor with a port out of range", {"doctor", "--port", "0"}, 2, "--port"},
      {"an empty host", {"send", "--host", "", "--key-file", good, "play"}, 2, "--host must not be empty"},
      {"a key file that is a FIFO",
       {"send", "--host", "127.0.0.1", "--key-file", fifo, "play"},
       2,
       "'" + fifo + "' is not a regular file"},
      {"serve with a key file that is a FIFO", {"serve", "--key-file", fifo}, 2, "is not a regular file"},
      {"a request too large to frame",
       {"send", "--port", refusedPort, "--host", "127.0.0.1", "--key-file", good, std::string(16384, 'a')},
       2,
       "The request is too large to send."},
      {"host without key file", {"send", "--host", "h", "play"}, 2, "--key-file"},
      {"key file without host", {"send", "--key-file", good, "play"}, 2, "--host"},
      {"no action", {"send", "--host", "h", "--key-file", good}, 2, ""},
      {"too many words", {"send", "--host", "h", "--key-file", good, "jog", "1", "2"}, 2, "Usage"},
      {"a value that is no number", {"send", "--host", "h", "--key-file", good, "jog", "1.5"}, 2, "VALUE"},
      {"a port out of range", {"send", "--port", "70000", "--host", "h", "--key-file", good, "play"}, 2, ""},
      {"a pairing URL that does not parse",
       {"send", "quillmote://pair?v=2&host=h&key=k", "play"},
       2,
       "Not a pairing URL"},
      {"a key file others may read",
       {"send", "--host", "h", "--key-file", open, "play"},
       2,
       "chmod 600 '" + open},
      {"a key file the group may read", {"send", "--host", "h", "--key-file", group, "play"}, 2, "chmod 600"},
      {"a missing key file", {"send", "--host", "h", "--key-file", missing, "play"}, 2, missing},
      {"a key file without a key", {"send", "--host", "h", "--key-file", garbage, "play"}, 2, "pairing key"},
      {"a key file with two line breaks",
       {"send", "--host", "h", "--key-file", twoLines, "play"},
       2,
       "pairing key"},
      {"no companion listening",
       {"send", "--port", refusedPort, "--host", "127.0.0.1", "--key-file", good, "play"},
       3,
       "Connection refused"},
      {"no companion listening, key ending in CRLF",
       {"send", "--port", refusedPort, "--host", "127.0.0.1", "--key-file", crlf, "play"},
       3,
       "Connection refused"},
      {"no companion at the URL's host",
       {"send", "--port", refusedPort, url, "play"},
       3,
       "Connection refused"},
      {"serve with a key file others may read",
       {"serve", "--port", refusedPort, "--key-file", open},
       2,
       "chmod 600"},
      {"pair with a host holding a space", {"pair", "--key-file", good, "--host", "a b"}, 2, "host"},
      {"an unknown subcommand of tablets",
       {"tablets", "forget", "Studio iPad"},
       2,
       "Unknown subcommand 'forget' of tablets; use rename or remove, or none to list the tablets (see "
       "tablets "
       "--help)."},
      {"rename without its new name", {"tablets", "rename", "Studio iPad"}, 2, "NEW"},
      {"remove of a name and --all", {"tablets", "remove", "Studio iPad", "--all"}, 2, "excludes"},
      {"a key file with a tablet", {"pair", "--key-file", good, "--tablet", "Studio iPad"}, 2, "excludes"},
      {"a new tablet and another", {"pair", "--add", "Den", "--tablet", "Studio iPad"}, 2, "excludes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished finished = runQuillmote(c.args);
    EXPECT_EQ(finished.status, c.status) << finished.err;
    EXPECT_NE(finished.err.find(c.inError), std::string::npos) << finished.err;
    if (c.status != 0) {
      EXPECT_EQ(finished.out, "");
    }
  }
}

TEST(CliSend, CompanionClosingAfterTheChallengeIsNoReply) {
  TempDir dir;
  const std::string key = dir.write("key", keyTextA);
  RawServer server;
  std::thread companion([&server] {
    const int fd = server.accept();
    if (fd < 0) {
      return;
    }
    RawPeer peer = RawPeer::adopt(fd);
    peer.write(rawFrame(Bytes(32, 3)));
    peer.readFrame();  // the request, then close without a reply
  });
  const Finished finished = runQuillmote(
      {"send", "--port", std::to_string(server.port()), "--host", "127.0.0.1", "--key-file", key, "play"});
  companion.join();
  EXPECT_EQ(finished.status, 3);
  EXPECT_EQ(finished.err, "The companion closed the connection.\n");
  EXPECT_EQ(finished.out, "");
}

// A fake companion on its own thread that sends the challenge and answers the request with reply(challenge).
class OneShotCompanion {
 public:
  explicit OneShotCompanion(std::function<std::optional<Bytes>(const Bytes& challenge)> reply)
      : thread_([this, reply = std::move(reply)] {
          const int fd = server_.accept();
          if (fd < 0) {
            return;
          }
          RawPeer peer = RawPeer::adopt(fd);
          const Bytes challenge(32, 7);
          peer.write(rawFrame(challenge));
          peer.readFrame();
          if (const auto frame = reply(challenge)) {
            peer.write(*frame);
          }
          peer.waitForEnd(10s);
        }) {}
  ~OneShotCompanion() { thread_.join(); }
  [[nodiscard]] std::uint16_t port() const { return server_.port(); }

 private:
  RawServer server_;
  std::thread thread_;
};

TEST(CliSend, NoReplyWithinTheLimitAndAReplyThatDoesNotDecodeAreSaidSo) {
  TempDir dir;
  const std::string key = dir.write("key", keyTextA);
  {
    OneShotCompanion silent([](const Bytes&) { return std::nullopt; });
    const Finished finished = runQuillmote(
        {"send", "--port", std::to_string(silent.port()), "--host", "127.0.0.1", "--key-file", key, "play"});
    EXPECT_EQ(finished.status, 3);
    EXPECT_EQ(finished.err, "The companion did not respond.\n");
    EXPECT_EQ(finished.out, "");
  }
  {
    OneShotCompanion wrongRecord([](const Bytes& challenge) {
      return rawFrame(Wire::seal(DeckRequest{.action = "x"}, keyOf(60), challenge, SealDirection::reply));
    });
    const Finished finished = runQuillmote({"send", "--port", std::to_string(wrongRecord.port()), "--host",
                                            "127.0.0.1", "--key-file", key, "play"});
    EXPECT_EQ(finished.status, 3);
    EXPECT_EQ(finished.err.rfind("The companion's reply is not valid: ", 0), 0U) << finished.err;
    EXPECT_GT(finished.err.size(), std::string("The companion's reply is not valid: \n").size())
        << "no detail";
    EXPECT_EQ(finished.out, "");
  }
}

// The terminal drawing back into modules: two module rows per line, dark drawn, light blank.
std::vector<std::vector<bool>> modulesOf(const std::string& drawing) {
  std::vector<std::vector<bool>> rows;
  std::size_t at = 0;
  while (at < drawing.size()) {
    const std::size_t end = drawing.find('\n', at);
    const std::string line = drawing.substr(at, end - at);
    at = end + 1;
    std::vector<bool> top;
    std::vector<bool> bottom;
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == ' ') {
        top.push_back(false);
        bottom.push_back(false);
        ++i;
        continue;
      }
      const std::string glyph = line.substr(i, 3);
      top.push_back(glyph == "█" || glyph == "▀");
      bottom.push_back(glyph == "█" || glyph == "▄");
      i += 3;
    }
    rows.push_back(top);
    rows.push_back(bottom);
  }
  return rows;
}

TEST(CliPair, PrintsTheUrlAndAQrCodeThatReadsBack) {
  TempDir dir;
  const std::string key = dir.write("key", keyTextA + "\n");
  const std::string png = dir.path() + "/pair.png";
  const Finished pair = runQuillmote({"pair", "--key-file", key, "--host", "studio-mac.local", "--png", png});
  ASSERT_EQ(pair.status, 0) << pair.err;
  const std::string url = pair.out.substr(0, pair.out.find('\n'));
  EXPECT_EQ(PairingCode::parse(url), PairingCode::make("studio-mac.local", keyTextA));

  const auto matrix = encodeQr(url);
  ASSERT_TRUE(matrix);
  const auto drawn = modulesOf(pair.out.substr(url.size() + 1));
  const int side = matrix->size + 8;
  ASSERT_GE(static_cast<int>(drawn.size()), side);
  for (int y = 0; y < side; ++y) {
    ASSERT_EQ(static_cast<int>(drawn[static_cast<std::size_t>(y)].size()), side) << "row " << y;
    for (int x = 0; x < side; ++x) {
      const bool inside = x >= 4 && y >= 4 && x < side - 4 && y < side - 4;
      EXPECT_EQ(drawn[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)],
                inside && matrix->at(x - 4, y - 4))
          << x << "," << y;
    }
  }

  const Finished read = [&] {
    // zbarimg is not ours: run it the same bounded way.
    std::string command = "zbarimg --nodbus --raw -q '" + png + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
      output += buffer;
    }
    const int raw = pipe != nullptr ? ::pclose(pipe) : -1;
    return Finished{.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, .out = output, .err = ""};
  }();
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.out, url + "\n");
}

// The name the responder answers for, with ".local"; without a responder the code carries an address
// (pair_hosts_test.cpp, in a network of its own).
TEST(CliPair, DefaultHostIsTheNameTheResponderAnswersFor) {
  TempDir dir;
  const std::string key = dir.write("key", keyTextA);
  FakeSystemBus bus(dir, FakeSystemBus::Avahi::answers);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  const Finished pair = runQuillmote({"pair", "--key-file", key});
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_EQ(pair.status, 0) << pair.err;
  EXPECT_EQ(pair.err, "");
  const auto code = PairingCode::parse(pair.out.substr(0, pair.out.find('\n')));
  ASSERT_TRUE(code);
  EXPECT_EQ(code->host(), "quillmote-fake-avahi.local");
}

// Without --key-file, pair and serve use the keyring item the app uses: made by the first of them, the same
// key every time after.
TEST(CliKeyring, PairAndServeWithoutKeyFileShareTheStoredKey) {
  const Finished pair = runQuillmote({"pair", "--host", "127.0.0.1"});
  ASSERT_EQ(pair.status, 0) << pair.err;
  const std::string url = pair.out.substr(0, pair.out.find('\n'));
  ASSERT_TRUE(PairingCode::parse(url)) << url;

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Serving serving = startServe("");
    ASSERT_TRUE(serving.program);
    const Finished sent = runQuillmote({"send", "--port", std::to_string(serving.port), url, "dance"});
    EXPECT_EQ(sent.out, refusedReply) << sent.err;
    EXPECT_EQ(sent.status, 1);
    serving.program->signal(SIGTERM);
    EXPECT_EQ(serving.program->wait(), 0);
  }
  const Finished again = runQuillmote({"pair", "--host", "127.0.0.1"});
  EXPECT_EQ(again.out.substr(0, again.out.find('\n')), url);
}

// A locked login keyring: serve and pair never put its unlock prompt on the desktop; they say what to do on
// standard error and exit 1, serve with the key failure as its status, as before. Without and with an item.
TEST(CliKeyring, LockedKeyringIsSaidOnStandardErrorWithoutAPrompt) {
  const std::string lockedText =
      "The login keyring is locked; unlock it, or give the key with --key-file FILE.\n";
  const std::string findPrompt = "xdotool search --onlyvisible --name '^Unlock Login Keyring$' | head -n1";
  for (const bool withItem : {false, true}) {
    SCOPED_TRACE(withItem ? "locked item" : "no item");
    std::string before;
    if (withItem) {
      const Finished stored = runQuillmote({"pair", "--host", "127.0.0.1"});
      ASSERT_EQ(stored.status, 0);
      before = stored.out.substr(0, stored.out.find('\n'));
    } else {
      std::system("secret-tool clear service dev.vintrel.Quillmote.companion account tablet");
      std::system("secret-tool clear service dev.vintrel.Quillmote.companion account pairing");
    }
    ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                          "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                          "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
              0);

    const Finished serve = runQuillmote({"serve", "--port", std::to_string(freePort())});
    EXPECT_EQ(serve.out, "Check the pairing key on this computer.\n");
    EXPECT_EQ(serve.err, lockedText);
    EXPECT_EQ(serve.status, 1);
    const Finished pair = runQuillmote({"pair", "--host", "127.0.0.1"});
    EXPECT_EQ(pair.out, "");
    EXPECT_EQ(pair.err, lockedText);
    EXPECT_EQ(pair.status, 1);
    // A new key, a new tablet, the list and the tablets' changes are refused the same way, and the stored
    // key stays (checked once unlocked, below).
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"pair", "--new-key", "--host", "127.0.0.1"},
                                               {"pair", "--add", "Studio iPad", "--host", "127.0.0.1"},
                                               {"tablets"},
                                               {"tablets", "--json"},
                                               {"tablets", "rename", "Tablet 1", "Den"},
                                               {"tablets", "remove", "--all"}}) {
      std::string said;
      for (const auto& arg : args) said += arg + " ";
      SCOPED_TRACE(said);
      const Finished refused = runQuillmote(args);
      EXPECT_EQ(refused.out, "");
      EXPECT_EQ(refused.err, lockedText);
      EXPECT_EQ(refused.status, 1);
    }
    EXPECT_NE(std::system((findPrompt + " | grep -q .").c_str()), 0) << "a prompt is on the display";

    // Unlocked again as a user would: secret-tool's store raises the prompt, answered with the session's
    // password (scripts/session-inner's).
    const std::string unlock =
        "printf x | secret-tool store --label=unlock quillmote-test unlock & p=$!; "
        "for i in $(seq 1 200); do w=$(" +
        findPrompt +
        "); [ -n \"$w\" ] && break; "
        "sleep 0.1; done; xdotool windowfocus --sync \"$w\" && sleep 0.3 && "
        "xdotool type --delay 20 session-pass && xdotool key Return; wait $p";
    ASSERT_EQ(std::system(unlock.c_str()), 0);
    if (withItem) {
      const Finished after = runQuillmote({"pair", "--host", "127.0.0.1"});
      EXPECT_EQ(after.out.substr(0, after.out.find('\n')), before) << "the locked --new-key changed the key";
    }
  }
}

// A scripted request goes through the real backend and the shipped resolve.py to Resolve's scripting (here
// the fake module the script finds through RESOLVE_SCRIPT_API).
TEST(CliServe, StatusComesFromResolveScripting) {
  TempDir dir;
  const std::string key = dir.write("key", keyTextA + "\n");
  const std::string state = dir.write(
      "resolve.json",
      R"({"page": "edit", "project": {"name": "Documentary", "timeline": {"name": "Assembly", )"
      R"("frameRate": "25", "start": 90000, "end": 99000, "timecode": "01:00:10:00", "clip": "Interview"}}})");
  ::setenv(
      "RESOLVE_SCRIPT_API",
      (std::string(std::getenv("QUILLMOTE_SOURCE_DIR")) + "/tests/fixtures/fake_resolve_scripting").c_str(),
      1);
  ::setenv("QUILLMOTE_FAKE_RESOLVE_STATE", state.c_str(), 1);
  Serving serving = startServe(key);
  ::unsetenv("RESOLVE_SCRIPT_API");
  ::unsetenv("QUILLMOTE_FAKE_RESOLVE_STATE");
  ASSERT_TRUE(serving.program);

  const Finished status = runQuillmote(
      {"send", "--port", std::to_string(serving.port), "--host", "127.0.0.1", "--key-file", key, "status"});
  EXPECT_EQ(status.status, 0) << status.out << status.err;
  const DeckReply reply = fromJson<DeckReply>(status.out);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.project, "Documentary");
  EXPECT_EQ(reply.timeline, "Assembly");
  EXPECT_EQ(reply.timecode, "01:00:10:00");
  EXPECT_EQ(reply.keyboard, false);  // no accessibility switch in this session
}

// Empty when the file cannot be read: a /proc file of a process that ends meanwhile fails its read with
// ESRCH, which a stream would throw for.
std::string readWhole(const std::filesystem::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return text;
  }
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The scripts running with entry ("NAME=value") in their environment: serve's children, or orphans once
// serve has gone.
std::vector<pid_t> scriptsWithEnvironment(const std::string& entry) {
  std::vector<pid_t> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos ||
        readWhole(it->path() / "cmdline").find(std::string("/resolve.py\0", 12)) == std::string::npos) {
      continue;
    }
    const std::string environment = '\0' + readWhole(it->path() / "environ");
    if (environment.find('\0' + entry + '\0') != std::string::npos) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

// The serve this test started on port: a child of ours running the tool with those arguments.
pid_t servePid(std::uint16_t port) {
  const std::string arguments = std::string("serve\0--port\0", 13) + std::to_string(port) + '\0';
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const std::string status = readWhole(it->path() / "status");
    const bool ours = status.find("\nPPid:\t" + std::to_string(::getpid()) + "\n") != std::string::npos;
    if (ours && readWhole(it->path() / "cmdline").find(arguments) != std::string::npos) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return -1;
}

// A serve whose scripts reach a fake Resolve that never answers: each script runs until it gives up, about
// two seconds.
struct SlowScripting {
  TempDir dir;
  std::string key = dir.write("key", keyTextA + "\n");
  std::string state = dir.write("resolve.json", R"({"delay": 30})");
  std::string stateEntry = "QUILLMOTE_FAKE_RESOLVE_STATE=" + state;
  Serving serving;

  SlowScripting() {
    ::setenv(
        "RESOLVE_SCRIPT_API",
        (std::string(std::getenv("QUILLMOTE_SOURCE_DIR")) + "/tests/fixtures/fake_resolve_scripting").c_str(),
        1);
    ::setenv("QUILLMOTE_FAKE_RESOLVE_STATE", state.c_str(), 1);
    serving = startServe(key);
    ::unsetenv("RESOLVE_SCRIPT_API");
    ::unsetenv("QUILLMOTE_FAKE_RESOLVE_STATE");
  }
  // A script that outlived its serve is nobody's child any more: end it here.
  ~SlowScripting() {
    serving.program.reset();
    for (const pid_t pid : scriptsWithEnvironment(stateEntry)) {
      ::kill(pid, SIGKILL);
    }
  }
  SlowScripting(const SlowScripting&) = delete;
  SlowScripting& operator=(const SlowScripting&) = delete;

  // Asks for the status in the background, and waits until its script runs.
  std::unique_ptr<Background> statusRunning() {
    auto status = std::make_unique<Background>(std::vector<std::string>{
        "send", "--port", std::to_string(serving.port), "--host", "127.0.0.1", "--key-file", key, "status"});
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (scriptsWithEnvironment(stateEntry).empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(scriptsWithEnvironment(stateEntry).empty()) << "the status script never started";
    return status;
  }
};

// A script runs beside the exchanges: whatever connection it could hold open outlives the companion's close.
TEST(CliServe, RefusedRequestDuringAScriptIsSeenClosedAtOnce) {
  SlowScripting scripting;
  ASSERT_TRUE(scripting.serving.program);
  RawPeer early(scripting.serving.port);
  const auto challenge = early.readFrame();
  ASSERT_TRUE(challenge);  // accepted before the script starts
  const auto status = scripting.statusRunning();

  early.write(
      rawFrame(Wire::seal(DeckRequest{.action = "dance"}, keyOf(60), *challenge, SealDirection::request)));
  const auto reply = early.readFrame();
  ASSERT_TRUE(reply);
  EXPECT_EQ(Wire::open<DeckReply>(*reply, keyOf(60), *challenge, SealDirection::reply).message,
            "This command is unavailable.");
  const auto replied = std::chrono::steady_clock::now();
  const RawPeer::Ending ending = early.waitForEnd(10s);
  EXPECT_EQ(ending.end, RawPeer::End::orderly);
  // The script holding it would keep it open for about two more seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - replied, 1s);
  EXPECT_EQ(status->wait(), 1);  // the script gave up on Resolve
}

// SIGTERM while a script hangs: serve waits a second at most for it, then closes its connection (the tablet
// is told so) and exits 0; the port is free at once for the next serve.
TEST(CliServe, SigtermDuringAHangingScriptEndsServeAfterASecondAndFreesThePort) {
  SlowScripting scripting;
  ASSERT_TRUE(scripting.serving.program);
  TempDir dir;
  const std::string errFile = dir.path() + "/send.err";
  Background status({"send", "--port", std::to_string(scripting.serving.port), "--host", "127.0.0.1",
                     "--key-file", scripting.key, "status"},
                    errFile);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (scriptsWithEnvironment(scripting.stateEntry).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(scriptsWithEnvironment(scripting.stateEntry).empty()) << "the status script never started";
  const auto terminated = std::chrono::steady_clock::now();
  scripting.serving.program->signal(SIGTERM);
  EXPECT_EQ(scripting.serving.program->wait(), 0);
  const auto took = std::chrono::steady_clock::now() - terminated;
  EXPECT_GE(took, 900ms) << "serve did not wait for the request under way";
  EXPECT_LT(took, 2500ms) << "serve waited for the hanging script";
  EXPECT_EQ(status.wait(), 3);  // no reply
  EXPECT_EQ(readWhole(errFile), "The companion closed the connection.\n");

  // While the script may still run, the next serve on the port starts.
  Background next({"serve", "--port", std::to_string(scripting.serving.port), "--key-file", scripting.key});
  next.outputUntil("\n", 20s);
  EXPECT_EQ(next.outputUntil("Ready to pair\n", 20s), "Starting…\nReady to pair\n");
  next.signal(SIGTERM);
  EXPECT_EQ(next.wait(), 0);
}

// SIGTERM with requests under way: serve stops accepting at once, the requests already read are carried out
// and answered, and serve then exits 0.
TEST(CliServe, SigtermLetsTheRequestsUnderWayAnswerAndRefusesNewConnections) {
  TempDir dir;
  const std::string key = dir.write("key", keyTextA + "\n");
  const std::string state = dir.write(
      "resolve.json",
      R"({"callDelay": 0.6, "page": "edit", "project": {"name": "Documentary", "timeline": {"name": "Assembly", )"
      R"("frameRate": "25", "start": 90000, "end": 99000, "timecode": "01:00:10:00", "clip": "Interview"}}})");
  const std::string stateEntry = "QUILLMOTE_FAKE_RESOLVE_STATE=" + state;
  ::setenv(
      "RESOLVE_SCRIPT_API",
      (std::string(std::getenv("QUILLMOTE_SOURCE_DIR")) + "/tests/fixtures/fake_resolve_scripting").c_str(),
      1);
  ::setenv("QUILLMOTE_FAKE_RESOLVE_STATE", state.c_str(), 1);
  Serving serving = startServe(key);
  ::unsetenv("RESOLVE_SCRIPT_API");
  ::unsetenv("QUILLMOTE_FAKE_RESOLVE_STATE");
  ASSERT_TRUE(serving.program);

  Background status(
      {"send", "--port", std::to_string(serving.port), "--host", "127.0.0.1", "--key-file", key, "status"});
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (scriptsWithEnvironment(stateEntry).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(scriptsWithEnvironment(stateEntry).empty()) << "the status script never started";
  serving.program->signal(SIGTERM);
  const auto refused = [port = serving.port] {
    asio::io_context io;
    asio::ip::tcp::socket probe(io);
    std::error_code error;
    probe.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
    return error == asio::error::connection_refused;
  };
  const auto signalled = std::chrono::steady_clock::now();
  while (!refused() && std::chrono::steady_clock::now() - signalled < 2s) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(refused()) << "serve still accepts after SIGTERM";

  EXPECT_EQ(status.wait(), 0) << "the request under way was not answered";
  const DeckReply reply = fromJson<DeckReply>(status.outputUntil("}\n"));
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.project, "Documentary");
  EXPECT_EQ(serving.program->wait(), 0);
  for (const pid_t pid : scriptsWithEnvironment(stateEntry)) ::kill(pid, SIGKILL);
}

struct Descriptor {
  std::string target;  // what it points at, as its /proc link reads
  bool closeOnExec = false;
};

// The open descriptors of a process, from its /proc folder.
std::map<int, Descriptor> descriptorsOf(const std::filesystem::path& proc) {
  std::map<int, Descriptor> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it(proc / "fd", error), end; !error && it != end;
       it.increment(error)) {
    const std::string fd = it->path().filename().string();
    const std::string info = readWhole(proc / "fdinfo" / fd);
    const std::size_t at = info.find("flags:");
    std::error_code unread;
    const std::string target = std::filesystem::read_symlink(it->path(), unread).string();
    if (at == std::string::npos || unread) {
      continue;  // closed since the listing
    }
    const unsigned long flags = std::stoul(info.substr(at + 6), nullptr, 8);
    found[std::stoi(fd)] = Descriptor{.target = target, .closeOnExec = (flags & O_CLOEXEC) != 0};
  }
  return found;
}

// Any program the companion starts, by our code or a library's, must not inherit its sockets.
TEST(CliServe, DescriptorsOfItsOwnCloseOnExec) {
  TempDir dir;
  const std::string key = dir.write("key", keyTextA + "\n");
  Serving serving = startServe(key);
  ASSERT_TRUE(serving.program);
  RawPeer peer(serving.port);
  ASSERT_TRUE(peer.readFrame());  // accepted
  const pid_t pid = servePid(serving.port);
  ASSERT_GT(pid, 0);
  // serve keeps its memory private (not dumpable), so only root may read its descriptors.
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  if (::access(fds.c_str(), R_OK | X_OK) != 0) {
    GTEST_SKIP() << "serve's " << fds << " is readable by root only (serve is not dumpable)";
  }

  // What serve inherited from this test (and the test from whoever ran it) is not serve's to close.
  const std::map<int, Descriptor> ours = descriptorsOf("/proc/self");
  int sockets = 0;
  for (const auto& [fd, descriptor] : descriptorsOf("/proc/" + std::to_string(pid))) {
    const auto inherited = ours.find(fd);
    if (fd <= STDERR_FILENO || (inherited != ours.end() && !inherited->second.closeOnExec &&
                                inherited->second.target == descriptor.target)) {
      continue;
    }
    EXPECT_TRUE(descriptor.closeOnExec) << fd << " -> " << descriptor.target;
    sockets += descriptor.target.starts_with("socket:") ? 1 : 0;
  }
  EXPECT_GE(sockets, 2) << "the listener's and the accepted connection's at least";
}

}  // namespace
}  // namespace quillmote::testing
