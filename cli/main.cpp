// quillmote: the companion's listener without a window, one exchange from the command line, the pairing
// codes and the paired tablets, and the checks of what the tablet needs.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "backend/shortcuts.hpp"
#include "cli/commands.hpp"
#include "net/serve.hpp"
#include "platform/process_guard.hpp"
#include "platform/utf8_character_type.hpp"
#include "quillmote/version.hpp"
#include "wire/port.hpp"

namespace {

// Must match the names given to add_subcommand in run(): a subcommand missing here is refused as
// unknown before CLI11 sees it. The message in run() lists the names once more.
constexpr std::array<std::string_view, 6> subcommands = {"serve",   "send",   "pair",
                                                         "tablets", "doctor", "keys"};
// The same rule holds for the subcommands registered under `tablets`.
constexpr std::array<std::string_view, 2> tabletsSubcommands = {"rename", "remove"};

// Shared by the footers of the program, serve, send, pair and tablets; doctor and keys describe
// their own statuses instead.
constexpr const char* exitCodes =
    "Exit status: 0 done (for send: the reply's ok is true); 1 the reply's ok is false, or serve, pair or\n"
    "tablets failed (a locked keyring); 2 a usage error or unusable input (a key file, a URL, a value,\n"
    "keys.conf, a tablet name that matches no tablet or several); 3 no reply came (no companion, refused,\n"
    "closed, or no answer within 4 seconds).";

// Ends with a line break because exitCodes is appended directly to it.
constexpr const char* tabletsFooter =
    "NAME is a tablet's name (letter case ignored) or the first digits (at least 4) of its id. A name or\n"
    "id that matches no tablet or several changes nothing and exits with status 2. A running companion\n"
    "takes every change at once: a removed tablet is refused from its next connection.\n";

// The actions the companion knows, from its own table, so the help never drifts from it.
std::string sendActions() {
  std::string keys;
  // Only the key presses come from the table. Ripple and the scripting actions are written out in
  // the text below, so a new one of those has to be added there by hand.
  for (const auto& [action, shortcut] : quillmote::makeShortcuts()) {
    keys += (keys.empty() ? "" : ", ") + action;
  }
  return "Actions: " + keys +
         "\n(key presses in Resolve); ripple (Edit > Ripple Overwrite); status, cut, edit, color,\n"
         "jog VALUE (Resolve's scripting; VALUE is clamped to -240..240).\n"
         "The reply is printed as JSON on standard output.";
}

// The size n is deduced from the array passed in, so lists of different lengths share this one
// search. Words are compared exactly, letter case included.
template <std::size_t n>
bool isOneOf(std::string_view word, const std::array<std::string_view, n>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The first word that is not an option, when it names no subcommand: CLI11 would only say that one is needed.
const char* unknownSubcommand(int argc, char** argv) {
  // Starts at 1 to pass over the program's name. The first word without a dash decides alone:
  // `quillmote foo` gives "foo", while `quillmote send jog 5` ends at "send" and never looks at
  // "jog". Null stands for a known subcommand as well as for no word at all, and CLI11 handles
  // both.
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word.starts_with('-')) continue;
    // Returns the pointer from argv and not the view's data, because the caller needs a
    // null-terminated string; argv outlives its use.
    return isOneOf(word, subcommands) ? nullptr : argv[i];
  }
  return nullptr;
}

// After `tablets`, the first word that is not an option when it names none of its subcommands (tablets
// itself takes no word): CLI11 would only say that an argument was not expected.
const char* unknownTabletsSubcommand(int argc, char** argv) {
  int i = 1;
  while (i < argc && std::string_view(argv[i]).starts_with('-')) ++i;
  // The end must be tested first, since argv[argc] is a null pointer from which no string_view may
  // be made.
  if (i == argc || std::string_view(argv[i]) != "tablets") return nullptr;
  // Continues behind "tablets". In `tablets --json list` it returns "list"; in `tablets rename A
  // B` it stops at "rename", so the names that follow are not mistaken for subcommands.
  for (++i; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word.starts_with('-')) continue;
    return isOneOf(word, tabletsSubcommands) ? nullptr : argv[i];
  }
  return nullptr;
}

// Describes every subcommand to CLI11, catches unknown words, parses, and then calls the one run
// function that fits. CLI11 keeps references to the option variables and fills them during the
// parse, so they must stay alive until then; that is why they are all locals of this function.
int run(int argc, char** argv) {
  using namespace quillmote;
  using namespace quillmote::cli;
  CLI::App app{"Drive a Quillmote companion, or be one, from the command line."};
  // Exactly one subcommand must be given, which the last return of this function relies on.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("quillmote ") + projectVersion, "Print the version and exit");
  app.footer("The companion listens on TCP port " + std::to_string(Wire::port) +
             " unless --port says otherwise. Each tablet has a pairing key\n"
             "of its own in the login keyring (`quillmote tablets` lists them); without --key-file, serve\n"
             "opens requests with any of them and pair shows a tablet's code. `quillmote send --help` lists\n"
             "the actions.\n" +
             exitCodes);

  const std::string keyFileHelp =
      "File holding the 44-character key text (mode 600); without it, the key in the login keyring";

  // The default port is set before the option is added, because capture_default_str() copies the
  // variable's current value into the help text. The range check turns away 0 and 65536 during the
  // parse, so they end as usage errors.
  ServeOptions serve{.port = Wire::port, .keyFile = std::nullopt};
  auto* serveCommand = app.add_subcommand("serve", "Listen and answer requests until SIGINT or SIGTERM.");
  serveCommand->add_option("--port", serve.port, "TCP port to listen on")
      ->check(CLI::Range(1, 65535))
      ->capture_default_str();
  serveCommand->add_option("--key-file", serve.keyFile, keyFileHelp);
  serveCommand->footer(
      std::string("Prints each status (\"Starting…\", \"Ready to pair\" or the failure) on its own "
                  "line.\nSends the keys keys.conf gives (see `quillmote keys --help`); one with a fault "
                  "stops it at once.\n") +
      exitCodes);

  SendOptions send{.port = Wire::port, .host = std::nullopt, .keyFile = std::nullopt, .words = {}};
  auto* sendCommand = app.add_subcommand("send", "Send one request and print the reply's JSON.");
  sendCommand->add_option("--port", send.port, "The companion's TCP port")
      ->check(CLI::Range(1, 65535))
      ->capture_default_str();
  sendCommand->add_option("--host", send.host, "The companion's host name (with --key-file)");
  sendCommand->add_option("--key-file", send.keyFile,
                          "File holding the 44-character key text, mode 600 (with --host)");
  // Takes all the remaining words into one list, at least one of them; the parser does not tell a
  // pairing URL from an action.
  sendCommand->add_option("ARGS", send.words, "[PAIRING_URL] ACTION [VALUE]")->required();
  sendCommand->footer(
      std::string("Give either --host and --key-file, or a pairing URL before the action.\n") +
      sendActions() + "\n" + exitCodes);

  PairOptions pair;
  auto* pairCommand = app.add_subcommand("pair", "Print a tablet's pairing URL and its QR code.");
  // The option's pointer is kept so that later options can exclude it; hostOption and pngOption
  // are kept for the same purpose.
  auto* pairKeyFile = pairCommand->add_option(
      "--key-file", pair.keyFile,
      "File holding the 44-character key text (mode 600); without it, a tablet's key in the login keyring");
  auto* hostOption = pairCommand->add_option(
      "--host", pair.host,
      "Host name or IPv4/IPv6 address for the URL (default: this machine's .local name, or its first\n"
      "address when no mDNS responder answers for the name)");
  auto* pngOption = pairCommand->add_option("--png", pair.png, "Also write the QR code to this PNG file");
  // Exclusion in CLI11 works both ways, so naming --host and --png here also refuses --addresses
  // when it comes after them.
  pairCommand
      ->add_flag("--addresses", pair.addresses,
                 "Print this machine's usable addresses, best first, one a line, and exit")
      ->excludes(hostOption)
      ->excludes(pngOption);
  // --addresses is excluded by name, which CLI11 looks up at once and throws if it is not
  // registered yet, so that flag has to be added earlier than this option.
  auto* addOption =
      pairCommand
          ->add_option("--add", pair.add,
                       "Pair a new tablet of this name (1 to 40 characters, not another tablet's; at "
                       "most\n32 tablets) and print its code")
          ->excludes(pairKeyFile)
          ->excludes("--addresses");
  pairCommand
      ->add_option("--tablet", pair.tablet,
                   "The tablet (its name or the first digits of its id) whose code is printed; needed\n"
                   "when several are paired")
      ->excludes(pairKeyFile)
      ->excludes(addOption)
      ->excludes("--addresses");
  // Not excluded from --tablet, since the two go together: --tablet chooses whose key is replaced.
  // With --add it would make no sense, as a new tablet has no earlier key.
  pairCommand
      ->add_flag("--new-key", pair.newKey,
                 "Give the tablet a new key first: it must scan the new code, the other tablets keep\n"
                 "theirs; a running companion refuses the old key from its next connection")
      ->excludes(pairKeyFile)
      ->excludes(addOption)
      ->excludes("--addresses");
  pairCommand->footer(
      std::string("Without --add or --tablet the code is the only paired tablet's; with several, they are\n"
                  "listed and the exit status is 2; on a keyring without any tablet, plain pair pairs\n"
                  "\"Tablet 1\" as the companion's first start does.\n") +
      exitCodes);

  TabletsOptions tablets;
  auto* tabletsCommand = app.add_subcommand(
      "tablets", "List the paired tablets: id, name, date paired, last contact and its address.");
  tabletsCommand->add_flag(
      "--json", tablets.json,
      "Print a JSON array: id, name, paired, lastContact {at, address, action} or null,\n"
      "keyUsable");
  tabletsCommand->footer(std::string(tabletsFooter) + exitCodes);
  // A plain string and not tablets.rename itself, which is set after the parse and only if the
  // subcommand was given. The same goes for removing below.
  std::string renaming;
  auto* renameCommand = tabletsCommand->add_subcommand("rename", "Rename a tablet.");
  renameCommand->add_option("NAME", renaming, "The tablet's name or id")->required();
  renameCommand->add_option("NEW", tablets.newName, "Its new name (1 to 40 characters, not another tablet's)")
      ->required();
  renameCommand->footer(std::string(tabletsFooter) + exitCodes);
  std::string removing;
  auto* removeCommand = tabletsCommand->add_subcommand(
      "remove", "Remove a tablet: its key no longer opens anything; the others keep working.");
  // Not marked as required, because --all may stand in its place; that one of the two is present
  // is checked after the parse.
  auto* removeName = removeCommand->add_option("NAME", removing, "The tablet's name or id");
  removeCommand->add_flag("--all", tablets.removeAll, "Remove every tablet")->excludes(removeName);
  removeCommand->footer(std::string(tabletsFooter) + exitCodes);

  DoctorOptions doctor{.port = Wire::port};
  auto* doctorCommand =
      app.add_subcommand("doctor", "Check what the tablet needs to reach the companion, one line per check.");
  doctorCommand->add_option("--port", doctor.port, "The companion's TCP port")
      ->check(CLI::Range(1, 65535))
      ->capture_default_str();
  doctorCommand->footer(
      "Checks the port, the mDNS responder, the firewall (ufw, nftables), the login keyring, the display\n"
      "and the accessibility switch, Resolve and its scripting. Each line starts with \"ok: \" or\n"
      "\"problem: \" and says, for a problem, what to do. Changes nothing; needs no root.\n"
      "Exit status: 0 when no line is a problem, 1 otherwise.");

  KeysOptions keys;
  auto* keysCommand = app.add_subcommand(
      "keys", "Print the key sent to Resolve for each action: its default, or the one keys.conf gives.");
  auto* checkFlag = keysCommand->add_flag("--check", keys.check,
                                          "Only check keys.conf (or FILE): exit 0 when good, 2 if not");
  // FILE is accepted only along with --check, so `quillmote keys FILE` is a usage error and does
  // not print that file's keys.
  keysCommand->add_option("FILE", keys.file, "The file to check instead of keys.conf")->needs(checkFlag);
  keysCommand->footer(
      "keys.conf is $XDG_CONFIG_HOME/quillmote/keys.conf, or ~/.config/quillmote/keys.conf: one\n"
      "\"action = Key\" per line, e.g. \"blade = Ctrl+K\"; see quillmote(1). A fault in it is printed as\n"
      "\"keys.conf line N: ...\" with exit status 2.");

  // Both word checks come before the parse, which would otherwise fail first with its more general
  // message.
  if (const char* word = unknownSubcommand(argc, argv)) {
    complain(std::string("Unknown subcommand '") + word +
             "'; use one of: serve, send, pair, tablets, doctor, keys (see --help).");
    return exitUsage;
  }
  if (const char* word = unknownTabletsSubcommand(argc, argv)) {
    complain(std::string("Unknown subcommand '") + word +
             "' of tablets; use rename or remove, or none to list the tablets (see tablets --help).");
    return exitUsage;
  }
  try {
    // CLI11 reports help and version requests as exceptions too. Their types derive from
    // ParseError, so their handlers must come before its handler, or asking for help would end
    // with the status of a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    // Called for the message it prints. Its return value, CLI11's own error number, is dropped so
    // that every parse error ends with exitUsage.
    app.exit(error);
    return exitUsage;
  }

  if (serveCommand->parsed()) {
    return runServe(serve);
  }
  if (sendCommand->parsed()) {
    return runSend(send);
  }
  if (doctorCommand->parsed()) {
    return runDoctor(doctor);
  }
  if (keysCommand->parsed()) {
    return runKeys(keys);
  }
  if (tabletsCommand->parsed()) {
    // An optional that is set tells runTablets which change is wanted. With neither rename nor
    // remove given, both stay empty, as for the plain list.
    if (renameCommand->parsed()) tablets.rename = renaming;
    if (removeCommand->parsed()) {
      // An empty NAME given explicitly, as in `tablets remove ""`, is also caught here, so it
      // never reaches runTablets as a name to look for.
      if (!tablets.removeAll && removing.empty()) {
        complain("Name the tablet to remove (its name or id), or give --all.");
        return exitUsage;
      }
      if (!tablets.removeAll) tablets.remove = removing;
    }
    return runTablets(tablets);
  }
  // Only pair is left: the parse made sure that one subcommand was given, and all the others have
  // returned above. A new subcommand needs its own branch before this line.
  return runPair(pair);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before run(), and so before any subcommand can read a pairing key into memory.
  quillmote::keepMemoryPrivate();
  quillmote::useUtf8CharacterType();
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    // Both handlers print a message and go on to the return below, so an exception ends with
    // exitFailed; if it left main, std::terminate would end the process instead.
    quillmote::cli::complain(error.what());
  } catch (...) {
    quillmote::cli::complain("Unexpected failure.");
  }
  return quillmote::cli::exitFailed;
}
