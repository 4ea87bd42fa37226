// End to end: a distribution that the host's native "qndist pack --sign" made from the sample
// product and the built SETUP.EXE (CTest fixture e2e.signed_setup, support/sign_setup.sh). It
// installs exactly as an unsigned one; its SETUP.EXE vouches for the files beside it through the
// catalogue it carries: a changed one stops the setup before anything is asked, deleted or
// created, and the files checked stay as they were until the setup has read them.
#include "e2e_gtest.h"
#include "install_checks.h"
#include "install_texts.h"
#include "resource.h"
#include "setup_run.h"

namespace {

// Where the fixture left the signed distribution, beside this test program.
std::string signedDistribution() { return e2e::programFolder() + "signed\\dist\\"; }

class SignedInstall : public e2e::SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
  }
  void TearDown() override {
    SessionTest::TearDown();
    if (HasFailure()) temp.keep();
    e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
  }

  // The setup.qn of another distribution: the sample product with one file changed, packed here.
  std::string anotherArchive() {
    const std::string root = temp.path() + "other\\";
    e2e::makeFolders(root);
    e2e::Distribution other = e2e::makeDistribution(root, [](const std::string& product) {
      e2e::writeFile(product + "QUARNO.INI", "[Quarno]\r\nInstalledBy=someone else\r\n");
    });
    return other.archive;
  }

  e2e::TempFolder temp{"signed"};
};

// The whole install from the signed distribution: every member, the loose files with the copy
// stamp, the stub with the signed setup's time, and the hand-over.
TEST_F(SignedInstall, SignedSetupInstallsLikeAnUnsignedOne) {
  e2e::Distribution dist = e2e::adoptDistribution(temp.path(), signedDistribution());
  const std::string signedBytes = e2e::readFile(dist.setupExe);
  ASSERT_GT(signedBytes.size(), e2e::readFile(e2e::setupProgram()).size()) << "the fixture did not sign";
  ASSERT_NE(std::string::npos, signedBytes.find("Quarno Test Signer")) << "no signer certificate in SETUP.EXE";
  ASSERT_NE(std::string::npos, signedBytes.find("QNCATLG1")) << "no catalogue in SETUP.EXE";

  const std::string folder = temp.path() + "Quarno Signed";
  e2e::HandOverRecord record;
  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = e2e::startSetup(session, dist);
    session.screenshot(artifactPath("-folder-dialog.bmp"));
    e2e::chooseFolder(dialog, folder);
    record = e2e::finishInstall(session, folder);
  }));
  const std::string dir = folder + "\\";

  e2e::expectWholeInstall(dist, dir);
  // The embedded stub library is the one an unsigned setup writes: the build's file.
  EXPECT_EQ(e2e::readFile(e2e::stubLibrary()), e2e::readFile(dir + "QNSHLSTB.DLL"));

  EXPECT_EQ("\"" + dir + "QUARNO32.EXE\" /installS /f:\"\"", record.commandLine);
  EXPECT_EQ(folder, record.currentFolder);
  EXPECT_TRUE(record.stubRegistered);
}

// Inverts one byte of a file and gives it its last-write time back: only its digest tells.
void changeKeepingTime(const std::string& path) {
  FILETIME lastWrite = e2e::readFileTimes(path).lastWrite;
  e2e::flipByte(path, 3);
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &lastWrite));
  CloseHandle(file);
}

// Each file that differs from the catalogue stops the setup at OK with message 1058 naming it,
// owned by the dialog; after it the setup ends (no message 1006). Nothing was asked (a 16-bit copy
// in the folder is neither offered for deletion nor deleted) and nothing created (a new folder is
// not there).
TEST_F(SignedInstall, ChangedFileStopsTheSetupBeforeAnythingIsDone) {
  const std::string other = anotherArchive();
  struct Change {
    const char* label;
    const char* named;      // the file the message names
    bool sixteenBitCopy;    // the chosen folder exists and holds the 16-bit edition
  };
  const Change changes[] = {
      {"setup.qn replaced by another archive", "setup.qn", false},
      {"a loose file changed, its time kept", "LICENSE.TXT", true},
      {"setup.qn missing", "setup.qn", true},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.label);
    const std::string root = temp.path() + "case\\";
    e2e::removeTree(root);
    e2e::makeFolders(root);
    e2e::Distribution dist = e2e::adoptDistribution(root, signedDistribution());
    const std::string folder = root + "Quarno";
    if (change.sixteenBitCopy) {
      e2e::makeFolders(folder);
      e2e::writeFile(folder + "\\quarno.exe", "16-bit edition");
    }
    if (std::string(change.label).find("replaced") != std::string::npos)
      e2e::copyFile(other, dist.archive);
    else if (std::string(change.named) == "LICENSE.TXT")
      changeKeepingTime(dist.folder + "LICENSE.TXT");
    else
      ASSERT_TRUE(DeleteFileA(dist.archive.c_str()));

    e2e::Session run;
    run.setFailureScreenshot(temp.path() + "changed.bmp");
    ASSERT_TRUE(e2e::steps([&] {
      e2e::Window dialog = e2e::startSetup(run, dist);
      e2e::chooseFolder(dialog, folder);
      e2e::Window box = e2e::expectBox(run, "Quarno Setup", e2e::distributionChanged(change.named), {IDOK});
      if (e2e::ownerOf(box) != dialog.handle()) run.fail("message 1058 is not owned by the install-folder dialog");
      box.press(IDOK);
      DWORD code = run.waitForExit(e2e::SETUP_STEP_MS);
      if (code != EXIT_DISTRIBUTION)
        run.fail("SETUP.EXE ended with exit code " + std::to_string(code) + ", expected " +
                 std::to_string(EXIT_DISTRIBUTION));
    })) << run.transcript();
    if (change.sixteenBitCopy)
      EXPECT_TRUE(e2e::folderHolds(folder + "\\", {"quarno.exe"}));
    else
      EXPECT_FALSE(e2e::fileExists(folder)) << "the install folder was created";

    // The same distribution installed silently: no window, the same end with its exit code, and
    // message 1058 in the log.
    const std::string log = root + "silent.log";
    e2e::Session silent;
    silent.setFailureScreenshot(temp.path() + "changed-silent.bmp");
    ASSERT_TRUE(e2e::steps([&] {
      EXPECT_EQ(static_cast<DWORD>(EXIT_DISTRIBUTION),
                e2e::runSilently(silent, dist, "/S /LOG=\"" + log + "\" /D=\"" + folder + "\""));
    })) << silent.transcript();
    std::string logged = e2e::readFile(log);
    EXPECT_NE(std::string::npos, logged.find("message 1058: " + e2e::distributionChanged(change.named))) << logged;
    if (change.sixteenBitCopy)
      EXPECT_TRUE(e2e::folderHolds(folder + "\\", {"quarno.exe"}));
    else
      EXPECT_FALSE(e2e::fileExists(folder)) << "the install folder was created";
  }
}

// What another program tries while the setup is held between its check and its reading (the
// progress dialog just shown, nothing extracted yet): write, delete, rename or replace setup.qn
// and the loose file read last. Each fails; the install then takes the files it checked.
TEST_F(SignedInstall, CheckedFilesCannotBeReplacedUntilRead) {
  e2e::Distribution dist = e2e::adoptDistribution(temp.path(), signedDistribution());
  const std::string other = anotherArchive();
  const std::string archiveBytes = e2e::readFile(dist.archive);
  const std::string orderBytes = e2e::readFile(dist.folder + "ORDER.TXT");
  const std::string folder = temp.path() + "Quarno Held";
  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = e2e::startSetup(session, dist);
    session.holdWhenText(IDC_STATUS, "");  // the progress dialog empties its status line as it shows
    e2e::chooseFolder(dialog, folder);
    session.waitUntilHeld(e2e::SETUP_INSTALL_MS);
    std::vector<std::string> done;  // what another program managed to do
    for (const std::string& path : {dist.archive, dist.folder + "ORDER.TXT"}) {
      const std::string aside = path + ".aside";
      e2e::copyFile(other, aside);
      HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
      if (writer != INVALID_HANDLE_VALUE) {
        done.push_back("opened " + path + " for writing");
        CloseHandle(writer);
      }
      if (MoveFileExA(aside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) done.push_back("replaced " + path);
      DeleteFileA(aside.c_str());
      if (MoveFileA(path.c_str(), (path + ".renamed").c_str())) done.push_back("renamed " + path);
      if (DeleteFileA(path.c_str())) done.push_back("deleted " + path);
    }
    std::string what;
    for (const std::string& step : done) what += (what.empty() ? "" : "; ") + step;
    if (!what.empty()) session.fail("while the setup held its checked files, another program " + what);
    session.releaseHold();
    DWORD code = session.waitForExit(e2e::SETUP_INSTALL_MS);
    if (code != 0) session.fail("SETUP.EXE ended with exit code " + std::to_string(code) + ", expected 0");
    try {
      e2e::waitForHandOverRecord(folder + "\\", e2e::HANDOVER_MS);
    } catch (const e2e::FixtureError& e) {
      session.fail(e.what());
    }
  }));
  EXPECT_TRUE(archiveBytes == e2e::readFile(dist.archive)) << "setup.qn changed";
  EXPECT_EQ(orderBytes, e2e::readFile(dist.folder + "ORDER.TXT"));
  e2e::expectWholeInstall(dist, folder + "\\");
}

// The Windows build of qndist verifies the catalogue as the Linux one does: the signed
// distribution passes, and with setup.qn replaced it fails, naming setup.qn.
TEST_F(SignedInstall, WindowsQndistVerifiesTheCatalogue) {
  e2e::Distribution dist = e2e::adoptDistribution(temp.path(), signedDistribution());
  const std::string folder = dist.folder.substr(0, dist.folder.size() - 1);
  std::string output;
  EXPECT_EQ(0u, e2e::runQndist("verify \"" + folder + "\" --require-signature", temp.path() + "verify.txt", &output))
      << output;
  EXPECT_NE(std::string::npos, output.find("catalogue of 8 files, every one as listed")) << output;

  e2e::copyFile(anotherArchive(), dist.archive);
  EXPECT_EQ(2u, e2e::runQndist("verify \"" + folder + "\"", temp.path() + "verify-changed.txt", &output)) << output;
  EXPECT_NE(std::string::npos, output.find("setup.qn, listed in SETUP.EXE's catalogue, has changed")) << output;
}

} // namespace
