// `quillmote tablets` and `quillmote pair`'s tablet options against the session's real login keyring: each
// command's main path, every refusal (exit 2, the keyring's items exactly as before), the 33rd tablet, and
// items that other programs or earlier versions left there.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "serve_program.hpp"
#include "wire/pairing_code.hpp"

namespace quillmote::testing {
namespace {

// Pasted unquoted into the secret-tool command lines, where the shell splits it into an attribute
// name and its value. The helpers below search, store and clear by it, so items of other services
// in the same keyring stay out of their reach.
const std::string service = "service dev.vintrel.Quillmote.companion";

// status stays -1 when the command could not be started or did not exit by itself, so a comparison
// with 0 fails in both cases.
struct Shell {
  int status = -1;
  std::string output;
};

// A shell command's exit status and standard output; input (plain text) goes to its standard input.
Shell shell(const std::string& command, const std::string& input = {}) {
  // The input sits in single quotes, so it must not contain one itself. printf %s adds no newline:
  // a secret of 32 characters reaches secret-tool as exactly 32 bytes, which the key length checks
  // depend on. The status of a pipeline is that of its last command, here the one given.
  const std::string line = input.empty() ? command : "printf %s '" + input + "' | " + command;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return {};
  Shell result;
  // Output is read to its end before pclose, because closing the pipe earlier could stop a command
  // that is still writing.
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
  const int raw = ::pclose(pipe);
  // pclose gives a wait status, not an exit status: on Linux an exit with 1 arrives as 256, and
  // WEXITSTATUS makes it 1 again.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

// pair prints the code's URL on its first line and the QR code after it. Text without a newline
// comes back whole, since find then gives npos.
std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The tests share the session's keyring, so each one starts here rather than from what an earlier
// one left. Both kinds of item go: the tablets and the single key stored under "pairing". The
// statuses are not looked at, so having nothing to clear is no failure.
void clearKeyring() {
  shell("secret-tool clear " + service + " account tablet; secret-tool clear " + service +
        " account pairing");
}

// A tablet item as another program (or the desktop's keyring app) may leave it; secret a text of any length.
void storeTablet(const std::string& id, const std::string& name, const std::string& secret) {
  // The name is given only in the label, after "Quillmote: ", and the tests expect the program to
  // list it from there. The label is quoted and may hold spaces; the id is not, so it has to be
  // one word. The fixed paired date lets a table line be compared in full.
  const auto stored = shell("secret-tool store --label='Quillmote: " + name + "' " + service +
                                " account tablet tablet " + id + " paired 2027-01-02T03:04:05Z",
                            secret);
  // A fatal assertion leaves only this helper: the calling test is marked as failed but runs on.
  ASSERT_EQ(stored.status, 0) << "secret-tool store";
}

// Every item of ours with its attributes, dates and secret, one sorted block: any change shows.
std::string keyringItems() {
  // popen captures standard output alone; 2>&1 brings in whatever secret-tool writes to standard
  // error, so that it is compared too.
  const auto found = shell("secret-tool search --all " + service + " 2>&1");
  std::vector<std::string> blocks;
  std::istringstream lines(found.output);
  for (std::string line; std::getline(lines, line);) {
    // A line starting with '[' opens a new item. The test for an empty list gives any text before
    // the first such line a block of its own, so back() always has an element.
    if (line.starts_with('[') || blocks.empty()) blocks.emplace_back();
    blocks.back() += line + "\n";
  }
  // Sorting makes two searches equal when they return the same items in another order. An empty
  // keyring with no output gives "".
  std::sort(blocks.begin(), blocks.end());
  std::string all;
  for (const auto& block : blocks) all += block;
  return all;
}

// The tablet of that name in a list, or null.
nlohmann::json named(const nlohmann::json& tablets, const std::string& name) {
  // Compares the name exactly, while the commands themselves ignore case: "edit bay" finds "Edit
  // Bay" there but not here.
  for (const auto& tablet : tablets) {
    if (tablet.at("name") == name) return tablet;
  }
  // Becomes a JSON null. Callers that go on with .at() need the tablet to be present, as at() on
  // null throws.
  return nullptr;
}

// Goes through the program, where keyringItems looks at the keyring directly. Output that is not
// JSON makes parse throw, which fails the test.
nlohmann::json listed() {
  const Finished list = runQuillmote({"tablets", "--json"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.err, "");
  return nlohmann::json::parse(list.out);
}

// The code pair prints for the tablet named (or, with no name, the only one).
std::string urlOf(const std::string& tablet = {}) {
  // The host is always the same, so two codes can be compared to tell whether a key changed.
  // Without a name this works only while one tablet is paired; with several, pair exits with 2.
  std::vector<std::string> args{"pair", "--host", "127.0.0.1"};
  if (!tablet.empty()) args.insert(args.end(), {"--tablet", tablet});
  const Finished pair = runQuillmote(args);
  EXPECT_EQ(pair.status, 0) << pair.err;
  return firstLine(pair.out);
}

TEST(CliTablets, AddListRenameNewKeyAndRemove) {
  clearKeyring();
  TempDir dir;
  const std::string png = dir.path() + "/studio.png";
  const Finished added = runQuillmote({"pair", "--add", "Studio iPad", "--host", "127.0.0.1", "--png", png});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string studioUrl = firstLine(added.out);
  ASSERT_TRUE(PairingCode::parse(studioUrl)) << studioUrl;
  // These are the UTF-8 bytes of the full block character, looked for as a sign that the QR code
  // was drawn.
  EXPECT_NE(added.out.find("\xE2\x96\x88"), std::string::npos) << "no QR code in the terminal";
  EXPECT_EQ(shell("test -s '" + png + "'").status, 0) << "no PNG";
  EXPECT_EQ(urlOf(), studioUrl) << "the only tablet's code is not the one added";

  ASSERT_EQ(runQuillmote({"pair", "--add", "Edit Bay", "--host", "127.0.0.1"}).status, 0);
  const std::string bayUrl = urlOf("edit bay");
  EXPECT_NE(bayUrl, studioUrl) << "two tablets share a key";
  EXPECT_EQ(urlOf("Studio iPad"), studioUrl);

  nlohmann::json tablets = listed();
  ASSERT_EQ(tablets.size(), 2U) << tablets;
  for (const auto& tablet : tablets) {
    EXPECT_EQ(tablet.at("id").get<std::string>().size(), 32U);
    EXPECT_TRUE(tablet.at("lastContact").is_null());
    EXPECT_TRUE(tablet.at("keyUsable").get<bool>());
    // The time itself varies from run to run, so only its length is checked: 20 characters.
    EXPECT_EQ(tablet.at("paired").get<std::string>().size(), std::string("2027-01-04T05:10:23Z").size());
  }
  ASSERT_FALSE(named(tablets, "Studio iPad").is_null()) << tablets;
  ASSERT_FALSE(named(tablets, "Edit Bay").is_null()) << tablets;
  const std::string studioId = named(tablets, "Studio iPad").at("id");
  const std::string bayId = named(tablets, "Edit Bay").at("id");
  const Finished table = runQuillmote({"tablets"});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(firstLine(table.out).substr(0, 14), "ID        NAME");
  EXPECT_NE(table.out.find(studioId.substr(0, 8) + "  Studio iPad"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(bayId.substr(0, 8) + "  Edit Bay"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("never"), std::string::npos) << table.out;

  // A prefix shorter than the eight digits in the table is enough as long as it fits one tablet
  // only; the message still shows eight.
  const Finished renamed = runQuillmote({"tablets", "rename", bayId.substr(0, 6), "Colour Suite"});
  EXPECT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_EQ(renamed.out,
            "Renamed the tablet \"Edit Bay\" (" + bayId.substr(0, 8) + ") to \"Colour Suite\".\n");
  EXPECT_EQ(named(listed(), "Colour Suite").at("id"), bayId);
  EXPECT_EQ(urlOf("colour suite"), bayUrl) << "a rename changed the key";

  const Finished newKey =
      runQuillmote({"pair", "--new-key", "--tablet", "Colour Suite", "--host", "127.0.0.1"});
  ASSERT_EQ(newKey.status, 0) << newKey.err;
  EXPECT_NE(firstLine(newKey.out), bayUrl);
  EXPECT_EQ(urlOf("Colour Suite"), firstLine(newKey.out)) << "the new key is not stored";
  EXPECT_EQ(urlOf("Studio iPad"), studioUrl) << "another tablet's key changed";

  const Finished removed = runQuillmote({"tablets", "remove", "studio ipad"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  tablets = listed();
  ASSERT_EQ(tablets.size(), 1U);
  EXPECT_EQ(tablets[0].at("id"), bayId);

  // One tablet is left at this point; a second gives --all more than one to remove.
  ASSERT_EQ(runQuillmote({"pair", "--add", "Spare", "--host", "127.0.0.1"}).status, 0);
  const Finished all = runQuillmote({"tablets", "remove", "--all"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(listed(), nlohmann::json::array());
  EXPECT_EQ(keyringItems(), "");
  const Finished none = runQuillmote({"tablets"});
  EXPECT_EQ(none.out, "No tablet is paired; add one with `quillmote pair --add NAME`.\n");
  const Finished newKeyOfNone = runQuillmote({"pair", "--new-key", "--host", "127.0.0.1"});
  EXPECT_EQ(newKeyOfNone.status, 2);
  EXPECT_EQ(newKeyOfNone.err, "No tablet is paired; add one with `quillmote pair --add NAME`.\n");
}

TEST(CliTablets, ANameOrIdThatMatchesNoneOrSeveralAndAFaultyNameChangeNothing) {
  clearKeyring();
  // The two ids share "abcd" and part at the fifth digit, so "abcd" is ambiguous while the eight
  // digits in the messages tell them apart. Secrets of 32 characters make both keys usable,
  // leaving the arguments as the only reason for a refusal.
  storeTablet("abcd1111000000000000000000000bbb", "Edit Bay", std::string(32, 'b'));
  storeTablet("abcd2222000000000000000000000ccc", "Spare", std::string(32, 'c'));
  const std::string before = keyringItems();
  // Without this, an empty search result before and after would pass as an unchanged keyring.
  ASSERT_NE(before, "");
  const std::string several =
      "Several tablets are paired; choose one with --tablet NAME (its name, or its id's first digits):\n"
      "  abcd1111  Edit Bay\n  abcd2222  Spare\n";
  const std::string ambiguous =
      "\"abcd\" matches several tablets: Edit Bay (abcd1111), Spare (abcd2222); give more of the id.\n";
  struct Refused {
    std::vector<std::string> args;
    std::string err;
  };
  // The new names that clash differ from "Edit Bay" only in case, and the long ones have 41
  // characters, one over the limit.
  const std::vector<Refused> cases = {
      {{"tablets", "remove", "Kitchen"}, "No tablet is named \"Kitchen\" or has an id that begins so.\n"},
      {{"tablets", "remove", "abcd"}, ambiguous},
      {{"tablets", "rename", "abcd", "Den"}, ambiguous},
      {{"tablets", "rename", "Spare", "EDIT BAY"}, "Another tablet is named \"EDIT BAY\".\n"},
      {{"tablets", "rename", "Spare", std::string(41, 'x')}, "A tablet's name is at most 40 characters.\n"},
      {{"pair", "--add", "edit bay", "--host", "127.0.0.1"}, "Another tablet is named \"edit bay\".\n"},
      {{"pair", "--add", std::string(41, 'y'), "--host", "127.0.0.1"},
       "A tablet's name is at most 40 characters.\n"},
      {{"pair", "--host", "127.0.0.1"}, several},
      {{"pair", "--new-key", "--host", "127.0.0.1"}, several},
      {{"pair", "--new-key", "--tablet", "abcd", "--host", "127.0.0.1"}, ambiguous},
      {{"pair", "--tablet", "Kitchen", "--host", "127.0.0.1"},
       "No tablet is named \"Kitchen\" or has an id that begins so.\n"},
      {{"tablets", "remove"}, "Name the tablet to remove (its name or id), or give --all.\n"},
  };
  for (const auto& c : cases) {
    std::string said;
    for (const auto& arg : c.args) said += arg + " ";
    SCOPED_TRACE(said);
    const Finished refused = runQuillmote(c.args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, c.err);
    // Compared after each command, so the trace names the one that changed something.
    EXPECT_EQ(keyringItems(), before);
  }
}

TEST(CliTablets, The33rdTabletIsRefused) {
  clearKeyring();
  for (int i = 1; i <= 32; ++i) {
    const Finished added =
        runQuillmote({"pair", "--add", "Tablet " + std::to_string(i), "--host", "127.0.0.1"});
    ASSERT_EQ(added.status, 0) << i << ": " << added.err;
  }
  const std::string before = keyringItems();
  const Finished refused = runQuillmote({"pair", "--add", "One more", "--host", "127.0.0.1"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "32 tablets are paired, the most there can be; remove one first.\n");
  EXPECT_EQ(keyringItems(), before);
  EXPECT_EQ(listed().size(), 32U);
  // Leaves no full keyring behind, in which a later pair --add would be refused.
  clearKeyring();
}

// The key of an earlier version becomes "Tablet 1" at the first read; an item of another length is listed
// as such and gives no code until it has a new key.
TEST(CliTablets, TheOldSingleKeyAndAnUnusableItemAreListed) {
  clearKeyring();
  ASSERT_EQ(
      shell("secret-tool store --label=old " + service + " account pairing", std::string(32, 'a')).status, 0);
  storeTablet("abcd2222000000000000000000000ccc", "Short", std::string(31, 'c'));
  // This listing also changes the keyring: it is the first read, which turns the old item into a
  // tablet.
  const nlohmann::json tablets = listed();
  ASSERT_EQ(tablets.size(), 2U) << tablets;
  EXPECT_EQ(tablets[0].at("name"), "Short");
  EXPECT_FALSE(tablets[0].at("keyUsable").get<bool>());
  EXPECT_EQ(tablets[1].at("name"), "Tablet 1");
  EXPECT_TRUE(tablets[1].at("keyUsable").get<bool>());
  // lookup fails when nothing matches, so a status other than 0 shows that the old item was moved
  // and not just copied.
  EXPECT_NE(shell("secret-tool lookup " + service + " account pairing").status, 0)
      << "the old item is still there";
  const Finished table = runQuillmote({"tablets"});
  const auto shortLine = table.out.find("abcd2222  Short ");
  ASSERT_NE(shortLine, std::string::npos) << table.out;
  // The date starts at offset 20: 8 digits of the id, 2 spaces, the name padded to the 8
  // characters of "Tablet 1", and 2 more spaces.
  EXPECT_EQ(table.out.substr(shortLine, table.out.find('\n', shortLine) - shortLine).substr(20),
            "2027-01-02T03:04:05Z  never  (its key is not 32 bytes: it opens nothing)");

  const Finished shortPair = runQuillmote({"pair", "--tablet", "short", "--host", "127.0.0.1"});
  // Status 1 and not 2: the arguments name one tablet correctly, but its stored key cannot be
  // used.
  EXPECT_EQ(shortPair.status, 1);
  EXPECT_EQ(
      shortPair.err,
      "The key of the tablet \"Short\" (abcd2222) is not 32 bytes, so no tablet can pair with it; give it "
      "a new one with `quillmote pair --new-key --tablet abcd2222`.\n");
  ASSERT_EQ(runQuillmote({"pair", "--new-key", "--tablet", "short", "--host", "127.0.0.1"}).status, 0);
  EXPECT_TRUE(listed()[0].at("keyUsable").get<bool>());
}

// The last contact serve kept is listed with its tablet, and goes from the file with it.
TEST(CliTablets, TheLastContactIsListedAndGoesWithItsTablet) {
  clearKeyring();
  const char* stateHome = std::getenv("XDG_STATE_HOME");
  // Has to be the path the program uses, since the file is read directly below. XDG_STATE_HOME
  // counts only when it is absolute; unset, empty or relative, it gives way to ~/.local/state.
  const std::string stateFile =
      (stateHome != nullptr && stateHome[0] == '/' ? std::string(stateHome)
                                                   : std::string(std::getenv("HOME")) + "/.local/state") +
      "/quillmote/tablets.json";
  const Finished studio = runQuillmote({"pair", "--add", "Studio iPad", "--host", "127.0.0.1"});
  ASSERT_EQ(studio.status, 0) << studio.err;
  // Never sends anything, so its lastContact must stay null: a contact belongs to the tablet whose
  // key opened it.
  ASSERT_EQ(runQuillmote({"pair", "--add", "Edit Bay", "--host", "127.0.0.1"}).status, 0);

  const Serving serve = startServe({});
  ASSERT_TRUE(serve.program) << "serve never became ready";
  // "dance" is no known action, yet the exchange counts as a contact, and the refused action is
  // kept by name.
  const Finished sent =
      runQuillmote({"send", "--port", std::to_string(serve.port), firstLine(studio.out), "dance"});
  EXPECT_EQ(sent.status, 1) << sent.err;  // opened, and answered "This command is unavailable."
  // The list is read only once serve has exited, so a contact written as late as its shutdown is
  // included.
  serve.program->signal(SIGTERM);
  ASSERT_EQ(serve.program->wait(), 0);

  const nlohmann::json tablets = listed();
  const nlohmann::json contact = named(tablets, "Studio iPad").at("lastContact");
  ASSERT_TRUE(contact.is_object()) << tablets;
  EXPECT_EQ(contact.at("address"), "127.0.0.1");
  EXPECT_EQ(contact.at("action"), "dance");
  EXPECT_EQ(contact.at("at").get<std::string>().size(), std::string("2027-01-04T05:10:23Z").size());
  EXPECT_TRUE(named(tablets, "Edit Bay").at("lastContact").is_null());
  const std::string studioId = named(tablets, "Studio iPad").at("id");
  const Finished table = runQuillmote({"tablets"});
  EXPECT_NE(table.out.find(contact.at("at").get<std::string>() + " from 127.0.0.1\n"), std::string::npos)
      << table.out;

  // Reads the file anew at each call and gives "" when it cannot be opened. The id is therefore
  // looked for before the removal as well: a missing file would otherwise pass the last check.
  const auto fileText = [&stateFile] {
    std::ifstream in(stateFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_NE(fileText().find(studioId), std::string::npos);
  ASSERT_EQ(runQuillmote({"tablets", "remove", "Studio iPad"}).status, 0);
  EXPECT_EQ(fileText().find(studioId), std::string::npos) << "the removed tablet's address is still kept";
}

}  // namespace
}  // namespace quillmote::testing
