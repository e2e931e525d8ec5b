// The three-place search for the files that come with the programs, on a tree of real folders: the build
// tree, an installed tree moved elsewhere, and the folder a build was made for.
#include "platform/program_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace quillmote {
namespace {

namespace fs = std::filesystem;

class ProgramFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("quillmote-program-files-" + std::to_string(::getpid()));
    // A run that crashed never reached TearDown, and process ids are reused, so a tree of the same
    // name may still be here.
    fs::remove_all(root_);
    fs::create_directories(root_ / "prefix/bin");
    fs::create_directories(root_ / "prefix/share/quillmote");
    fs::create_directories(root_ / "installed");
  }
  void TearDown() override { fs::remove_all(root_); }

  ProgramFilePlaces places() const {
    // The relative folder is joined to the parent of the executable's: prefix/bin and
    // share/quillmote give prefix/share/quillmote.
    return {.executableDir = root_ / "prefix/bin",
            .relativeDir = "share/quillmote",
            .installedDir = root_ / "installed"};
  }
  // The folder must exist already, since the stream creates none and a failed open goes unnoticed
  // here.
  void touch(const fs::path& relative) const { std::ofstream(root_ / relative) << "x"; }

  fs::path root_;
};

TEST_F(ProgramFilesTest, TakesTheFirstPlaceThatHoldsAFile) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    std::optional<const char*> found;
  };
  const std::vector<Case> cases = {
      {"nowhere", {}, std::nullopt},
      {"installed only", {"installed/f"}, "installed/f"},
      {"under the prefix before installed",
       {"installed/f", "prefix/share/quillmote/f"},
       "prefix/share/quillmote/f"},
      {"beside the executable first",
       {"installed/f", "prefix/share/quillmote/f", "prefix/bin/f"},
       "prefix/bin/f"},
      {"another file's name does not count", {"prefix/bin/g"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The cases share one tree, so what the last one left is removed first; removing a file that
    // is not there is no error.
    for (const char* dir : {"prefix/bin", "prefix/share/quillmote", "installed"})
      fs::remove(root_ / dir / "f");
    fs::remove(root_ / "prefix/bin/g");
    for (const char* file : c.files) touch(file);
    const std::optional<fs::path> found = findProgramFile(places(), "f");
    if (c.found) {
      EXPECT_EQ(found, root_ / *c.found) << c.name;
    } else {
      EXPECT_EQ(found, std::nullopt) << c.name;
    }
  }
}

TEST_F(ProgramFilesTest, AFolderOfTheNameIsNoFileAndAnUnknownExecutableLeavesTheInstalledPlace) {
  // The folder f stands in the first place searched. A check for mere existence would return it
  // and never reach the installed file.
  fs::create_directories(root_ / "prefix/bin/f");
  touch("installed/f");
  EXPECT_EQ(findProgramFile(places(), "f"), root_ / "installed/f");

  ProgramFilePlaces unknown = places();
  // The first two places both derive from the executable's folder, so without it only the
  // installed one remains, and no relative path is made from an empty one.
  unknown.executableDir.clear();
  EXPECT_EQ(programFileCandidates(unknown, "f"), std::vector<fs::path>{root_ / "installed/f"});
}

TEST(RunningExecutableDir, IsTheFolderOfThisTestProgram) {
  const fs::path dir = runningExecutableDir();
  ASSERT_TRUE(dir.is_absolute());
  // The name of this test's own binary: a renamed build target needs the same change here.
  EXPECT_TRUE(fs::exists(dir / "platform_linux_unit_tests"));
}

}  // namespace
}  // namespace quillmote
