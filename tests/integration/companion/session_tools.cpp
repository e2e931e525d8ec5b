// See session_tools.hpp.

#include "session_tools.hpp"

#include <libsecret/secret.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

namespace quillmote::test {
namespace {

// Attribute names and values in turn, spliced unquoted into commands so the shell splits them into
// words. The two item kinds share the service and differ in the account, so counting or clearing
// one leaves the other alone.
const std::string attributes = "service dev.vintrel.Quillmote.companion account pairing";
const std::string tabletAttributes = "service dev.vintrel.Quillmote.companion account tablet";
const std::string loginCollection = "/org/freedesktop/secrets/collection/login";
// gcr-prompter's dialog for the login keyring, the only window it shows here.
const std::string findPrompt =
    "xdotool search --onlyvisible --name '^Unlock Login Keyring$' | head -n1 | grep .";

// Gives the rest of the first line that starts with the prefix: "state: Ready to pair" yields
// "Ready to pair". A missing line and an empty value both come back empty.
std::string lineAfter(const std::string& text, const std::string& prefix) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return {};
}

}  // namespace

CommandResult runCommand(const std::string& command, const std::string& input) {
  // The input goes through a private temporary file, so the command never waits on a pipe we also read.
  char inputPath[] = "/tmp/quillmote-companion-input.XXXXXX";
  const int fd = mkstemp(inputPath);
  if (fd < 0) return {};
  // A short write counts as a failure, so the command never runs on truncated input. Empty input
  // leaves an empty file, which reads as end of file at once.
  if (!input.empty() && write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    close(fd);
    unlink(inputPath);
    return {};
  }
  close(fd);
  CommandResult result;
  // The newline ends the last command before the closing brace, as the shell's grouping needs.
  // Grouping lets a command in the middle of an && chain, such as xdotool type in
  // answerUnlockPrompt(), read the input.
  const std::string full = "{ " + command + "\n} <" + inputPath;  // the whole command reads the input
  if (FILE* pipe = popen(full.c_str(), "r")) {
    // Appending by length keeps NUL bytes, so a binary secret arrives whole. Only stdout is
    // captured; a command that wants stderr too redirects it itself.
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    // pclose gives a wait status, not an exit code: a command that exits with 1 gives 1 here, one
    // killed by a signal gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  unlink(inputPath);
  return result;
}

CommandResult lookUpWithSecretTool() {
  return runCommand("secret-tool lookup " + attributes + " 2>/dev/null");
}

namespace {

int itemCount(const std::string& matching) {
  // search prints one "[/org/freedesktop/secrets/...]" header per item, on stdout or stderr by version.
  const auto found = runCommand("secret-tool search --all " + matching + " 2>&1");
  int count = 0;
  std::istringstream lines(found.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("[/", 0) == 0) ++count;
  }
  return count;
}

}  // namespace

int pairingItemCount() {
  return itemCount(attributes);
}

// The outcome is not reported, so a caller that relies on an empty keyring counts the items
// afterwards.
void clearPairingItems() {
  runCommand("secret-tool clear " + attributes + " 2>/dev/null");
}

CommandResult lookUpTabletWithSecretTool() {
  return runCommand("secret-tool lookup " + tabletAttributes + " 2>/dev/null");
}

int tabletItemCount() {
  return itemCount(tabletAttributes);
}

void clearTabletItems() {
  runCommand("secret-tool clear " + tabletAttributes + " 2>/dev/null");
}

// The extra attributes are left unquoted on purpose: "tablet 0123 paired 2026" adds two pairs,
// tablet=0123 and paired=2026. The label sits in single quotes, so it may hold spaces but no
// single quote.
bool storeTabletLikeItem(const std::string& more, const std::string& label, const std::string& secret) {
  return runCommand("secret-tool store --label='" + label + "' " + tabletAttributes + " " + more, secret)
             .status == 0;
}

bool storePairingItem(const Bytes& secret) {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "dev.vintrel.Quillmote.companion";
    // Matching goes by the attributes alone, so the schema's name plays no part in finding an
    // item.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The null name ends the attribute list.
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  // The explicit length lets the secret hold NUL bytes, and the value is our own reference,
  // dropped after the store.
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                        static_cast<gssize>(secret.size()), "application/octet-stream");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      &schema, SECRET_COLLECTION_DEFAULT, "Quillmote pairing key", value, nullptr, &error, "service",
      "dev.vintrel.Quillmote.companion", "account", "pairing", nullptr);
  secret_value_unref(value);
  if (error != nullptr) g_error_free(error);
  return stored == TRUE;
}

void storeWithSecretTool(const Bytes& secret) {
  runCommand("secret-tool store --label='pairing key from elsewhere' " + attributes,
             std::string(secret.begin(), secret.end()));
}

// The environment is put before the program as a shell assignment, so it holds for that one
// process. Each call starts a new process, so what two probes share has to come from the keyring.
ProbeResult runProbe(const std::string& environment) {
  const auto ran = runCommand(environment + " " QUILLMOTE_COMPANION_PROBE " 2>/dev/null");
  return {ran.status, lineAfter(ran.output, "state: "), lineAfter(ran.output, "key: ")};
}

// gnome-keyring 42.1 ends itself when an unlock prompt is dismissed (its gkd-secret-unlock.c asserts) and
// D-Bus starts it anew; the new daemon may then miss a call's client and answer it as if it named no
// collection. So a read without an answer, and a lock that did not lock, are tried again.
namespace {

// Three answers: locked, unlocked, or none when the call failed and printed neither word. The
// callers retry on the last.
std::optional<bool> readLoginKeyringLocked() {
  const auto read = runCommand("dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets " +
                               loginCollection +
                               " org.freedesktop.DBus.Properties.Get "
                               "string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null");
  if (read.output.find("boolean true") != std::string::npos) return true;
  if (read.output.find("boolean false") != std::string::npos) return false;
  return std::nullopt;
}

constexpr int keyringTries = 5;
constexpr auto keyringRetryPause = std::chrono::milliseconds(200);

}  // namespace

void lockLoginKeyring() {
  for (int attempt = 0; attempt < keyringTries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(keyringRetryPause);
    runCommand(
        "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
        "org.freedesktop.Secret.Service.Lock array:objpath:" +
        loginCollection + " >/dev/null 2>&1");
    // An empty optional does not equal true, so an unanswered read leads to another try just as
    // "unlocked" does. After the last try this returns silently; callers confirm with
    // loginKeyringLocked().
    if (readLoginKeyringLocked() == true) return;
  }
}

bool loginKeyringLocked() {
  for (int attempt = 0; attempt < keyringTries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(keyringRetryPause);
    if (const auto locked = readLoginKeyringLocked()) return *locked;
  }
  // No answer after five tries counts as unlocked.
  return false;
}

// Call it on a locked keyring only: on an unlocked one no prompt comes, so it waits out the 20
// seconds and returns false.
bool unlockLoginKeyring() {
  // Storing into a locked collection makes secret-tool ask for the unlock prompt, and it waits for the
  // answer (a prompt whose caller left the bus is dismissed). The item is one of its own, never ours.
  auto store = std::async(std::launch::async, [] {
    return runCommand("secret-tool store --label='unlocks the keyring' quillmote-test unlock 2>/dev/null",
                      "x");
  });
  const bool answered = unlockPromptIs(true, std::chrono::seconds(20)) && answerUnlockPrompt(sessionPassword);
  return store.get().status == 0 && answered && !loginKeyringLocked();
}

// Returns as soon as the wanted state is seen, so a false result for shown = false means the
// prompt was found at each look.
bool unlockPromptIs(bool shown, std::chrono::milliseconds limit) {
  // One look per tenth of a second, at least one: 2 s gives 20, 50 ms gives 1. The searches take
  // time too, so the real wait can exceed the limit.
  const auto tenths = std::to_string(std::max<long long>(1, limit.count() / 100));
  // The "!" negates the whole pipeline, whose status is that of grep: finding no window then
  // counts as success.
  const std::string test = shown ? findPrompt : "! " + findPrompt;
  return runCommand("for i in $(seq 1 " + tenths + "); do " + test +
                    " >/dev/null 2>&1 && exit 0; sleep 0.1; done; exit 1")
             .status == 0;
}

// The assignment takes the search's exit status, so without a prompt the chain stops before
// anything is typed. Success means the keys were sent, not that the password was accepted.
bool answerUnlockPrompt(const std::string& password) {
  // The password goes through the command's input, not its arguments.
  return runCommand("w=$(" + findPrompt +
                        ") && xdotool windowfocus --sync $w && sleep 0.3 && "
                        "xdotool type --delay 20 --file - && xdotool key Return",
                    password)
             .status == 0;
}

bool declineUnlockPrompt() {
  return runCommand("w=$(" + findPrompt +
                    ") && xdotool windowfocus --sync $w && sleep 0.3 && xdotool key Escape")
             .status == 0;
}

// Asks the bus which process owns the Secret Service name, or gives 0 if there is no answer.
// Comparing two results shows whether the daemon was replaced.
int keyringDaemonPid() {
  const auto asked = runCommand(
      "dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null");
  const auto at = asked.output.find("uint32 ");
  // Skips the seven characters of "uint32 ", so "uint32 4242" gives 4242.
  return at == std::string::npos ? 0 : std::atoi(asked.output.c_str() + at + 7);
}

namespace {

// Its own attribute name keeps this item out of the pairing and tablet searches and clears.
const SecretSchema* sessionItemSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "quillmote.test.session";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"quillmote-test", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

}  // namespace

// The session collection lives only in the daemon's memory, so this item is lost if the daemon
// restarts. sessionCollectionHolds() uses that as evidence.
bool storeInSessionCollection() {
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(sessionItemSchema(), SECRET_COLLECTION_SESSION, "kept in memory",
                                 "in-memory", nullptr, &error, "quillmote-test", "session", nullptr);
  if (error != nullptr) g_error_free(error);
  return stored == TRUE;
}

bool sessionCollectionHolds() {
  GError* error = nullptr;
  gchar* found =
      secret_password_lookup_sync(sessionItemSchema(), nullptr, &error, "quillmote-test", "session", nullptr);
  if (error != nullptr) g_error_free(error);
  const bool holds = found != nullptr && std::string(found) == "in-memory";
  secret_password_free(found);
  return holds;
}

// Create it before the first unlock to be counted, since earlier calls are not in the log.
UnlockCallCount::UnlockCallCount() {
  char path[] = "/tmp/quillmote-unlock-calls.XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  log_ = path;
  // The monitor's output must go to the log: if it kept the pipe open, runCommand() would read
  // until the monitor ended. The echo then leaves just the process id in the output.
  pid_ = runCommand(
             "dbus-monitor --session \"type='method_call',interface='org.freedesktop.Secret.Service',"
             "member='Unlock'\" >" +
             log_ + " 2>/dev/null & echo $!")
             .output;
  while (!pid_.empty() && pid_.back() == '\n') pid_.pop_back();
  // It is monitoring once it has said so on the bus (its own NameAcquired and NameLost).
  runCommand("for i in $(seq 1 50); do [ -s " + log_ + " ] && exit 0; sleep 0.1; done; exit 1");
}

UnlockCallCount::~UnlockCallCount() {
  if (!pid_.empty()) runCommand("kill " + pid_ + " 2>/dev/null");
  unlink(log_.c_str());
}

int UnlockCallCount::calls() const {
  // The anchored pattern skips the monitor's other lines. With no match grep prints 0 and exits
  // with 1, so the count is read and the status ignored.
  const auto counted = runCommand("grep -c 'member=Unlock$' " + log_);
  return std::atoi(counted.output.c_str());
}

}  // namespace quillmote::test
