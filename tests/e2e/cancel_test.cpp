// End to end: Cancel in the progress dialog, answered No (the install goes on) and then Yes (it
// stops), during the extraction and during the copy of the loose files. What was finished stays;
// nothing partly written does, and no file of an earlier install is lost to the cancel.
//
// Each click lands at an exact step: the setup's thread is held when the status line names a
// given file, the click is queued there, and the setup takes it where it next reads its messages
// (the extraction right after it names a member, the copy after the file it names).
#include "e2e_gtest.h"
#include "install_checks.h"
#include "install_texts.h"
#include "resource.h"
#include "setup_run.h"

namespace {

class Cancel : public e2e::SessionTest {
protected:
  void TearDown() override {
    SessionTest::TearDown();
    if (HasFailure()) temp.keep();
  }

  // Once the setup is held at the status line `at`: clicks Cancel and lets the setup go on. It
  // asks question 1005, owned by the progress dialog, with the status line still naming `at`.
  e2e::Window cancelAt(const std::string& at) {
    session.waitUntilHeld(e2e::SETUP_INSTALL_MS);
    e2e::Window progress = e2e::waitForProgressDialog(session);
    progress.click(IDCANCEL);
    session.releaseHold();
    e2e::Window question = e2e::expectBox(session, "Quarno Setup", e2e::CANCEL_QUESTION, {IDYES, IDNO});
    if (e2e::ownerOf(question) != progress.handle()) session.fail("question 1005 is not owned by the progress dialog");
    if (progress.text(IDC_STATUS) != at) session.fail("question 1005 came at \"" + progress.text(IDC_STATUS) + "\"");
    return question;
  }

  // Installs into `folder`: Cancel when the status line names `first`, answered No; Cancel again
  // when it names `second`, answered Yes; then the setup's last message and its end.
  void cancelNoThenYes(const e2e::Distribution& dist, const std::string& folder, const std::string& first,
                       const std::string& second) {
    e2e::Window dialog = e2e::startSetup(session, dist);
    session.holdWhenText(IDC_STATUS, first);
    e2e::chooseFolder(dialog, folder);
    e2e::Window question = cancelAt(first);
    session.holdWhenText(IDC_STATUS, second);
    question.press(IDNO);
    cancelAt(second).press(IDYES);
    e2e::expectNotInstalledEnd(session, EXIT_CANCELLED);
  }

  e2e::TempFolder temp{"cancel"};
};

// During the extraction: the members finished before the cancel stay complete; the one named
// when Yes was given and those after it are not written, and no loose file is copied. An earlier
// install's copies of that member and of the one after it are left as they were.
TEST_F(Cancel, DuringExtraction) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  ASSERT_GE(dist.members.size(), 4u);
  const std::string folder = temp.path() + "install";
  const std::string dir = folder + "\\";
  const std::string first = e2e::baseName(dist.members[0].name);
  const std::string second = e2e::baseName(dist.members[2].name);
  const std::string after = e2e::baseName(dist.members[3].name);
  const std::string earlier = "an earlier install's copy";
  e2e::makeFolders(folder);
  e2e::writeFile(dir + second, earlier);
  e2e::writeFile(dir + after, earlier);
  ASSERT_TRUE(e2e::steps([&] { cancelNoThenYes(dist, folder, first, second); }));

  std::vector<std::string> names{"QNSHLSTB.DLL", second, after};
  for (size_t i = 0; i < 2; ++i) {
    const e2e::ArchiveMember& m = dist.members[i];
    EXPECT_TRUE(e2e::memberInstalled(dist, m, dir, e2e::baseName(m.name)));
    names.push_back(e2e::baseName(m.name));
  }
  EXPECT_EQ(earlier, e2e::readFile(dir + second)) << "the cancel lost the earlier install's " << second;
  EXPECT_EQ(earlier, e2e::readFile(dir + after)) << "the cancel lost the earlier install's " << after;
  EXPECT_TRUE(e2e::folderHolds(dir, names));
}

// During the copy: every member is extracted (the main executable not yet renamed), the loose
// files up to the one named when Yes was given are complete with the copy stamp, no other is
// copied, and an earlier install's copy of the next one is left as it was.
TEST_F(Cancel, DuringCopy) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  const std::string folder = temp.path() + "install";
  const std::string dir = folder + "\\";
  const std::string earlier = "an earlier install's copy";
  e2e::makeFolders(folder);
  e2e::writeFile(dir + e2e::LOOSE_FILES[4], earlier);
  ASSERT_TRUE(e2e::steps([&] { cancelNoThenYes(dist, folder, e2e::LOOSE_FILES[1], e2e::LOOSE_FILES[3]); }));

  FILETIME copyStamp = e2e::memberStamp(*dist.member("quarno32.ex_"));
  std::vector<std::string> names{"QNSHLSTB.DLL", e2e::LOOSE_FILES[4]};
  for (const e2e::ArchiveMember& m : dist.members) {
    names.push_back(e2e::baseName(m.name));
    EXPECT_TRUE(e2e::memberInstalled(dist, m, dir, e2e::baseName(m.name)));
  }
  for (size_t i = 0; i <= 3; ++i) {
    EXPECT_TRUE(e2e::looseFileInstalled(dist, e2e::LOOSE_FILES[i], dir, copyStamp));
    names.push_back(e2e::LOOSE_FILES[i]);
  }
  EXPECT_EQ(earlier, e2e::readFile(dir + e2e::LOOSE_FILES[4])) << "the cancel lost the earlier install's copy";
  EXPECT_TRUE(e2e::folderHolds(dir, names));
}

} // namespace
