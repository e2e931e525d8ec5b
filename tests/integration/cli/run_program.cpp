// Child processes for the command-line tests.
#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

// Starts the quillmote binary as a child with its output on pipes and gathers what it prints. A
// one-shot run drains both pipes until they close or the deadline passes, then reaps the child,
// killing it first if a pipe is still open. A background program has only its standard output
// kept, read just while outputUntil runs and added to one growing text. Its process id is reaped
// by wait or else by the destructor.
extern char** environ;

namespace quillmote::testing {

namespace {

pid_t spawn(const std::vector<std::string>& args, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The pipe ends are close-on-exec but these copies are not, so the originals vanish at exec.
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  std::vector<std::string> all{quillmoteBinary()};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers refer into all, so it must be complete first and outlive the spawn.
  std::vector<char*> argv;
  for (auto& arg : all) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    throw std::runtime_error("cannot start " + all[0]);
  }
  return pid;
}

int statusOf(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Reads whatever is there within wait; false at the end of the stream.
bool readSome(int fd, std::string& into, std::chrono::milliseconds wait) {
  pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
  // A timeout or failed poll counts as still open, leaving the caller's deadline to end the loop.
  // A hang-up makes poll return 1, and the read then reports the end once buffered bytes are gone.
  if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) {
    return true;
  }
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) {
    return false;
  }
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

std::string quillmoteBinary() {
  const char* dir = std::getenv("QUILLMOTE_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/quillmote";
}

Finished runQuillmote(const std::vector<std::string>& args, std::chrono::milliseconds wait) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("no pipe");
  }
  const pid_t pid = spawn(args, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  Finished finished;
  bool outOpen = true;
  bool errOpen = true;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Reading the pipes in turn with short waits keeps a full one from blocking the program while
  // the other is watched.
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
    if (outOpen) {
      outOpen = readSome(out[0], finished.out, std::chrono::milliseconds(20));
    }
    if (errOpen) {
      errOpen = readSome(err[0], finished.err, std::chrono::milliseconds(20));
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  if (outOpen || errOpen) {
    ::kill(pid, SIGKILL);
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  // This is -1 even if the program exited with 0 but something held a pipe open past the deadline.
  finished.status = (outOpen || errOpen) ? -1 : statusOf(raw);
  return finished;
}

Background::Background(const std::vector<std::string>& args, const std::string& errFile) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("no pipe");
  }
  // Truncating means that a file reused for another start holds only the last program's errors.
  const int err = errFile.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                                  : ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = spawn(args, out[1], err);
  ::close(err);
  ::close(out[1]);
  out_ = out[0];
}

Background::~Background() {
  // Once reaped, the id may belong to another process and must not be signalled.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
  }
  ::close(out_);
}

std::string Background::outputUntil(const std::string& text, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!output_.ends_with(text) && std::chrono::steady_clock::now() < deadline) {
    if (!readSome(out_, output_, std::chrono::milliseconds(50))) {
      break;
    }
  }
  return output_;
}

void Background::signal(int number) {
  ::kill(pid_, number);
}

int Background::wait(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      reaped_ = true;
      return statusOf(raw);
    }
    ::usleep(20000);
  }
  // The program is left running here, for a later wait or the destructor.
  return -1;
}

TempDir::TempDir() {
  std::string pattern = std::filesystem::temp_directory_path() / "quillmote-cli-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("no temporary directory");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content, unsigned mode) const {
  const std::string file = path_ + "/" + name;
  // The temporary stream closes at the end of this statement, so a read-only mode can still be set
  // afterwards.
  std::ofstream(file, std::ios::binary) << content;
  ::chmod(file.c_str(), mode);
  return file;
}

}  // namespace quillmote::testing
