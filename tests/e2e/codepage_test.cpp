// End to end in code page 932: the test runs under scripts/wine-in-locale.sh ja_JP.UTF-8, so the
// setup and every program it starts read and write names in it. Characters whose second byte has
// a backslash's code (表 95 5C, ソ 83 5C), in member names and in the install folder's name, are
// never split: every file installs under its whole name, in the folder typed.
#include "e2e_gtest.h"
#include "install_checks.h"
#include "setup_run.h"

namespace {

class CodePage932 : public e2e::SessionTest {
protected:
  void TearDown() override {
    SessionTest::TearDown();
    if (HasFailure()) temp.keep();
    e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
  }
  e2e::TempFolder temp{"cp932"};
};

TEST_F(CodePage932, DoubleByteNamesInstallWhole) {
  ASSERT_EQ(932u, GetACP()) << "not run in code page 932 (scripts/wine-in-locale.sh ja_JP.UTF-8)";
  ASSERT_EQ(932u, GetOEMCP());
  // qndist packs printable ASCII names only: two members are packed under names of the same
  // lengths, then renamed in the archive and in the product folder.
  const struct {
    const char* packed;
    std::string renamed;
  } names[] = {
      {"VIEW.TXT", "\x95\x5C\x8E\xA6.TXT"},  // 表示.TXT: cut after 95 5C it would be 示.TXT
      {"SO", "\x83\x5C"},                    // ソ: byte by byte it ends with a separator
  };
  e2e::Distribution dist = e2e::makeDistribution(temp.path(), [](const std::string& product) {
    e2e::writeTextFile(product + "VIEW.TXT", 3000, 5);
    e2e::writeTextFile(product + "SO", 200, 6);
  });
  for (const auto& n : names) {
    e2e::renameMember(dist, n.packed, n.renamed);
    ASSERT_TRUE(MoveFileA((dist.product + n.packed).c_str(), (dist.product + n.renamed).c_str()));
  }
  const std::string folder = temp.path() + "\x83\x5C\x83\x74\x83\x67\x95\x5C";  // ソフト表

  e2e::HandOverRecord record;
  ASSERT_TRUE(e2e::steps([&] { record = e2e::installAll(session, dist, folder); }));
  e2e::expectWholeInstall(dist, folder + "\\");
  // The installed program, started by the setup, ran in the same code page.
  EXPECT_EQ(folder, record.currentFolder);
}

} // namespace
