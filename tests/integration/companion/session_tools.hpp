#pragma once
// Shell helpers for the keyring tests: secret-tool on the pairing item and the controller probe in a second
// process. Run inside a headless session (scripts/session-run). Blocking; call from the test thread.

#include <chrono>
#include <string>

#include "wire/bytes.hpp"

namespace quillmote::test {

struct CommandResult {
  int status = -1;  // the exit status, or -1 when the command did not exit normally
  std::string output;
};

// Runs a shell command, feeding it input, and returns its exit status with everything it wrote to stdout.
CommandResult runCommand(const std::string& command, const std::string& input = {});

// The pairing item's secret as secret-tool sees it; status non-zero when there is none.
CommandResult lookUpWithSecretTool();
// How many items carry the pairing item's two attributes.
int pairingItemCount();
void clearPairingItems();
void storeWithSecretTool(const Bytes& secret);
// The pairing item stored through libsecret as versions before tablet items did (any bytes); false when it
// was not stored.
bool storePairingItem(const Bytes& secret);

// Items with the service attribute and account "tablet", locked ones too; and removing them all.
int tabletItemCount();
void clearTabletItems();
// A tablet item's secret as secret-tool sees it (the first it finds); status non-zero when there is none.
CommandResult lookUpTabletWithSecretTool();
// Stores an item with the service attribute, account "tablet" and these other attributes
// ("name value ..."), the label and secret given, as another tool would.
bool storeTabletLikeItem(const std::string& attributes, const std::string& label, const std::string& secret);

struct ProbeResult {
  int status = -1;
  std::string state;
  std::string key;
};

// Runs the controller once in a second process on the session's keyring; environment is prepended as
// "NAME=value ..." to the command.
ProbeResult runProbe(const std::string& environment = {});

// The login keyring's password in the session scripts/session-inner starts.
inline const std::string sessionPassword = "session-pass";

// Locks the session's login collection, as the desktop's lock does; unlocks it through its prompt, answered.
void lockLoginKeyring();
bool unlockLoginKeyring();
// Whether the login collection is locked now.
bool loginKeyringLocked();

// The keyring's unlock prompt (gnome-keyring's, drawn by gcr-prompter on the session's display): whether it
// is shown (or, with shown false, gone) within limit; and answering it with the password and Return, or with
// Escape.
bool unlockPromptIs(bool shown, std::chrono::milliseconds limit);
bool answerUnlockPrompt(const std::string& password);
bool declineUnlockPrompt();

// The process id of the keyring daemon that owns the Secret Service name now; 0 when none does.
int keyringDaemonPid();

// An item of the test's own in the session collection, which lives in the daemon's memory only: a daemon
// that ended and was started again has lost it.
bool storeInSessionCollection();
bool sessionCollectionHolds();

// Counts the Service.Unlock calls any client makes on the session bus while it lives (dbus-monitor).
class UnlockCallCount {
 public:
  UnlockCallCount();
  ~UnlockCallCount();
  UnlockCallCount(const UnlockCallCount&) = delete;
  UnlockCallCount& operator=(const UnlockCallCount&) = delete;
  [[nodiscard]] int calls() const;

 private:
  std::string log_;
  std::string pid_;
};

}  // namespace quillmote::test
