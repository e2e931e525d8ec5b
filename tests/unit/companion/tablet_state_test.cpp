// The tablets' kept last contacts: the file's place, its round trip and form, the once-a-minute rule on a
// fake clock, files not ours set aside and said once, an unwritable folder, and writers stopped mid-write.
#include "companion/tablet_state.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace quillmote {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Contacts = std::map<std::string, KeptContact>;

}  // namespace

// Runs TabletState against real files in a temporary folder, with a clock that the tests set and a
// list that collects its complaints. Contacts go in through note(), wait in memory while their
// tablet was written less than a minute ago, and reach the file at once, with another tablet's
// write or at flush(). Each write merges with what the file holds, and onDisk() reads the result
// through a fresh instance. This function makes failed comparisons readable; it stands outside the
// unnamed namespace because GoogleTest finds it through the namespace of KeptContact.
void PrintTo(const KeptContact& contact, std::ostream* out) {
  *out << "{" << std::chrono::system_clock::to_time_t(contact.at) << ", " << contact.address << ", "
       << contact.action.substr(0, 40) << "}";
}

namespace {

// This is 2027-01-04T05:10:23Z. It has no fraction of a second because the file keeps none, so a
// contact stamped with it compares equal after a round trip.
const auto start = std::chrono::sys_days{std::chrono::year{2027} / 1 / 4} + 5h + 10min + 23s;
// Sorts before tabletB, which fixes the order of the two entries in the exact text compared below.
const std::string tabletA = "0123456789abcdef0123456789abcdef";
const std::string tabletB = "fedcba9876543210fedcba9876543210";

// Reads the bytes as they are. A file that is missing or cannot be opened gives an empty string,
// the same as an empty file.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole file but makes no folder, so the folder has to exist first.
void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// lstat looks at the entry itself and not at what a link points to. The mask drops the file type
// and keeps the permission bits, so the result compares directly with 0600. A failure can only be
// expected, not asserted, in a function that returns a value.
unsigned modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777U;
}

class TabletStateTest : public ::testing::Test {
 protected:
  // mkdtemp writes the unique name over the Xs in the string, so root_ is taken from it
  // afterwards. The state folder is only named here, not made, as making it is part of what is
  // tested.
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "quillmote-tablet-state-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    folder_ = root_ / "state" / "quillmote";
    file_ = folder_ / "tablets.json";
  }
  void TearDown() override {
    // A test may stop while the folder is read-only, and its files could not be removed then.
    // Errors are ignored, as some tests never make the folder.
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }

  // An instance on the fake clock, its complaints counted.
  TabletState state(std::function<void()> beforeRename = {}) {
    // The callbacks use the fixture's members, so a test moves the clock by setting now_, even for
    // an instance already made. The instance must not outlive the test.
    return TabletState(
        file_, [this](const std::string& line) { said_.push_back(line); }, [this] { return now_; },
        std::move(beforeRename));
  }
  // Uses a new instance, so nothing held in memory can hide what is in the file. It drops its
  // complaints, which keeps said_ to those of the instances under test.
  Contacts onDisk() {
    return TabletState(file_, [](const std::string&) {}).read();
  }

  fs::path root_;
  fs::path folder_;
  fs::path file_;
  std::chrono::system_clock::time_point now_ = start;
  std::vector<std::string> said_;
};

TEST(TabletStateFile, TakesXdgStateHomeOnlyWhenAbsolute) {
  struct Case {
    const char* stateHome;  // nullptr: unset
    const char* home;
    std::optional<fs::path> file;
  };
  // A relative or empty XDG_STATE_HOME counts as unset and HOME takes its place; an empty HOME
  // counts as unset too. With neither usable there is no file at all, rather than one relative to
  // the working directory.
  const Case cases[] = {
      {"/var/state", "/home/u", fs::path("/var/state/quillmote/tablets.json")},
      {nullptr, "/home/u", fs::path("/home/u/.local/state/quillmote/tablets.json")},
      {"relative/state", "/home/u", fs::path("/home/u/.local/state/quillmote/tablets.json")},
      {"", "/home/u", fs::path("/home/u/.local/state/quillmote/tablets.json")},
      {"/var/state", nullptr, fs::path("/var/state/quillmote/tablets.json")},
      {"relative/state", nullptr, std::nullopt},
      {nullptr, "", std::nullopt},
  };
  // Copies the value, because the pointer from getenv may no longer be good after the next setenv.
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  // Keeps unset and empty apart, as the table has cases for both.
  const auto set = [](const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  // The environment belongs to the whole process, so both values are put back after the loop. The
  // checks inside are expectations, which do not leave the test early and skip that.
  const auto stateHome = saved("XDG_STATE_HOME");
  const auto home = saved("HOME");
  for (const Case& c : cases) {
    set("XDG_STATE_HOME", c.stateHome != nullptr ? std::optional<std::string>(c.stateHome) : std::nullopt);
    set("HOME", c.home != nullptr ? std::optional<std::string>(c.home) : std::nullopt);
    EXPECT_EQ(tabletStateFile(), c.file) << (c.stateHome != nullptr ? c.stateHome : "(unset)") << " / "
                                         << (c.home != nullptr ? c.home : "(unset)");
  }
  set("XDG_STATE_HOME", stateHome);
  set("HOME", home);
}

TEST_F(TabletStateTest, KeepsContactsAcrossRestartsInItsOwnPrivateFile) {
  TabletState kept = state();
  EXPECT_TRUE(onDisk().empty());  // no file, no folder yet: nothing, and nothing said
  ASSERT_TRUE(kept.note(tabletA, {start + 400ms, "192.168.1.23", "play"}));
  ASSERT_TRUE(kept.note(tabletB, {start + 2s, "2001:db8::2", "jog \"10\" \xE2\x86\x92"}));
  // The 400 ms of the first contact are gone: it was noted at start + 400 ms and is kept as start.
  const Contacts expected = {{tabletA, {start, "192.168.1.23", "play"}},
                             {tabletB, {start + 2s, "2001:db8::2", "jog \"10\" \xE2\x86\x92"}}};
  EXPECT_EQ(onDisk(), expected);  // to the second
  EXPECT_EQ(state().read(), expected);
  // The exact form is fixed here: keys in sorted order, two spaces for each level and a newline at
  // the end. Quotes are escaped, while the arrow stays as UTF-8 bytes.
  EXPECT_EQ(contents(file_),
            "{\n"
            "  \"tablets\": {\n"
            "    \"0123456789abcdef0123456789abcdef\": {\n"
            "      \"action\": \"play\",\n"
            "      \"address\": \"192.168.1.23\",\n"
            "      \"at\": \"2027-01-04T05:10:23Z\"\n"
            "    },\n"
            "    \"fedcba9876543210fedcba9876543210\": {\n"
            "      \"action\": \"jog \\\"10\\\" \xE2\x86\x92\",\n"
            "      \"address\": \"2001:db8::2\",\n"
            "      \"at\": \"2027-01-04T05:10:25Z\"\n"
            "    }\n"
            "  },\n"
            "  \"version\": 1\n"
            "}\n");
  EXPECT_EQ(modeOf(file_), 0600U);
  EXPECT_EQ(modeOf(folder_), 0700U);
  EXPECT_EQ(modeOf(folder_.parent_path()), 0700U);  // made on the way, as private as its child
  EXPECT_FALSE(fs::exists(folder_ / "tablets.json.tmp"));
  EXPECT_TRUE(said_.empty());
}

TEST_F(TabletStateTest, WritesEachTabletAtMostOnceAMinuteAndTheRestAtFlush) {
  TabletState kept = state();
  const KeptContact first{start, "10.0.0.2", "play"};
  const KeptContact second{start + 10s, "10.0.0.2", "stop"};
  const KeptContact third{start + 30s, "10.0.0.3", "markIn"};
  const KeptContact fourth{start + 90s, "10.0.0.3", "markOut"};
  EXPECT_EQ(kept.nextWrite(), std::nullopt);
  EXPECT_TRUE(kept.note(tabletA, first));
  EXPECT_EQ(kept.nextWrite(), std::nullopt);  // all written
  now_ = start + 10s;
  EXPECT_FALSE(kept.note(tabletA, second));  // within the minute: kept for later
  EXPECT_EQ(onDisk(), (Contacts{{tabletA, first}}));
  // The last write was at start, so the next is due 60 s after that and not 60 s after the contact
  // came.
  EXPECT_EQ(kept.nextWrite(), start + 60s);
  EXPECT_TRUE(kept.flush());
  // One contact is kept for each tablet, so the second has replaced the first.
  EXPECT_EQ(onDisk(), (Contacts{{tabletA, second}}));
  EXPECT_EQ(kept.nextWrite(), std::nullopt);
  EXPECT_FALSE(kept.flush());  // nothing waits
  now_ = start + 30s;
  EXPECT_FALSE(kept.note(tabletA, third));  // the flush at 10 s was this tablet's last write
  // 10 s + 60 s: a flush counts as a write for the minute rule.
  EXPECT_EQ(kept.nextWrite(), start + 70s);
  // Another tablet has not been written: it is at once, and carries the waiting one along.
  EXPECT_TRUE(kept.note(tabletB, first));
  // A write takes along all that waits. Tablet A's third contact is in the file at 30 s, though
  // its own turn would have come at 70 s.
  EXPECT_EQ(onDisk(), (Contacts{{tabletA, third}, {tabletB, first}}));
  EXPECT_EQ(kept.nextWrite(), std::nullopt);
  now_ = start + 89s;
  // Tablet A was last written at 30 s, so 89 s is one second short of the minute and 90 s is just
  // enough.
  EXPECT_FALSE(kept.note(tabletA, fourth));  // carried along at 30 s, so written then
  now_ = start + 90s;
  EXPECT_TRUE(kept.note(tabletA, fourth));
  EXPECT_EQ(onDisk(), (Contacts{{tabletA, fourth}, {tabletB, first}}));
  // A clock set back an hour counts from now instead of waiting for the hour to come round again.
  now_ = start - 1h;
  EXPECT_TRUE(kept.note(tabletA, first));
  EXPECT_TRUE(said_.empty());
}

TEST_F(TabletStateTest, WritesOverWhatAnotherProcessWroteAndDropsRemovedTablets) {
  const KeptContact older{start, "10.0.0.2", "play"};
  const KeptContact newer{start + 5s, "10.0.0.9", "stop"};
  TabletState yesterday = state();
  ASSERT_TRUE(yesterday.note(tabletA, newer));
  TabletState today = state();
  // This instance has not read the file or heard of tablet A. The entry survives because a write
  // starts from what is in the file at that moment.
  ASSERT_TRUE(today.note(tabletB, older));
  EXPECT_EQ(onDisk(), (Contacts{{tabletA, newer}, {tabletB, older}}));  // A's contact not lost
  // A later contact in the file is not put back by an older one kept here.
  TabletState stale = state();
  // True means that a write took place, not that this contact won: for each tablet the later time
  // stands, so the contact from start + 5 s stays.
  ASSERT_TRUE(stale.note(tabletA, older));
  EXPECT_EQ(onDisk().at(tabletA), newer);

  // Tablet A removed: gone at the next write, which is due at once.
  today.forgetAllBut([](const std::string& tablet) { return tablet == tabletB; });
  // A removal does not wait for the minute, but it is not written by forgetAllBut() itself either.
  // The file keeps tablet A until the flush.
  EXPECT_EQ(today.nextWrite(), now_);
  EXPECT_EQ(onDisk().count(tabletA), 1U);
  ASSERT_TRUE(today.flush());
  EXPECT_EQ(onDisk(), (Contacts{{tabletB, older}}));
  EXPECT_EQ(today.nextWrite(), std::nullopt);
  // What an instance forgot it does not write again.
  stale.forgetAllBut([](const std::string&) { return false; });
  // The instance still held its older contact of tablet A and had found others in the file. All
  // are gone after this write, so the merge does not bring back what was forgotten.
  ASSERT_TRUE(stale.flush());
  EXPECT_TRUE(onDisk().empty());
  EXPECT_TRUE(said_.empty());
}

// A file that is not ours, as a case of the table below.
struct BadFile {
  const char* what;
  std::string text;
};

// Unlike what TabletState writes, this is on one line with the keys in another order. The reader
// accepts both, so neither spacing nor key order is part of the format.
std::string goodText() {
  return "{\"version\": 1, \"tablets\": {\"" + tabletA +
         "\": {\"at\": \"2027-01-04T05:10:23Z\", \"address\": \"10.0.0.2\", \"action\": \"play\"}}}";
}

// The entry goes in as raw text, so a case can put any value, or bytes that are not valid JSON, in
// its place.
std::string withEntry(const std::string& entry) {
  return "{\"version\": 1, \"tablets\": {\"" + tabletA + "\": " + entry + "}}";
}

TEST_F(TabletStateTest, SetsAsideAFileNotItsOwnAndSaysSoOnce) {
  const std::string good = goodText();
  // The reader is strict: a missing, extra or repeated key spoils the whole file, not just one
  // entry, and so does a version of 1.0 instead of 1. Times must have the exact form and name a
  // real moment; 2027 is no leap year, so 29 February is refused. An empty action is not among the
  // faults, but an empty address is.
  const BadFile cases[] = {
      {"empty", ""},
      {"not JSON", "tablets"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"trailing text", good + " x"},
      {"not UTF-8",
       withEntry("{\"at\": \"2027-01-04T05:10:23Z\", \"address\": \"10.0.0.2\", \"action\": \"\xFF\"}")},
      {"an array", "[]"},
      {"no tablets", "{\"version\": 1}"},
      {"another version", "{\"version\": 2, \"tablets\": {}}"},
      {"version as text", "{\"version\": \"1\", \"tablets\": {}}"},
      {"version as fraction", "{\"version\": 1.0, \"tablets\": {}}"},
      {"a key more", "{\"version\": 1, \"tablets\": {}, \"more\": 0}"},
      {"a key twice", "{\"version\": 1, \"version\": 1, \"tablets\": {}}"},
      {"tablets as array", "{\"version\": 1, \"tablets\": []}"},
      {"a tablet twice",
       "{\"version\": 1, \"tablets\": {\"a\": " +
           std::string("{\"at\": \"2027-01-04T05:10:23Z\", \"address\": \"x\", \"action\": \"\"}") +
           ", \"a\": {\"at\": \"2027-01-04T05:10:23Z\", \"address\": \"x\", \"action\": \"\"}}}"},
      {"an empty id",
       "{\"version\": 1, \"tablets\": {\"\": {\"at\": \"2027-01-04T05:10:23Z\", \"address\": \"x\", "
       "\"action\": \"\"}}}"},
      {"entry as text", withEntry("\"10.0.0.2\"")},
      {"no action", withEntry("{\"at\": \"2027-01-04T05:10:23Z\", \"address\": \"10.0.0.2\"}")},
      {"an entry key more",
       withEntry(
           "{\"at\": \"2027-01-04T05:10:23Z\", \"address\": \"10.0.0.2\", \"action\": \"play\", \"x\": 1}")},
      {"time as number", withEntry("{\"at\": 1799039423, \"address\": \"10.0.0.2\", \"action\": \"play\"}")},
      {"time with a space",
       withEntry("{\"at\": \"2027-01-04 05:10:23Z\", \"address\": \"10.0.0.2\", \"action\": \"play\"}")},
      {"time without Z",
       withEntry("{\"at\": \"2027-01-04T05:10:23+00\", \"address\": \"10.0.0.2\", \"action\": \"p\"}")},
      {"no such day",
       withEntry("{\"at\": \"2027-02-29T05:10:23Z\", \"address\": \"10.0.0.2\", \"action\": \"play\"}")},
      {"hour 24",
       withEntry("{\"at\": \"2027-01-04T24:00:00Z\", \"address\": \"10.0.0.2\", \"action\": \"play\"}")},
      {"beyond the clock",
       withEntry("{\"at\": \"9999-01-04T05:10:23Z\", \"address\": \"10.0.0.2\", \"action\": \"p\"}")},
      {"empty address",
       withEntry("{\"at\": \"2027-01-04T05:10:23Z\", \"address\": \"\", \"action\": \"play\"}")},
      {"address as number",
       withEntry("{\"at\": \"2027-01-04T05:10:23Z\", \"address\": 10, \"action\": \"play\"}")},
      {"action null",
       withEntry("{\"at\": \"2027-01-04T05:10:23Z\", \"address\": \"10.0.0.2\", \"action\": null}")},
  };
  // One instance goes through all the cases, since the complaint is made once for each instance. A
  // new one in the loop would speak up every time.
  TabletState kept = state();
  for (const BadFile& bad : cases) {
    SCOPED_TRACE(bad.what);
    fs::create_directories(folder_);
    put(file_, bad.text);
    EXPECT_TRUE(kept.read().empty());
    // The file is moved and not copied, so the next write finds its place free.
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(contents(folder_ / "tablets.json.bad"), bad.text);  // kept for whoever looks, the last one
    EXPECT_EQ(said_.size(), 1U);                                  // the first, and no other
  }
  ASSERT_EQ(said_.size(), 1U);
  // The reason comes from the first case, the empty file, which counts as not JSON. Later cases
  // have other reasons but are not reported.
  EXPECT_EQ(said_[0],
            "quillmote: " + file_.string() + " could not be read (not JSON); set aside as tablets.json.bad.");
  // The good form beside them is read, and a write after a bad file makes a good one.
  put(file_, good);
  EXPECT_EQ(kept.read(), (Contacts{{tabletA, {start, "10.0.0.2", "play"}}}));
  put(file_, "{");
  EXPECT_TRUE(kept.note(tabletB, {start, "10.0.0.3", "stop"}));
  // Tablet A is missing although read() returned it a moment ago: what is read is not kept for
  // later writes. Only the file and the contacts noted here go into a write, and this file held
  // nothing usable.
  EXPECT_EQ(onDisk(), (Contacts{{tabletB, {start, "10.0.0.3", "stop"}}}));
  EXPECT_EQ(said_.size(), 1U);
}

// Puts something other than a readable regular file in the file's place. Each is renamed to the
// .bad name as it is, so a link is moved as a link and its target is left alone.
TEST_F(TabletStateTest, SetsAsideWhatIsNoFileInItsPlaceWithoutFollowingIt) {
  const fs::path outside = root_ / "elsewhere.json";
  put(outside, goodText());
  enum class Place { symlink, directory, fifo, unreadable };
  const std::pair<Place, const char*> places[] = {{Place::symlink, "a symbolic link"},
                                                  {Place::directory, "not a regular file"},
                                                  {Place::fifo, "not a regular file"},
                                                  {Place::unreadable, "Permission denied"}};
  for (const auto& [place, why] : places) {
    SCOPED_TRACE(why);
    said_.clear();
    // Removes a link itself and not its target; the file outside lies beyond this folder and
    // serves all rounds.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    switch (place) {
      case Place::symlink:
        fs::create_symlink(outside, file_);
        break;
      case Place::directory:
        fs::create_directory(file_);
        break;
      case Place::fifo:
        ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
        break;
      case Place::unreadable:
        put(file_, goodText());
        fs::permissions(file_, fs::perms::none);
        // The continue below leaves the switch and the round, not just the case.
        if (::access(file_.c_str(), R_OK) == 0) {
          continue;  // root reads it anyway
        }
        break;
    }
    // A new instance for each place, with said_ cleared above, so that each has its own first
    // complaint to check.
    TabletState kept = state();
    EXPECT_TRUE(kept.read().empty());  // a FIFO would block here if it were opened to wait
    ASSERT_EQ(said_.size(), 1U);
    EXPECT_NE(said_[0].find(std::string("(") + why + "); set aside as tablets.json.bad."), std::string::npos)
        << said_[0];
    // Asks about the entry itself. Without symlink_status, a link that was set aside would be
    // judged by its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder_ / "tablets.json.bad")));
    EXPECT_TRUE(kept.note(tabletB, {start, "10.0.0.3", "stop"}));
    // The write made a regular file of its own instead of writing through a link.
    EXPECT_FALSE(fs::is_symlink(file_));
    EXPECT_EQ(onDisk(), (Contacts{{tabletB, {start, "10.0.0.3", "stop"}}}));
    EXPECT_EQ(contents(outside), goodText());  // what a link pointed at is never written
    EXPECT_EQ(said_.size(), 1U);
  }
}

TEST_F(TabletStateTest, SaysOnceWhenItCannotWriteAndKeepsTheContactsInMemory) {
  enum class Fault { readOnlyFolder, stateHomeIsAFile };
  for (const Fault fault : {Fault::readOnlyFolder, Fault::stateHomeIsAFile}) {
    SCOPED_TRACE(fault == Fault::readOnlyFolder ? "read-only folder" : "state home is a file");
    said_.clear();
    now_ = start;
    fs::remove_all(root_ / "state");
    const KeptContact before{start - 1h, "10.0.0.1", "status"};
    if (fault == Fault::readOnlyFolder) {
      // Written while the folder still allows it, so there is a file to read once writing has
      // become impossible.
      ASSERT_TRUE(state().note(tabletB, before));
      // Without write permission no file can be made or renamed in the folder, yet those in it can
      // still be opened.
      fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
      if (::access(folder_.c_str(), W_OK) == 0) {
        // Made writable again before the round is skipped, so that the next round can clear the
        // folder.
        fs::permissions(folder_, fs::perms::owner_all);
        continue;  // root writes in it anyway
      }
    } else {
      // A file stands where a folder is needed, so the folder for tablets.json cannot be made.
      put(root_ / "state", "not a folder");
    }
    TabletState kept = state();
    const KeptContact contact{start, "10.0.0.2", "play"};
    // False covers both a contact that waits and a write that failed; nextWrite() tells when to
    // try again.
    EXPECT_FALSE(kept.note(tabletA, contact));
    ASSERT_EQ(said_.size(), 1U);
    EXPECT_EQ(said_[0].rfind("quillmote: " + file_.string() + " could not be written (", 0), 0U) << said_[0];
    EXPECT_NE(said_[0].find("); the tablets' last contacts are kept in memory only."), std::string::npos);
    // Tried again a minute later, not at once (no loop of failed writes), and not said again.
    EXPECT_EQ(kept.nextWrite(), start + 60s);
    now_ = start + 61s;
    // One second past the retry time, so this note tries to write and fails again. That moves the
    // next try to 60 s from now, which is start + 121 s. A flush does not wait for that time, and
    // fails as well.
    EXPECT_FALSE(kept.note(tabletA, {now_, "10.0.0.2", "stop"}));
    EXPECT_FALSE(kept.flush());
    EXPECT_EQ(kept.nextWrite(), now_ + 60s);
    EXPECT_EQ(said_.size(), 1U);
    if (fault == Fault::readOnlyFolder) {
      // read() gives what is in the file. The contact of tablet A, which is held in memory, is not
      // mixed in.
      EXPECT_EQ(kept.read(), (Contacts{{tabletB, before}}));  // still read
      fs::permissions(folder_, fs::perms::owner_all);
    } else {
      fs::remove(root_ / "state");
    }
    // Once it can be written, what was kept is.
    EXPECT_TRUE(kept.flush());
    // The contact of start + 61 s replaced the first one in memory, so the latest is what gets
    // written.
    EXPECT_EQ(onDisk().at(tabletA), (KeptContact{start + 61s, "10.0.0.2", "stop"}));
    EXPECT_EQ(said_.size(), 1U);
  }
}

TEST_F(TabletStateTest, AWriterKilledBeforeItsRenameLeavesTheOldFile) {
  const KeptContact old{start, "10.0.0.2", "play"};
  ASSERT_TRUE(state().note(tabletA, old));
  const std::string oldText = contents(file_);
  // A real process is needed here, as the writer has to die in the middle of its write and leave
  // its files behind.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The last function runs just before the rename. SIGKILL cannot be caught, so no destructor or
    // clean-up runs and the folder stays as it was at that moment. Should the hook not run, the
    // child leaves through _exit, so it does not go on as a second copy of the test program and
    // remove the folder.
    TabletState writer(
        file_, [](const std::string&) {}, [] { return start; }, [] { ::kill(::getpid(), SIGKILL); });
    (void)writer.note(tabletB, {start, "10.0.0.3", "stop"});
    ::_exit(3);  // the hook was not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Tells death by the signal from an exit with status 3, which would mean that the rename was
  // never reached.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // The new file was whole beside the old one; the old one is what stands.
  EXPECT_TRUE(fs::exists(folder_ / "tablets.json.tmp"));
  EXPECT_EQ(contents(file_), oldText);
  TabletState next = state();
  // Tablet B's contact lies only in the temporary file, and reading ignores that file. A write
  // that did not reach its rename did not happen.
  EXPECT_EQ(next.read(), (Contacts{{tabletA, old}}));
  // The next writer clears what the dead one left.
  EXPECT_TRUE(next.note(tabletB, {start, "10.0.0.4", "jog"}));
  EXPECT_FALSE(fs::exists(folder_ / "tablets.json.tmp"));
  EXPECT_EQ(onDisk(), (Contacts{{tabletA, old}, {tabletB, {start, "10.0.0.4", "jog"}}}));
  EXPECT_TRUE(said_.empty());
}

TEST_F(TabletStateTest, ATemporaryLeftBehindIsRemovedNotFollowed) {
  const fs::path outside = root_ / "elsewhere";
  put(outside, "someone's file");
  // First a half-written file, then a link to a file elsewhere. Opening the temporary name without
  // removing it first would write through the link into that file.
  for (const bool link : {false, true}) {
    fs::create_directories(folder_);
    fs::remove(folder_ / "tablets.json.tmp");
    if (link) {
      fs::create_symlink(outside, folder_ / "tablets.json.tmp");
    } else {
      put(folder_ / "tablets.json.tmp", goodText().substr(0, 20));
    }
    TabletState kept = state();
    // Moves on an hour each round, because the file from the round before is still there and the
    // later contact wins. The second round's contact at start + 2 h has to beat the one at start +
    // 1 h.
    now_ += 1h;
    EXPECT_TRUE(kept.note(tabletA, {now_, "10.0.0.2", "play"}));
    EXPECT_EQ(onDisk().at(tabletA).at, now_);
    // Checks the name itself, so that a link left in place would be seen whatever it points at.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "tablets.json.tmp")));
  }
  EXPECT_EQ(contents(outside), "someone's file");
  EXPECT_TRUE(said_.empty());
}

}  // namespace
}  // namespace quillmote
