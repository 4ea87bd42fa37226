// End to end: a distribution that the host's native "qndist pack --sign" made from the sample
// product and the built SETUP.EXE (CTest fixture e2e.signed_setup, support/sign_setup.sh). It
// installs exactly as an unsigned one; its SETUP.EXE vouches for the files beside it through the
// catalogue it carries: a changed one stops the setup before anything is asked, deleted or
// created, and the files checked stay as they were until the setup has read them.
#include <set>

#include "e2e_gtest.h"
#include "install_checks.h"
#include "install_texts.h"
#include "resource.h"
#include "setup_run.h"
#include "wine_drive_z.h"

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

// The Unix path of a file of the Wine prefix, "" where there is none.
std::string unixPathOf(const std::string& path) {
  std::string form = wineDriveZFormOf(path);
  if (form.size() < 2) return "";
  form.erase(0, 2);
  for (char& c : form)
    if (c == '\\') c = '/';
  return form;
}

// Runs a Unix program, outside Wine, and waits for its end: no Windows share mode binds it, just as
// none binds a process on a file server. True when it ran and ended with 0.
bool runUnixProgram(std::vector<std::string> arguments) {
  typedef LONG(CDECL * Spawn)(char* const argv[], int wait);
  auto spawn = reinterpret_cast<Spawn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "__wine_unix_spawnvp")));
  if (!spawn) return false;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  return spawn(argv.data(), 1) == 0;
}

// The setup's local copies ("QNxxxx.TMP") in `folder`, by name.
std::set<std::string> copiesIn(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "QN*.TMP").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.insert(found.cFileName);
  while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

// The folders where the setup may put its copies: the temporary folder and the Windows folder's.
std::vector<std::string> copyFolders() {
  char temporary[MAX_PATH], windows[MAX_PATH];
  std::vector<std::string> folders;
  DWORD length = GetTempPathA(sizeof temporary, temporary);
  if (length != 0 && length < sizeof temporary) folders.push_back(temporary);
  UINT windowsLength = GetWindowsDirectoryA(windows, sizeof windows);
  if (windowsLength != 0 && windowsLength < sizeof windows) folders.push_back(std::string(windows) + "\\Temp\\");
  return folders;
}

// TMP and TEMP of this process, and so of the setup it starts, set to `folder` while it lives.
class TemporaryFolderSetTo {
public:
  explicit TemporaryFolderSetTo(const std::string& folder) {
    if (folder.empty()) return;
    for (int i = 0; i < 2; ++i) {
      had_[i] = GetEnvironmentVariableA(NAMES[i], saved_[i], MAX_PATH) != 0;
      SetEnvironmentVariableA(NAMES[i], folder.c_str());
    }
    set_ = true;
  }
  ~TemporaryFolderSetTo() {
    if (!set_) return;
    for (int i = 0; i < 2; ++i) SetEnvironmentVariableA(NAMES[i], had_[i] ? saved_[i] : nullptr);
  }

private:
  static constexpr const char* NAMES[2] = {"TMP", "TEMP"};
  char saved_[2][MAX_PATH] = {};
  bool had_[2] = {};
  bool set_ = false;
};

// A signed distribution where a program that no Windows share mode binds can write it: on a
// network drive (the rig's N:, which Wine reports as one; a process on the server), behind a folder
// link on C: that leads there, and on C: itself (a Unix program, under Wine) with the temporary
// folder on N:. Held after its check, before it reads anything, setup.qn is rewritten (by a Unix
// program, from outside Wine) with another sound archive of the same size: one member stored
// under another name. The setup installs the archive it checked, never the new one, puts no copy
// on the network, and leaves none in a temporary folder.
TEST_F(SignedInstall, ArchiveRewrittenAfterTheCheckIsNotInstalled) {
  ASSERT_EQ(static_cast<UINT>(DRIVE_REMOTE), GetDriveTypeA("N:\\"))
      << "the rig's drive N: is not a network drive (scripts/wine-rig.sh sets it up as its prefixes start)";
  const std::string share = "N:\\signed-" + std::to_string(GetCurrentProcessId()) + "\\";
  const std::string networkTemp = share + "temp\\";
  const std::string link = temp.path() + "linked";
  struct RemovedAtEnd {
    std::string folder, link;
    ~RemovedAtEnd() {
      runUnixProgram({"/bin/rm", "-f", link});  // the link only, before the folder it leads to
      e2e::removeTree(folder);
    }
  } removed{share, unixPathOf(temp.path()) + "linked"};
  e2e::Distribution other = e2e::adoptDistribution(temp.path() + "other\\", signedDistribution());
  e2e::renameMember(other, "QUARNO.INI", "QUARNX.INI");

  struct Place {
    const char* label;
    std::string root;       // the distribution's folder
    std::string temporary;  // TMP and TEMP; "" as they are
  };
  const Place places[] = {
      {"on a network drive", share + "dist-n\\", ""},
      {"behind a folder link on C: to a network drive", link + "\\dist-l\\", ""},
      {"on C:, the temporary folder on a network drive", temp.path() + "dist-c\\", networkTemp},
  };
  e2e::removeTree(share);
  e2e::makeFolders(networkTemp);
  ASSERT_TRUE(runUnixProgram({"/bin/ln", "-s", unixPathOf(share), unixPathOf(temp.path()) + "linked"}));
  ASSERT_EQ(static_cast<UINT>(DRIVE_FIXED), GetDriveTypeA(link.substr(0, 3).c_str()));
  for (const Place& place : places) {
    SCOPED_TRACE(place.label);
    const std::string folder = temp.path() + "Quarno " + std::to_string(&place - places);
    e2e::makeFolders(place.root);
    e2e::Distribution dist = e2e::adoptDistribution(place.root, signedDistribution());
    const std::string checkedBytes = e2e::readFile(dist.archive);
    const std::string otherBytes = e2e::readFile(other.archive);
    ASSERT_EQ(checkedBytes.size(), otherBytes.size());
    ASSERT_NE(checkedBytes, otherBytes);
    const std::string archiveUnix = unixPathOf(dist.archive);
    ASSERT_FALSE(archiveUnix.empty());

    TemporaryFolderSetTo temporary(place.temporary);
    std::vector<std::set<std::string>> copiesBefore;
    for (const std::string& folder : copyFolders()) copiesBefore.push_back(copiesIn(folder));
    e2e::Session run;
    run.setFailureScreenshot(temp.path() + "rewritten.bmp");
    ASSERT_TRUE(e2e::steps([&] {
      e2e::Window dialog = e2e::startSetup(run, dist);
      run.holdWhenText(IDC_STATUS, "");  // the progress dialog empties its status line as it shows
      e2e::chooseFolder(dialog, folder);
      run.waitUntilHeld(e2e::SETUP_INSTALL_MS);
      if (!copiesIn(networkTemp).empty()) run.fail("the setup put its copies on the network, in " + networkTemp);
      if (!runUnixProgram({"/bin/cp", unixPathOf(other.archive), archiveUnix}))
        run.fail("cp could not rewrite " + archiveUnix);
      if (e2e::readFile(dist.archive) != otherBytes) run.fail("setup.qn was not rewritten");
      run.releaseHold();
      DWORD code = run.waitForExit(e2e::SETUP_INSTALL_MS);
      if (code != 0) run.fail("SETUP.EXE ended with exit code " + std::to_string(code) + ", expected 0");
      try {
        e2e::waitForHandOverRecord(folder + "\\", e2e::HANDOVER_MS);
      } catch (const e2e::FixtureError& e) {
        run.fail(e.what());
      }
    })) << run.transcript();
    EXPECT_FALSE(e2e::fileExists(folder + "\\QUARNX.INI")) << "the archive written after the check was installed";
    e2e::expectWholeInstall(dist, folder + "\\");
    std::vector<std::string> folders = copyFolders();
    for (size_t i = 0; i < folders.size() && i < copiesBefore.size(); ++i)
      EXPECT_EQ(copiesBefore[i], copiesIn(folders[i])) << "local copies were left in " << folders[i];
  }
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
