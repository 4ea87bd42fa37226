// End to end: the "-argv0" forms of the setup's command line, as the started program receives
// them after "/f:", and an install into a folder of the longest length accepted.
#include "e2e_gtest.h"
#include "install_checks.h"
#include "setup_run.h"

namespace {

class HandOver : public e2e::SessionTest {
protected:
  void TearDown() override {
    SessionTest::TearDown();
    if (HasFailure()) temp.keep();
    e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
  }
  e2e::TempFolder temp{"argv0"};
};

struct Argv0Case {
  const char* label;
  std::string arguments;  // after the program's quoted path
  std::string passedOn;   // what stands between the quotes after "/f:"
};

// 259 characters, the most that the setup passes on.
const std::string LONGEST = "C:\\" + std::string(250, 'a') + "\\q.zip";

const Argv0Case ARGV0_CASES[] = {
    {"a path", "-argv0 C:\\Downloads\\q41.zip", "C:\\Downloads\\q41.zip"},
    {"keyword in capitals, the rest unchanged", "-ARGV0  \"C:\\My Files\\a.zip\" -x",
     "\"C:\\My Files\\a.zip\" -x"},
    {"no blank after the keyword", "-argv0D:\\x.zip", "D:\\x.zip"},
    {"blanks before the keyword", "   -argv0 C:\\a.zip", "C:\\a.zip"},
    {"keyword and blanks alone", "-argv0   ", ""},
    {"keyword not the first word (after a word that is no option)", "/x -argv0 C:\\a.zip", ""},
    {"the longest", "-argv0 " + LONGEST, LONGEST},
};

// Each form, in a whole install of its own: the installed program gets the text unchanged.
TEST_F(HandOver, Argv0Forms) {
  ASSERT_EQ(259u, LONGEST.size());
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  int n = 0;
  for (const Argv0Case& c : ARGV0_CASES) {
    SCOPED_TRACE(c.label);
    const std::string folder = temp.path() + "install" + std::to_string(++n);
    e2e::Session run;
    run.setFailureScreenshot(temp.path() + "argv0.bmp");
    e2e::HandOverRecord record;
    ASSERT_TRUE(e2e::steps([&] { record = e2e::installAll(run, dist, folder, c.arguments); }))
        << run.transcript();
    EXPECT_EQ("\"" + folder + "\\QUARNO32.EXE\" /installS /f:\"" + c.passedOn + "\"", record.commandLine);
    EXPECT_EQ(folder, record.currentFolder);
  }
}

// A folder of 246 characters, the longest accepted: every file of the product fits below it,
// the twelve-character names too (246 + 1 + 12 = 259).
TEST_F(HandOver, LongestFolderInstalls) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  std::string folder = temp.path() + "longest";
  while (folder.size() < 246) folder += (folder.size() % 100 == 99 ? '\\' : 'x');
  ASSERT_EQ(246u, folder.size());
  e2e::HandOverRecord record;
  ASSERT_TRUE(e2e::steps([&] { record = e2e::installAll(session, dist, folder); }));
  const std::string dir = folder + "\\";
  EXPECT_TRUE(e2e::folderHolds(dir, e2e::wholeInstallNames(dist)));
  for (const e2e::ArchiveMember& m : dist.members) EXPECT_TRUE(e2e::memberInstalled(dist, m, dir));
  FILETIME copyStamp = e2e::memberStamp(*dist.member("quarno32.ex_"));
  for (const char* name : e2e::LOOSE_FILES) EXPECT_TRUE(e2e::looseFileInstalled(dist, name, dir, copyStamp));
  EXPECT_EQ("\"" + dir + "QUARNO32.EXE\" /installS /f:\"\"", record.commandLine);
}

} // namespace
