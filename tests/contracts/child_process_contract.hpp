/*
 * Runs short shell scripts as child processes and checks what ChildProcess shows of them from
 * start through reading and writing to end(). Output is mostly gathered by polling until an
 * expected text appears, so a test knows what state the script has reached before acting on it.
 * The cases rely on end() being the step that kills the group and reaps the child; until then the
 * process id stays valid for signals and /proc lookups. The waiting loops have deadlines, so a
 * broken implementation fails a comparison instead of hanging there.
 */
#pragma once
// What every ChildProcess must do (platform/child_process.hpp), run against the Linux one (no fake stands in
// for it: the script bridge's tests drive real programs). A harness gives:
//   std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv);  // as startChildProcess
// Use from the test's thread.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"

namespace quillmote::contract {

using namespace std::chrono_literals;

inline std::vector<std::string> shell(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

// Its output until it holds wanted (or ends, or a generous limit passes).
inline std::string outputUntil(ChildProcess& process, const std::string& wanted) {
  std::string all;
  std::string chunk;
  const auto end = ChildProcess::Clock::now() + 15s;
  // Reads in slices of 100 ms so the 15 s limit is checked between them. A slice without output
  // just goes round again, and on timeout the partial text is returned for the caller's comparison
  // to show.
  while (all.find(wanted) == std::string::npos && ChildProcess::Clock::now() < end) {
    const auto got = process.read(ChildProcess::Clock::now() + 100ms, chunk);
    if (got == ChildProcess::Output::ended) break;
    if (got == ChildProcess::Output::bytes) all += chunk;
  }
  return all;
}

// A process that is gone, or a zombie of someone else's (ended, and waiting only to be reaped).
inline bool goneOrDead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The line reads "pid (name) state ...", and the name may itself hold spaces or parentheses, so
  // only the last ')' is a sure mark. In "42 (a) b) Z 1" it is at index 8 and the state at 10.
  const auto state = line.rfind(')');
  return state != std::string::npos && line.size() > state + 2 && line[state + 2] == 'Z';
}

template <typename Harness>
class ChildProcessContract : public ::testing::Test {
 protected:
  Harness harness_;
};
TYPED_TEST_SUITE_P(ChildProcessContract);

TYPED_TEST_P(ChildProcessContract, ItReadsWhatIsWrittenAnswersAndLeadsItsGroupUntilEnded) {
  // With exec, cat takes over the shell's process, so id() is cat itself and what is written comes
  // straight back.
  const auto process = this->harness_.start(shell("exec cat"));
  ASSERT_TRUE(process);
  EXPECT_EQ(::getpgid(process->id()), process->id());
  EXPECT_TRUE(process->write("ping\n", ChildProcess::Clock::now() + 5s));
  EXPECT_EQ(outputUntil(*process, "\n"), "ping\n");
  EXPECT_FALSE(process->exited());
  process->end();
  EXPECT_TRUE(process->exited());
  EXPECT_FALSE(process->write("late\n", ChildProcess::Clock::now() + 1s));
  std::string bytes;
  EXPECT_EQ(process->read(ChildProcess::Clock::now() + 1s, bytes), ChildProcess::Output::ended);
  process->end();  // again: nothing
}

TYPED_TEST_P(ChildProcessContract, APastDeadlineTakesWhatIsThereAndWaitsForNothing) {
  // The script blocks on its input first, so the read before "go" is sure to find nothing.
  const auto process = this->harness_.start(shell("read go; echo ready; exec sleep 30"));
  ASSERT_TRUE(process);
  // A read that appended to its buffer instead of replacing it would carry this text into the
  // result below.
  std::string bytes = "stale";
  EXPECT_EQ(process->read(ChildProcess::Clock::now() - 1s, bytes), ChildProcess::Output::none);
  ASSERT_TRUE(process->write("go\n", ChildProcess::Clock::now() + 5s));
  std::string all;
  const auto end = ChildProcess::Clock::now() + 15s;
  while (all != "ready\n" && ChildProcess::Clock::now() < end) {
    if (process->read(ChildProcess::Clock::now() - 1s, bytes) == ChildProcess::Output::bytes) all += bytes;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(all, "ready\n");
}

TYPED_TEST_P(ChildProcessContract, AProgramThatEndedSaysSoAndStaysUnreapedUntilEnded) {
  const auto process = this->harness_.start(shell("echo bye"));
  ASSERT_TRUE(process);
  // The script does not print "never", so this collects everything up to the end of output.
  EXPECT_EQ(outputUntil(*process, "never"), "bye\n");
  std::string bytes;
  EXPECT_EQ(process->read(ChildProcess::Clock::now() + 1s, bytes), ChildProcess::Output::ended);
  const auto end = ChildProcess::Clock::now() + 15s;
  while (!process->exited() && ChildProcess::Clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process->exited());
  // Signal 0 only tests that the id exists, and a zombie still counts.
  EXPECT_EQ(::kill(process->id(), 0), 0) << "reaped before end(): its id could name another process";
  process->end();
  // -1 means there is no such child left to wait for; a zombie would have given its id.
  EXPECT_EQ(::waitpid(process->id(), nullptr, WNOHANG), -1) << "left unreaped";
}

TYPED_TEST_P(ChildProcessContract, AWriteThatCannotGoOutFailsWithoutSigpipe) {
  struct Case {
    const char* name;
    std::string script;
    std::string ready;  // output that says it is in that state
  };
  const Case cases[] = {
      {"closed its input", "exec 0<&-; echo closed; exec sleep 30", "closed\n"},
      {"does not read", "echo sleeping; exec sleep 30", "sleeping\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto process = this->harness_.start(shell(c.script));
    ASSERT_TRUE(process);
    ASSERT_EQ(outputUntil(*process, c.ready), c.ready);
    // More than any pipe holds.
    EXPECT_FALSE(process->write(std::string(std::size_t{4} << 20, 'x'), ChildProcess::Clock::now() + 300ms));
    // A blocked SIGPIPE would leave no trace but a pending one; an unblocked one would by default
    // have killed the test.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  }
}

TYPED_TEST_P(ChildProcessContract, EndReachesAProgramOfItsGroupThatIgnoresTerm) {
  // An ignored signal stays ignored across exec, so sleep does not react to TERM. It would run for
  // 60 s, well past the 15 s wait below, so only a stronger signal to the group passes.
  const auto process = this->harness_.start(shell("(trap '' TERM; exec sleep 60) & echo $!; wait"));
  ASSERT_TRUE(process);
  const std::string line = outputUntil(*process, "\n");
  ASSERT_FALSE(line.empty());
  const pid_t grandchild = std::stoi(line);
  process->end();
  const auto end = ChildProcess::Clock::now() + 15s;
  while (!goneOrDead(grandchild) && ChildProcess::Clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(goneOrDead(grandchild));
}

TYPED_TEST_P(ChildProcessContract, ItGetsOurEnvironmentAndFolderButOnlyTheThreeStandardDescriptors) {
  ::setenv("QUILLMOTE_CHILD_CONTRACT", "inherited", 1);
  // Without close-on-exec this would survive into the child and appear as an extra number in the
  // listing. The script lists the shell's own descriptors through $$, so the one ls opens for the
  // folder does not show.
  const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  const auto process = this->harness_.start(
      shell("echo $QUILLMOTE_CHILD_CONTRACT; pwd -P; ls /proc/$$/fd; readlink /proc/$$/fd/2; echo end"));
  ::close(leaked);
  ::unsetenv("QUILLMOTE_CHILD_CONTRACT");
  ASSERT_TRUE(process);
  // Standard error is the null device.
  EXPECT_EQ(outputUntil(*process, "end\n"),
            "inherited\n" + std::filesystem::current_path().string() + "\n0\n1\n2\n/dev/null\nend\n");
}

TYPED_TEST_P(ChildProcessContract, NothingWhenTheProgramCannotBeStarted) {
  // The last case exists but is a folder, which cannot be executed. The failure must come from
  // start() itself, not from a child that exits at once.
  const std::vector<std::string> cases[] = {
      {},
      {"/nonexistent/program"},
      {"sh", "-c", "true"},  // a bare name is never looked up in PATH
      {std::filesystem::temp_directory_path().string()},
  };
  for (const auto& argv : cases) {
    SCOPED_TRACE(argv.empty() ? "no argv" : argv[0]);
    EXPECT_EQ(this->harness_.start(argv), nullptr);
  }
}

// A new test must be named here too, or GoogleTest reports it as missing from the suite.
REGISTER_TYPED_TEST_SUITE_P(ChildProcessContract, ItReadsWhatIsWrittenAnswersAndLeadsItsGroupUntilEnded,
                            APastDeadlineTakesWhatIsThereAndWaitsForNothing,
                            AProgramThatEndedSaysSoAndStaysUnreapedUntilEnded,
                            AWriteThatCannotGoOutFailsWithoutSigpipe,
                            EndReachesAProgramOfItsGroupThatIgnoresTerm,
                            ItGetsOurEnvironmentAndFolderButOnlyTheThreeStandardDescriptors,
                            NothingWhenTheProgramCannotBeStarted);

}  // namespace quillmote::contract
