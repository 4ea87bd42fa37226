// End to end: Cancel in the progress dialog, answered No (the install goes on) and then Yes (it
// stops), during the extraction and during the copy of the loose files. What was finished stays;
// nothing partly written does.
#include "e2e_gtest.h"
#include "install_checks.h"
#include "install_texts.h"
#include "resource.h"
#include "setup_run.h"

namespace {

// Sizes that keep each phase busy long enough for the first click to land in it; the question
// box halts the install while it is open, and the second click follows the No at once.
constexpr uint32_t BIG_MEMBER = 24u << 20;      // three incompressible members of the archive
constexpr uint32_t BIG_LOOSE_FILE = 24u << 20;  // the first three loose files

class Cancel : public e2e::SessionTest {
protected:
  void TearDown() override {
    SessionTest::TearDown();
    if (HasFailure()) temp.keep();
  }

  // Clicks Cancel, answers the question No and at once clicks Cancel again, then answers Yes.
  // The second click is posted right behind the No, so it is handled where the install stands:
  // the copy reads its messages only between files. Returns the status line at the Yes.
  std::string cancelNoThenYes(e2e::Window& progress) {
    postClick(progress, IDCANCEL);
    e2e::Window first = e2e::expectBox(session, "Quarno Setup", e2e::CANCEL_QUESTION, {IDYES, IDNO});
    EXPECT_EQ(progress.handle(), e2e::ownerOf(first));
    postClick(first, IDNO);
    postClick(progress, IDCANCEL);  // fails the step unless Cancel is still enabled after No
    first.waitUntilGone(e2e::SETUP_STEP_MS);
    e2e::Window second = e2e::expectBox(session, "Quarno Setup", e2e::CANCEL_QUESTION, {IDYES, IDNO});
    std::string status = statusLine(progress);
    second.press(IDYES);
    e2e::expectNotInstalledEnd(session);
    return status;
  }

  // Clicks a button as the driver does, but without asking the window anything first: a
  // question sent to the setup waits until it reads its messages, which the copy does only
  // between files.
  void postClick(const e2e::Window& window, int id) {
    HWND button = GetDlgItem(window.handle(), id);
    if (!button || !IsWindowVisible(button) || !IsWindowEnabled(button))
      session.fail("click " + std::to_string(id) + ": the button is missing, hidden or disabled");
    session.note("click " + std::to_string(id) + " posted to " + e2e::kindName(window.kind()));
    if (!PostMessageA(window.handle(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button)))
      session.fail("click " + std::to_string(id) + ": the window is gone");
  }

  // The status line as the system keeps it: read without a message, so it does not wait for
  // the setup, which reads its messages only at its own points.
  static std::string statusLine(const e2e::Window& progress) {
    char text[MAX_PATH];
    int n = GetWindowTextA(GetDlgItem(progress.handle(), IDC_STATUS), text, sizeof text);
    return std::string(text, n > 0 ? n : 0);
  }

  // Waits until the status line names one of the loose files: the copy has begun.
  void waitForTheCopy(const e2e::Window& progress) {
    DWORD start = GetTickCount();
    for (;;) {
      std::string status = statusLine(progress);
      for (const char* name : e2e::LOOSE_FILES)
        if (status == name) return;
      if (!progress.exists()) session.fail("the progress dialog closed before the copy was seen");
      if (GetTickCount() - start > e2e::SETUP_INSTALL_MS) session.fail("the copy did not begin");
      Sleep(1);
    }
  }

  e2e::TempFolder temp{"cancel"};
};

// During the extraction: the members finished before the cancel stay complete, the one being
// written and those after it are not there, and no loose file is copied.
TEST_F(Cancel, DuringExtraction) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path(), [](const std::string& product) {
    for (int i = 1; i <= 3; ++i)
      e2e::writeRandomFile(product + "PACK" + std::to_string(i) + ".BIN", BIG_MEMBER, 100 + i);
  });
  const std::string folder = temp.path() + "install";
  const std::string dir = folder + "\\";
  std::string status;
  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = e2e::startSetup(session, dist);
    e2e::chooseFolder(dialog, folder);
    e2e::Window progress = e2e::waitForProgressDialog(session);
    status = cancelNoThenYes(progress);
  }));

  // The status line named the member being extracted when the cancel was confirmed.
  const e2e::ArchiveMember* stopped = dist.member(status);
  ASSERT_NE(nullptr, stopped) << "the cancel came when no member was being extracted: \"" << status << "\"";
  std::vector<std::string> names = e2e::namesBefore(dist, *stopped);
  for (const e2e::ArchiveMember& m : dist.members) {
    if (m.localHeaderOffset < stopped->localHeaderOffset) {
      EXPECT_TRUE(e2e::memberInstalled(dist, m, dir, e2e::baseName(m.name)));
    }
  }
  names.push_back("QNSHLSTB.DLL");
  EXPECT_TRUE(e2e::folderHolds(dir, names));
}

// During the copy: every member is extracted (the main executable not yet renamed), the loose
// files copied before the cancel are complete with the copy stamp, and no other is there.
TEST_F(Cancel, DuringCopy) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path(), [](const std::string& product) {
    for (int i = 0; i < 3; ++i) e2e::writeTextFile(product + e2e::LOOSE_FILES[i], BIG_LOOSE_FILE, 200 + i);
  });
  const std::string folder = temp.path() + "install";
  const std::string dir = folder + "\\";
  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = e2e::startSetup(session, dist);
    e2e::chooseFolder(dialog, folder);
    e2e::Window progress = e2e::waitForProgressDialog(session);
    waitForTheCopy(progress);
    cancelNoThenYes(progress);
  }));


  FILETIME copyStamp = e2e::memberStamp(*dist.member("quarno32.ex_"));
  std::vector<std::string> names;
  for (const e2e::ArchiveMember& m : dist.members) {
    names.push_back(e2e::baseName(m.name));
    EXPECT_TRUE(e2e::memberInstalled(dist, m, dir, e2e::baseName(m.name)));
  }
  size_t copied = 0;
  while (copied < 7 && e2e::fileExists(dir + e2e::LOOSE_FILES[copied])) {
    EXPECT_TRUE(e2e::looseFileInstalled(dist, e2e::LOOSE_FILES[copied], dir, copyStamp));
    names.push_back(e2e::LOOSE_FILES[copied++]);
  }
  EXPECT_GE(copied, 1u) << "the cancel came before the copy";
  EXPECT_LT(copied, 7u) << "the cancel came after the copy";
  names.push_back("QNSHLSTB.DLL");
  EXPECT_TRUE(e2e::folderHolds(dir, names));
}

} // namespace
