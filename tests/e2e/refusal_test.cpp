// End to end: folders and distributions that the install-folder dialog refuses. Each refusal
// shows its message and leaves the dialog open, its field and buttons as they were, and nothing
// on disk; OK pressed again after a refusal goes on.
#include "e2e_gtest.h"
#include "install_checks.h"
#include "install_texts.h"
#include "resource.h"
#include "setup_run.h"
#include "wine_drive_z.h"

#include <functional>

namespace {

class Refusal : public e2e::SessionTest {
protected:
  void TearDown() override {
    SessionTest::TearDown();
    if (HasFailure()) temp.keep();
    e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
  }

  // Types `folder`, presses OK and expects the refusal `text` in a box owned by the dialog
  // (caption `caption`, OK alone); answers it and checks that the dialog is as it was.
  void expectRefused(e2e::Window& dialog, const std::string& folder, const std::string& text,
                     const std::string& caption = "Quarno Setup", bool ownedByDialog = true) {
    e2e::chooseFolder(dialog, folder);
    e2e::Window box = e2e::expectBox(session, caption, text, {IDOK});
    EXPECT_EQ(ownedByDialog ? dialog.handle() : nullptr, e2e::ownerOf(box)) << text;
    box.press(IDOK);
    expectDialogOpen(dialog, folder);
  }

  // The dialog is still there with the folder in its field and its controls enabled.
  void expectDialogOpen(e2e::Window& dialog, const std::string& folder) {
    ASSERT_TRUE(dialog.exists());
    EXPECT_EQ(folder, dialog.text(IDC_FOLDER));
    for (int id : {IDC_FOLDER, IDOK, IDCANCEL}) EXPECT_TRUE(dialog.isEnabled(id)) << "control " << id;
  }

  // Cancels the dialog: message 1006, the end.
  void cancel(e2e::Window& dialog) {
    dialog.click(IDCANCEL);
    e2e::expectNotInstalledEnd(session, EXIT_CANCELLED);
  }

  e2e::TempFolder temp{"refusal"};
};

// The folder texts refused before anything is written: too short, wrong form, too long, the
// setup's own folder (other case, a slash at the end, its short name, its long-path form, the
// other drive that shows it), one that cannot be made. Nothing of the distribution is emptied.
TEST_F(Refusal, FolderTexts) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path(), nullptr, "Quarno Distribution");
  const std::string own = dist.folder.substr(0, dist.folder.size() - 1);
  char shortOwn[MAX_PATH];
  DWORD n = GetShortPathNameA(own.c_str(), shortOwn, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  ASSERT_NE(own, std::string(shortOwn, n)) << "the distribution folder needs a short form of its own";
  std::string lowerOwn = own;
  CharLowerBuffA(&lowerOwn[0], static_cast<DWORD>(lowerOwn.size()));
  e2e::writeFile(temp.path() + "in the way", "a file where a folder would go");
  std::string tooLong = temp.path() + "long";
  while (tooLong.size() < 247) tooLong += (tooLong.size() % 100 == 99 ? '\\' : 'x');

  const struct {
    const char* label;
    std::string folder;
    std::string text;
  } refusals[] = {
      {"too short", "C", e2e::INVALID_FOLDER},
      {"no drive and no server", "Quarno", e2e::INVALID_FOLDER},
      {"one separator only", "\\Quarno", e2e::INVALID_FOLDER},
      {"drive form without a separator", "C:Quarno", e2e::INVALID_FOLDER},
      {"247 characters", tooLong, e2e::INVALID_FOLDER},
      {"own folder, other case", lowerOwn, e2e::SAME_FOLDER},
      {"own folder, slash at the end", own + "/", e2e::SAME_FOLDER},
      {"own folder, short name", std::string(shortOwn, n), e2e::SAME_FOLDER},
      {"own folder, long-path form", "\\\\?\\" + own, e2e::SAME_FOLDER},
      {"own folder through drive Z:", wineDriveZFormOf(own), e2e::SAME_FOLDER},
      {"below a file", temp.path() + "in the way\\Quarno",
       e2e::folderCannotBeCreated(temp.path() + "in the way\\Quarno")},
  };
  std::vector<std::string> before = e2e::listFolder(dist.folder);
  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = e2e::startSetup(session, dist);
    for (const auto& r : refusals) {
      SCOPED_TRACE(r.label);
      if (r.folder.empty()) continue;  // drive Z: is Wine's
      expectRefused(dialog, r.folder, r.text);
    }
    cancel(dialog);
  }));
  // Nothing was created, and the distribution is as it was.
  EXPECT_FALSE(e2e::fileExists(temp.path() + "long"));
  EXPECT_EQ(before, e2e::listFolder(dist.folder));
  for (const char* name : e2e::LOOSE_FILES)
    EXPECT_EQ(e2e::readFile(dist.product + name), e2e::readFile(dist.folder + name)) << name;
}

// The field is empty: OK cannot be pressed; a character typed makes it pressable again.
TEST_F(Refusal, EmptyFieldDisablesOk) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = e2e::startSetup(session, dist);
    dialog.type(IDC_FOLDER, "");
    EXPECT_FALSE(dialog.isEnabled(IDOK));
    dialog.type(IDC_FOLDER, "C");
    EXPECT_TRUE(dialog.isEnabled(IDOK));
    cancel(dialog);
  }));
}

// A refused folder, then OK pressed again with a good one: the whole install goes on.
TEST_F(Refusal, OkAgainAfterARefusalInstalls) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  const std::string folder = temp.path() + "install";
  e2e::HandOverRecord record;
  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = e2e::startSetup(session, dist);
    expectRefused(dialog, "Quarno", e2e::INVALID_FOLDER);
    e2e::chooseFolder(dialog, folder);
    EXPECT_EQ(0u, session.waitForExit(e2e::SETUP_INSTALL_MS));
    record = e2e::waitForHandOverRecord(folder + "\\", e2e::HANDOVER_MS);
  }));
  EXPECT_TRUE(e2e::folderHolds(folder + "\\", e2e::wholeInstallNames(dist)));
  EXPECT_EQ(folder, record.currentFolder);
}

// A distribution that lacks a file or carries a wrong stamp: refused when OK is pressed, and
// accepted again on the next OK once the distribution is whole.
TEST_F(Refusal, IncompleteDistribution) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  const std::string folder = temp.path() + "install";
  const std::string aside = temp.path() + "aside";
  const struct {
    const char* label;
    std::function<void()> damage, repair;
    std::string text;
    std::string caption;
    bool ownedByDialog;
  } problems[] = {
      {"a loose file missing", [&] { MoveFileA((dist.folder + "LICENSE.TXT").c_str(), aside.c_str()); },
       [&] { MoveFileA(aside.c_str(), (dist.folder + "LICENSE.TXT").c_str()); }, e2e::fileMissing("LICENSE.TXT"),
       "Quarno Setup", true},
      // One tick of 100 ns off the setup program's time is enough.
      {"a loose file restamped", [&] { e2e::shiftLastWriteTime(dist.folder + "WHATSNEW.TXT", 1); },
       [&] { e2e::shiftLastWriteTime(dist.folder + "WHATSNEW.TXT", -1); }, e2e::stampMismatch("WHATSNEW.TXT"),
       "Quarno Setup", true},
      {"setup.qn missing", [&] { MoveFileA(dist.archive.c_str(), aside.c_str()); },
       [&] { MoveFileA(aside.c_str(), dist.archive.c_str()); }, e2e::SETUP_QN_MISSING, e2e::DEFAULT_BOX_CAPTION,
       false},
  };
  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = e2e::startSetup(session, dist);
    for (const auto& p : problems) {
      SCOPED_TRACE(p.label);
      p.damage();
      expectRefused(dialog, folder, p.text, p.caption, p.ownedByDialog);
      p.repair();
      // The folder is created only after the distribution has been measured.
      EXPECT_FALSE(e2e::fileExists(folder));
    }
    e2e::chooseFolder(dialog, folder);
    EXPECT_EQ(0u, session.waitForExit(e2e::SETUP_INSTALL_MS));
    e2e::waitForHandOverRecord(folder + "\\", e2e::HANDOVER_MS);
  }));
  EXPECT_TRUE(e2e::folderHolds(folder + "\\", e2e::wholeInstallNames(dist)));
}

// "quarno.hlp" held open by another program: the folder counts as write-protected.
TEST_F(Refusal, LockedHelpFile) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  const std::string folder = temp.path() + "install";
  e2e::makeFolders(folder);
  e2e::writeFile(folder + "\\quarno.hlp", "help of an installed copy");
  {
    e2e::HeldFile held(folder + "\\quarno.hlp");
    ASSERT_TRUE(e2e::steps([&] {
      e2e::Window dialog = e2e::startSetup(session, dist);
      expectRefused(dialog, folder, e2e::READ_ONLY_FOLDER);
      cancel(dialog);
    }));
  }
  EXPECT_TRUE(e2e::folderHolds(folder + "\\", {"quarno.hlp"}));
}

// A 16-bit copy in the folder: an incomplete distribution is reported before any question; No
// to the first question, or Yes and then No to the second, leaves it alone; Yes to both deletes
// its program file alone, and the install goes on.
TEST_F(Refusal, SixteenBitCopy) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  const std::string folder = temp.path() + "Quarno 3.1";
  e2e::makeFolders(folder);
  e2e::writeFile(folder + "\\quarno.exe", "16-bit program");
  e2e::writeFile(folder + "\\quarno16.dll", "16-bit library");
  const std::string aside = temp.path() + "aside";
  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = e2e::startSetup(session, dist);
    // Nothing can be installed without LICENSE.TXT: that is said first, and the old program is
    // not offered for deletion.
    ASSERT_TRUE(MoveFileA((dist.folder + "LICENSE.TXT").c_str(), aside.c_str()));
    expectRefused(dialog, folder, e2e::fileMissing("LICENSE.TXT"));
    EXPECT_TRUE(e2e::folderHolds(folder + "\\", {"quarno.exe", "quarno16.dll"}));
    ASSERT_TRUE(MoveFileA(aside.c_str(), (dist.folder + "LICENSE.TXT").c_str()));
    // Asked with the buttons Yes and No, then whether to delete, naming the folder.
    auto ask = [&](int firstAnswer, int secondAnswer) {
      e2e::chooseFolder(dialog, folder);
      e2e::Window first = e2e::expectBox(session, "Quarno Setup", e2e::SIXTEEN_BIT_COPY, {IDYES, IDNO});
      EXPECT_EQ(dialog.handle(), e2e::ownerOf(first));
      first.press(firstAnswer);
      if (firstAnswer != IDYES) return;
      e2e::Window second =
          e2e::expectBox(session, "Quarno Setup", e2e::deleteSixteenBitCopy(folder), {IDYES, IDNO});
      EXPECT_EQ(dialog.handle(), e2e::ownerOf(second));
      second.press(secondAnswer);
    };
    ask(IDNO, 0);
    expectDialogOpen(dialog, folder);
    EXPECT_TRUE(e2e::folderHolds(folder + "\\", {"quarno.exe", "quarno16.dll"}));
    ask(IDYES, IDNO);
    expectDialogOpen(dialog, folder);
    EXPECT_TRUE(e2e::folderHolds(folder + "\\", {"quarno.exe", "quarno16.dll"}));
    ask(IDYES, IDYES);
    EXPECT_EQ(0u, session.waitForExit(e2e::SETUP_INSTALL_MS));
    e2e::waitForHandOverRecord(folder + "\\", e2e::HANDOVER_MS);
  }));
  std::vector<std::string> names = e2e::wholeInstallNames(dist);
  names.push_back("quarno16.dll");
  EXPECT_TRUE(e2e::folderHolds(folder + "\\", names));
}

} // namespace
