// Scripted requests against the project's fake Resolve module, in one run: one-shot runs of resolve.py (a
// process for each request, `python3 resolve.py ACTION VALUE`, as the bridge ran it before it kept one)
// against the kept script (`resolve.py --serve` through the backend), one request at a time and as a burst of
// 20 jog steps; then what an idle companion costs. The driver runs on the main thread; not part of ctest.
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "backend/script_bridge.hpp"
#include "bench/backend_harness.hpp"
#include "bench/figures.hpp"
#include "fakes/fake_key_poster.hpp"
#include "platform/process_spawn.hpp"

namespace quillmote::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

const std::filesystem::path script = QUILLMOTE_SHIPPED_SCRIPT;
std::filesystem::path statePath;

// The fake Resolve's state, written afresh before each timed step. The fake reads it on every call; it keeps
// no log of the calls here, whose writes would be timed too.
void resetResolve() {
  std::ofstream(statePath)
      << R"({"record": false, "page": "edit", "project": {"name": "Documentary", "timeline": {)"
         R"("name": "Assembly", "frameRate": "24", "dropFrame": "0", "start": 86400, )"
         R"("end": 100800, "timecode": "01:00:00:00", "clip": "A001_C002"}}})";
}

std::string timecodeNow() {
  std::ifstream in(statePath);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t at = text.find("\"timecode\": \"");
  return at == std::string::npos ? "?" : text.substr(at + 13, 11);
}

// One request as the bridge used to run it: a process, its output to the end, the last line that decodes.
DeckReply oneShot(const char* action, const char* value) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) std::exit(1);
  const std::optional<pid_t> pid = spawnProcess({.argv = {"/usr/bin/python3", script.string(), action, value},
                                                 .output = ChildStream::descriptor(ends[1]),
                                                 .error = ChildStream::nullDevice(),
                                                 .detach = SpawnRequest::Detach::ownGroup});
  close(ends[1]);
  std::string output;
  char buffer[65536];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  close(ends[0]);
  if (pid) {
    int status = 0;
    waitpid(*pid, &status, 0);
  }
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < output.size();) {
    const std::size_t lf = std::min(output.find('\n', from), output.size());
    if (lf > from) lines.push_back(output.substr(from, lf - from));
    from = lf + 1;
  }
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (auto reply = replyFromLine(*line)) return *reply;
  }
  return DeckReply{.ok = false, .message = "no reply"};
}

void printRow(const char* what, std::size_t n, const Figures& f) {
  std::printf("  %-34s n=%-4zu p50 %8.2f  p90 %8.2f  p99 %8.2f  max %8.2f ms\n", what, n, f.p50, f.p90, f.p99,
              f.max);
}

// The backend over fakes; the key poster is a fake too.
class Backend : public BenchBackend<FakeKeyPoster> {
 public:
  explicit Backend(std::chrono::nanoseconds idle = scriptIdleTime)
      : BenchBackend(ScriptLocation{.script = script}, idle) {}
};

template <typename Call>
std::vector<double> timeEach(int samples, Call call) {
  std::vector<double> ms;
  for (int i = 0; i < samples; ++i) {
    resetResolve();
    const auto begin = Clock::now();
    const DeckReply reply = call();
    ms.push_back(Ms(Clock::now() - begin).count());
    if (!reply.ok) {
      std::fprintf(stderr, "request failed: %s\n", reply.message.c_str());
      std::exit(1);
    }
  }
  return ms;
}

double cpuMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Our resolve.py children, and the CPU time (ms) one of them used so far.
std::vector<pid_t> scriptChildren() {
  std::vector<pid_t> found;
  const std::string parent = "\nPPid:\t" + std::to_string(getpid()) + "\n";
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    const std::string s{std::istreambuf_iterator<char>(status), std::istreambuf_iterator<char>()};
    std::ifstream cmdline(entry.path() / "cmdline");
    const std::string c{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
    if (s.find(parent) != std::string::npos && c.find("resolve.py") != std::string::npos) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

double childCpuMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t at = line.rfind(')') + 2;
  for (int field = 3; field < 14; ++field) at = line.find(' ', at) + 1;
  const double ticks = std::stod(line.substr(at)) + std::stod(line.substr(line.find(' ', at) + 1));
  return ticks * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int run(int argc, char** argv) {
  int samples = 300;
  int oneShotSamples = 60;
  int rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int number = std::atoi(argv[i + 1]);
    if (option == "--samples") samples = number;
    if (option == "--one-shot-samples") oneShotSamples = number;
    if (option == "--rounds") rounds = number;
  }
  // The fake's state lives in memory where there is a tmpfs: its file round trips on every call are the
  // fake's cost, not the companion's.
  const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  const std::filesystem::path dir = base / ("quillmote-script-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  statePath = dir / "state.json";
  setenv("RESOLVE_SCRIPT_API", QUILLMOTE_FAKE_RESOLVE_API, 1);
  setenv("RESOLVE_SCRIPT_LIB", (dir / "no-fusionscript.so").c_str(), 1);
  setenv("QUILLMOTE_FAKE_RESOLVE_STATE", statePath.c_str(), 1);
  setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
  bench::printMachine();

  std::printf("\nstatus, one request at a time (end to end, from the request to its reply)\n");
  printRow("one-shot run (python3 resolve.py)", static_cast<std::size_t>(oneShotSamples),
           figuresOf(timeEach(oneShotSamples, [] { return oneShot("status", "0"); })));
  double warmP50 = 0;
  {
    Backend backend;
    resetResolve();
    const auto begin = Clock::now();
    (void)backend.call("status");
    std::printf("  %-34s %.2f ms (starts the script)\n", "kept script, first request",
                Ms(Clock::now() - begin).count());
    const Figures warm = figuresOf(timeEach(samples, [&] { return backend.call("status"); }));
    printRow("kept script, through the backend", static_cast<std::size_t>(samples), warm);
    warmP50 = warm.p50;
  }
  {
    ScriptBridge bridge(ScriptLocation{.script = script});
    resetResolve();
    (void)bridge.run("status", {});
    printRow("kept script, the bridge alone", static_cast<std::size_t>(samples),
             figuresOf(timeEach(samples, [&] { return bridge.run("status", {}).reply; })));
  }
  {
    // The floor: a kept script that answers at once, without Resolve (tests/fixtures/scripts/served.py).
    ScriptBridge bridge(ScriptLocation{.script = QUILLMOTE_SERVED_FIXTURE});
    (void)bridge.run("status", {});
    printRow("floor: kept script without Resolve", static_cast<std::size_t>(samples),
             figuresOf(timeEach(samples, [&] { return bridge.run("status", {}).reply; })));
  }

  std::printf("\nburst of 20 jog steps of one frame, handed over at once (time to the last reply)\n");
  std::vector<double> oneShotBurst;
  std::vector<double> warmBurst;
  std::string warmTimecode;
  {
    Backend backend;
    resetResolve();
    (void)backend.call("status");  // the script is up, as after any earlier request
    for (int round = 0; round < rounds; ++round) {
      resetResolve();
      const auto begin = Clock::now();
      std::vector<std::future<DeckReply>> replies;
      for (int i = 0; i < 20; ++i) replies.push_back(backend.start("jog", 1));
      for (auto& reply : replies) {
        if (!reply.get().ok) std::exit(1);
      }
      warmBurst.push_back(Ms(Clock::now() - begin).count());
      warmTimecode = timecodeNow();
    }
    for (int round = 0; round < std::min(rounds, 3); ++round) {
      resetResolve();
      const auto begin = Clock::now();
      for (int i = 0; i < 20; ++i) {  // one after another, as the serial script queue ran them
        if (!oneShot("jog", "1").ok) std::exit(1);
      }
      oneShotBurst.push_back(Ms(Clock::now() - begin).count());
    }
  }
  printRow("one-shot runs", oneShotBurst.size(), figuresOf(oneShotBurst));
  const Figures burst = figuresOf(warmBurst);
  printRow("kept script, through the backend", warmBurst.size(), burst);
  std::printf("  playhead after each warm burst: %s (20 frames on from 01:00:00:00)\n", warmTimecode.c_str());

  std::printf("\nidle\n");
  {
    Backend backend;
    std::printf("  script processes before any scripted request: %zu\n", scriptChildren().size());
    resetResolve();
    (void)backend.call("status");
    const std::vector<pid_t> kept = scriptChildren();
    const double theirs = kept.empty() ? 0 : childCpuMs(kept.front());
    const double ours = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double oursIdle = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - ours;
    const double theirsIdle = kept.empty() ? 0 : childCpuMs(kept.front()) - theirs;
    std::printf(
        "  CPU over 10 s idle with the script kept: companion side %.2f ms, script %.0f ms (%zu kept)\n",
        oursIdle, theirsIdle, kept.size());
  }
  {
    Backend backend(std::chrono::seconds(1));
    resetResolve();
    (void)backend.call("status");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::printf("  script processes 1.5 s after the last request with a 1 s idle limit: %zu\n",
                scriptChildren().size());
  }

  std::printf(
      "\ntargets: status p50 warm %.2f ms (<= 2 ms: %s); burst's last reply p50 %.1f ms, max %.1f ms "
      "(<= 50 ms: %s)\n",
      warmP50, warmP50 <= 2 ? "met" : "MISSED", burst.p50, burst.max, burst.max <= 50 ? "met" : "MISSED");
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace quillmote::bench

int main(int argc, char** argv) {
  return quillmote::bench::run(argc, argv);
}
