// Key files: permissions checked on the opened descriptor, so the checked file is the one read.
#include "cli/key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "cli/commands.hpp"
#include "wire/pairing_code.hpp"
#include "wire/system_call_error.hpp"

namespace quillmote::cli {

namespace {

// Far more than a key text and its line break; anything longer is not a key file.
constexpr std::size_t longestKeyFile = 256;

std::string quoted(const std::string& path) {
  return "'" + path + "'";
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

KeyFileResult readKeyFile(const std::string& path) {
  // Without waiting: opening a FIFO would otherwise block until someone writes to it. Only a regular file is
  // read, and reading one never waits.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) {
    return "Cannot read the key file " + quoted(path) + ": " + lastSystemError().message() + ".";
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return "The key file " + quoted(path) + " is not a regular file.";
  }
  if ((status.st_mode & 077U) != 0) {
    std::array<char, 8> mode{};
    std::snprintf(mode.data(), mode.size(), "%04o", static_cast<unsigned>(status.st_mode & 07777U));
    return "Permissions " + std::string(mode.data()) + " for the key file " + quoted(path) +
           " are too open: others than its owner may read or change the pairing key. Run: chmod 600 " +
           quoted(path);
  }
  std::string text(longestKeyFile + 1, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t n =
        retryInterrupted([&] { return ::read(file.get(), text.data() + size, text.size() - size); });
    if (n < 0) {
      return "Cannot read the key file " + quoted(path) + ": " + lastSystemError().message() + ".";
    }
    if (n == 0) {
      break;
    }
    size += static_cast<std::size_t>(n);
  }
  text.resize(size);
  if (text.ends_with("\r\n")) {
    text.resize(text.size() - 2);
  } else if (text.ends_with('\n')) {
    text.pop_back();
  }
  if (const auto key = keyFromText(text)) {
    return *key;
  }
  return "The key file " + quoted(path) + " does not hold a pairing key (its 44-character text).";
}

std::optional<PairingKey> keyFileOption(const std::string& path) {
  KeyFileResult read = readKeyFile(path);
  if (const auto* problem = std::get_if<std::string>(&read)) {
    complain(*problem);
    return std::nullopt;
  }
  return std::get<PairingKey>(read);
}

}  // namespace quillmote::cli
