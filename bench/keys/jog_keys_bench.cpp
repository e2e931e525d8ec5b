// A jog of 240 frames by keys, against the key recorder (a stand-in Resolve on the session's X server): the
// whole request through the backend with the shipped resolve.py finding no scripting connection, and the
// X11 poster alone, one burst of 240 presses against 240 single presses. For comparison the same jog, and a
// status, through the script with scripting answering. Each figure is from the request to its reply, and to
// the moment the recorder has written the last key. Run inside scripts/session-run.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/backend_harness.hpp"
#include "bench/figures.hpp"
#include "platform/linux/desktop/x11_connection.hpp"
#include "platform/linux/desktop/x11_key_poster.hpp"

extern char** environ;

namespace quillmote::bench {
namespace {

constexpr KeyChord rightArrow{0xff53, 0};  // XK_Right

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr unsigned frames = 240;
// What the recorder writes for one press of the Right Arrow: "press Right 0\n" and "release Right 0\n".
constexpr std::uintmax_t bytesPerPress = 14 + 16;

std::filesystem::path statePath;
std::filesystem::path recordPath;

void writeState(const char* mode) {
  std::ofstream(statePath) << R"({"record": false, "mode": ")" << mode
                           << R"(", "page": "edit", "project": {"name": "Documentary", "timeline": {)"
                              R"("name": "Assembly", "frameRate": "24", "dropFrame": "0", "start": 86400, )"
                              R"("end": 100800, "timecode": "01:00:00:00", "clip": "A001_C002"}}})";
}

std::uintmax_t recorded() {
  std::error_code ignored;
  const std::uintmax_t size = std::filesystem::file_size(recordPath, ignored);
  return ignored ? 0 : size;
}

// Waits until the recorder has written `until` bytes; false after 10 s.
bool arrived(std::uintmax_t until) {
  const auto limit = Clock::now() + std::chrono::seconds(10);
  while (recorded() < until) {
    if (Clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

void printRow(const char* what, const std::vector<double>& replies, const std::vector<double>& keys) {
  const Figures r = figuresOf(replies);
  std::printf("  %-44s n=%-3zu reply p50 %7.2f p90 %7.2f max %7.2f ms", what, replies.size(), r.p50, r.p90,
              r.max);
  if (!keys.empty()) {
    const Figures k = figuresOf(keys);
    std::printf(" | last key p50 %7.2f p90 %7.2f max %7.2f ms", k.p50, k.p90, k.max);
  }
  std::printf("\n");
}

// One timed step: the call (true when it did what it should) and, when presses is not 0, the wait for them.
void timeStep(unsigned presses, const std::function<bool()>& call, std::vector<double>& replies,
              std::vector<double>& keys) {
  const std::uintmax_t before = recorded();
  const auto begin = Clock::now();
  if (!call()) {
    std::fprintf(stderr, "a request failed\n");
    std::exit(1);
  }
  replies.push_back(Ms(Clock::now() - begin).count());
  if (presses == 0) return;
  if (!arrived(before + presses * bytesPerPress)) {
    std::fprintf(stderr, "the recorder did not get every key\n");
    std::exit(1);
  }
  keys.push_back(Ms(Clock::now() - begin).count());
}

// The backend with the X11 poster against the recorder, whose process stands in as Resolve, in front.
class Backend : public BenchBackend<X11KeyPoster> {
 public:
  explicit Backend(pid_t resolve) : BenchBackend(ScriptLocation{.script = QUILLMOTE_SHIPPED_SCRIPT}) {
    apps().setRunning(resolve);
    apps().setActive(true);
  }
};

int run(int argc, char** argv) {
  int rounds = 40;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "no DISPLAY: run inside scripts/session-run\n");
    return 77;
  }
  const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  const std::filesystem::path dir = base / ("quillmote-jog-keys-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  statePath = dir / "state.json";
  recordPath = dir / "keys";
  setenv("RESOLVE_SCRIPT_API", QUILLMOTE_FAKE_RESOLVE_API, 1);
  setenv("RESOLVE_SCRIPT_LIB", (dir / "no-fusionscript.so").c_str(), 1);
  setenv("QUILLMOTE_FAKE_RESOLVE_STATE", statePath.c_str(), 1);
  setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
  bench::printMachine();

  std::string program = KEY_RECORDER;
  std::string record = recordPath.string();
  char* recorderArgs[] = {program.data(), record.data(), nullptr};
  pid_t recorder = -1;
  if (posix_spawn(&recorder, program.c_str(), nullptr, nullptr, recorderArgs, environ) != 0) return 1;
  const auto limit = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto connection = x11::Connection::open();
    if (connection && !connection->windowsOf(recorder).empty()) break;
    if (Clock::now() > limit) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::printf("\njog %u, Resolve in front, %d rounds\n", frames, rounds);
  {
    Backend backend(recorder);
    writeState("none");
    (void)backend.call("status");  // the script is up, as after any earlier request
    std::vector<double> replies;
    std::vector<double> keys;
    for (int i = 0; i < rounds; ++i) {
      writeState("none");
      timeStep(
          frames, [&] { return backend.call("jog", frames).ok; }, replies, keys);
    }
    printRow("by keys, scripting gives nothing (backend)", replies, keys);

    std::vector<double> scripted;
    std::vector<double> none;
    for (int i = 0; i < rounds; ++i) {
      writeState("ok");
      timeStep(
          0, [&] { return backend.call("jog", frames).ok; }, scripted, none);
    }
    printRow("through the script, scripting on (backend)", scripted, none);
    std::vector<double> status;
    for (int i = 0; i < rounds; ++i) {
      writeState("ok");
      timeStep(
          0, [&] { return backend.call("status").ok; }, status, none);
    }
    printRow("status, scripting on (backend)", status, none);
  }
  {
    X11KeyPoster poster;
    const ResolveApp app{recorder};
    std::vector<double> burstReplies;
    std::vector<double> burstKeys;
    std::vector<double> singleReplies;
    std::vector<double> singleKeys;
    for (int i = 0; i < rounds; ++i) {
      timeStep(
          frames,
          [&] { return poster.postRepeated(app, rightArrow, frames, noDeadline) == KeyPostOutcome::posted; },
          burstReplies, burstKeys);
      timeStep(
          frames,
          [&] {
            for (unsigned press = 0; press < frames; ++press) {
              if (poster.post(app, rightArrow, noDeadline) != KeyPostOutcome::posted) return false;
            }
            return true;
          },
          singleReplies, singleKeys);
    }
    printRow("X11 poster: one burst of 240 presses", burstReplies, burstKeys);
    printRow("X11 poster: 240 single presses in a loop", singleReplies, singleKeys);
  }

  kill(recorder, SIGTERM);
  waitpid(recorder, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace quillmote::bench

int main(int argc, char** argv) {
  return quillmote::bench::run(argc, argv);
}
