// See locked_folder.hpp. Every file is reached through the folder's descriptor (openat, renameat), so the
// folder that was locked is the one written in, and no name is looked up twice.
#include "platform/locked_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "wire/system_call_error.hpp"

namespace quillmote {
namespace {

using namespace std::chrono_literals;

// Another holder writes a file of a few kilobytes; one that keeps the lock longer has stopped, and the
// caller's thread (the GUI's) must not wait for it.
constexpr auto lockWait = 1s;
constexpr auto lockRetry = 10ms;

std::string lastError() {
  return lastSystemError().message();
}

// The folders on the path that do not exist yet, from the top, mode 700 whatever the umask.
std::optional<std::string> makeFolders(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const auto& part : folder) {
    made /= part;
    struct stat status {};
    if (::stat(made.c_str(), &status) == 0) continue;
    if (::mkdir(made.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by another
      return lastError();
    }
    if (::chmod(made.c_str(), 0700) != 0) return lastError();
  }
  return std::nullopt;
}

// flock without waiting, tried again until lockWait has passed. A file system without flock is written
// without it (the rename alone still keeps the file whole).
bool lock(int fd) {
  const auto giveUp = std::chrono::steady_clock::now() + lockWait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return true;
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(lockRetry);
  }
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes now, for the error close may report (a write that failed late).
  [[nodiscard]] bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = retryInterrupted([&] { return ::write(fd, text.data() + done, text.size() - done); });
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::variant<LockedFolder, LockedFolder::Missing, std::string> LockedFolder::open(
    const std::filesystem::path& folder, bool create) {
  if (create) {
    if (auto fault = makeFolders(folder)) return *fault;
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && !create) return Missing{};
    return lastError();
  }
  LockedFolder held(fd);
  if (!lock(fd)) return std::string("another program holds it locked");
  return held;
}

LockedFolder::LockedFolder(LockedFolder&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

LockedFolder::~LockedFolder() {
  if (fd_ >= 0) ::close(fd_);
}

LockedFolder::Read LockedFolder::read(const std::string& name, std::size_t largest) const {
  Read result;
  // Without waiting: a FIFO in the file's place would otherwise block until someone writes to it.
  const Descriptor file(
      ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) {
      result.missing = true;
    } else {
      result.fault = errno == ELOOP ? "a symbolic link" : lastError();
    }
    return result;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    result.fault = lastError();
    return result;
  }
  if (!S_ISREG(status.st_mode)) {
    result.fault = "not a regular file";
    return result;
  }
  if (static_cast<std::uintmax_t>(status.st_size) > largest) {
    result.fault = "larger than any it writes";
    return result;
  }
  std::string text(largest + 1, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t n =
        retryInterrupted([&] { return ::read(file.get(), text.data() + size, text.size() - size); });
    if (n < 0) {
      result.fault = lastError();
      return result;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  if (size > largest) {
    result.fault = "larger than any it writes";
    return result;
  }
  text.resize(size);
  result.text = std::move(text);
  return result;
}

std::optional<std::string> LockedFolder::setAside(const std::string& name, const std::string& aside) const {
  if (::renameat(fd_, name.c_str(), fd_, aside.c_str()) != 0) return lastError();
  if (::fsync(fd_) != 0) return lastError();
  return std::nullopt;
}

std::optional<std::string> LockedFolder::replace(const std::string& name, const std::string& temporary,
                                                 const std::string& text,
                                                 const std::function<void()>& beforeRename) const {
  // Under the lock no other writer is half-way: a temporary here is a crashed one's. Removed, never opened
  // (it may be a link).
  if (::unlinkat(fd_, temporary.c_str(), 0) != 0 && errno != ENOENT) return lastError();
  Descriptor file(
      ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return lastError();
  const auto failed = [&] {
    std::string why = lastError();
    ::unlinkat(fd_, temporary.c_str(), 0);
    return why;
  };
  if (::fchmod(file.get(), 0600) != 0 || !writeAll(file.get(), text) || ::fsync(file.get()) != 0 ||
      !file.close()) {
    return failed();
  }
  if (beforeRename) beforeRename();
  if (::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) return failed();
  if (::fsync(fd_) != 0) return lastError();
  return std::nullopt;
}

}  // namespace quillmote
