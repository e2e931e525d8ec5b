#pragma once
// The subcommands of `quillmote`, each returning the process's exit status. Call from main only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmote::cli {

// Exit statuses: ok (and a reply whose ok is true), 1 for a reply whose ok is false or a run-time failure,
// 2 for a usage error or unusable input, 3 when no reply came.
enum ExitStatus : int { exitOk = 0, exitFailed = 1, exitUsage = 2, exitNoReply = 3 };

struct ServeOptions {
  std::uint16_t port;
  std::optional<std::string> keyFile;
};
[[nodiscard]] int runServe(const ServeOptions& options);

struct SendOptions {
  std::uint16_t port;
  std::optional<std::string> host;
  std::optional<std::string> keyFile;
  std::vector<std::string> words;  // [PAIRING_URL] ACTION [VALUE]
};
[[nodiscard]] int runSend(const SendOptions& options);

struct PairOptions {
  std::optional<std::string> keyFile;
  std::optional<std::string> host;
  std::optional<std::string> png;
  std::optional<std::string> add;     // pair a new tablet of this name
  std::optional<std::string> tablet;  // the tablet (name or id) whose code is shown
  bool addresses = false;             // print the usable addresses instead of a code
  bool newKey = false;                // replace the tablet's key in the login keyring first
};
[[nodiscard]] int runPair(const PairOptions& options);

struct TabletsOptions {
  bool json = false;                  // the list as JSON
  std::optional<std::string> rename;  // rename this tablet (name or id)...
  std::string newName;                // ...to this
  std::optional<std::string> remove;  // remove this tablet (name or id)
  bool removeAll = false;             // remove every tablet
};
[[nodiscard]] int runTablets(const TabletsOptions& options);

struct DoctorOptions {
  std::uint16_t port;
};
[[nodiscard]] int runDoctor(const DoctorOptions& options);

struct KeysOptions {
  bool check = false;               // only check the file
  std::optional<std::string> file;  // --check FILE: this file instead of keys.conf's usual place
};
[[nodiscard]] int runKeys(const KeysOptions& options);

// Prints one line on standard error.
void complain(const std::string& text);

}  // namespace quillmote::cli
