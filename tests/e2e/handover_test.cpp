// End to end, in both kinds of Windows: the shell extension of an earlier install handed over.
// The earlier install's extension files are held open by this test (another process than the
// setup), released at a chosen moment or never; a product file in use; a stub library that the
// disk cannot take; an installed stub of the current version.
#include "e2e_gtest.h"
#include "expected_texts.h"
#include "install_checks.h"
#include "install_texts.h"
#include "resource.h"
#include "setup_run.h"

#include <memory>

namespace {

const std::string UNLOADING_TEXT = "Please wait a moment while the Quarno Shell Extension is unloaded.";  // 1029
const std::string STUB_CREATE_TEXT = "Setup cannot create the shell extension file for this version of Quarno";  // 1054
const char FM_KEY[] = "Software\\Mirvane\\Quarno\\fm";
const char CONTEXT_MENU_KEY[] = "*\\shellex\\ContextMenuHandlers\\Quarno";
// The longest release wait: half a second, fifteen seconds with a star each, a last second.
const DWORD LONGEST_WAIT_MS = 500 + 15 * 1000 + 1000;

// The built stub library, which SETUP.EXE carries and writes.
std::string builtStub() { return e2e::readFile(e2e::stubLibrary()); }

// The file version of `path` as "a.b.c.d", or "" when it has none.
std::string fileVersion(const std::string& path) {
  DWORD ignored = 0, size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  std::string block(size, '\0');
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, &block[0]) ||
      !VerQueryValueA(&block[0], "\\", reinterpret_cast<void**>(&info), &length) || !info)
    return "";
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) +
         "." + std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

// The value "shlExt" of the turn-off key, or "(none)".
std::string turnOffSetting() {
  char value[16] = "";
  DWORD size = sizeof value - 1, type = 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, FM_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return "(none)";
  LONG result = RegQueryValueExA(key, "shlExt", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS && type == REG_SZ ? std::string(value) : "(none)";
}

bool keyExists(const char* path) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

class Handover : public e2e::SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    forgetRegistrations();
    dist = e2e::makeDistribution(temp.path());
    folder = temp.path() + "install";
    dir = folder + "\\";
    e2e::makeFolders(folder);
  }
  void TearDown() override {
    held.clear();
    SessionTest::TearDown();
    if (HasFailure()) temp.keep();
    forgetRegistrations();
  }
  static void forgetRegistrations() {
    e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
    e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, CONTEXT_MENU_KEY);
    // The turn-off key, and its parents when nothing else is below them.
    e2e::deleteRegistryTree(HKEY_CURRENT_USER, FM_KEY);
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Mirvane\\Quarno");
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Mirvane");
  }

  // An earlier install's shell extension in the install folder, registered as the product's
  // main program registers it, and held open by this process as the shell holds it.
  void earlierExtensionInUse() {
    e2e::writeFile(dir + "QNSHLSTB.DLL", "an earlier stub library");
    e2e::copyFile(dist.product + "qnshlex1.dll", dir + "qnshlex1.dll");
    std::string server = std::string(e2e::CLASS_ID4_KEY) + "\\InProcServer32";
    std::string stub = dir + "QNSHLSTB.DLL";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueA(HKEY_CLASSES_ROOT, server.c_str(), REG_SZ, stub.c_str(),
                                          static_cast<DWORD>(stub.size())));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueA(HKEY_CLASSES_ROOT, CONTEXT_MENU_KEY, REG_SZ,
                                          "{4b2f6a14-9d37-11ce-85e2-7c1a3f09b6d4}", 38));
    hold("QNSHLSTB.DLL");
    hold("qnshlex1.dll");
  }

  void hold(const std::string& name) { held.push_back(std::make_unique<e2e::HeldFile>(dir + name)); }

  // Starts the setup, chooses the folder and waits for the waiting notice: the first half
  // second has passed without a release.
  e2e::Window startAndWaitForNotice() {
    e2e::Window dialog = e2e::startSetup(session, dist);
    dialog.type(IDC_FOLDER, folder);
    okPressed = GetTickCount();  // before the click, so that the wait measured is never too short
    dialog.click(IDOK);
    dialog.waitForText(IDC_INTRO, UNLOADING_TEXT, e2e::SETUP_STEP_MS);
    return dialog;
  }

  e2e::TempFolder temp{"handover"};
  e2e::Distribution dist;
  std::string folder, dir;
  std::vector<std::unique_ptr<e2e::HeldFile>> held;
  DWORD okPressed = 0;
};

// Where nothing of an earlier extension is to be released, the setup neither waits nor shows the
// notice: a first install (the stub written with the setup's time), and an installed stub of the
// current version, loaded by this process as the shell loads it so that it cannot be opened for
// writing (left as it was, with its own time).
struct NoWaitCase {
  const char* label;
  bool currentStubInUse;  // the folder holds the built stub, an hour older, loaded here
};

class HandoverWithoutWait : public Handover, public testing::WithParamInterface<NoWaitCase> {};

TEST_P(HandoverWithoutWait, NeitherWaitsNorShowsTheNoticeAndInstalls) {
  const std::string stub = dir + "QNSHLSTB.DLL";
  HMODULE loaded = nullptr;
  if (GetParam().currentStubInUse) {
    e2e::copyFile(e2e::stubLibrary(), stub);
    e2e::shiftLastWriteTime(stub, -3600LL * 10000000);
    loaded = LoadLibraryA(stub.c_str());
    ASSERT_NE(nullptr, loaded);
  }
  const FILETIME expectedTime =
      e2e::readFileTimes(GetParam().currentStubInUse ? stub : dist.setupExe).lastWrite;
  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = e2e::startSetup(session, dist);
    session.holdWhenText(IDC_INTRO, UNLOADING_TEXT);  // reached only if the notice shows
    e2e::chooseFolder(dialog, folder);
    EXPECT_EQ(0u, session.waitForExit(e2e::SETUP_INSTALL_MS));
    e2e::waitForHandOverRecord(dir, e2e::HANDOVER_MS);
  }));
  if (loaded) FreeLibrary(loaded);
  EXPECT_EQ(0, session.holdsReached());
  EXPECT_TRUE(e2e::folderHolds(dir, e2e::wholeInstallNames(dist)));
  EXPECT_TRUE(builtStub() == e2e::readFile(stub)) << "QNSHLSTB.DLL is not the built stub library";
  EXPECT_EQ(e2e::formatTime(expectedTime), e2e::formatTime(e2e::readFileTimes(stub).lastWrite));
}

INSTANTIATE_TEST_SUITE_P(Folders, HandoverWithoutWait,
                         testing::Values(NoWaitCase{"FirstInstall", false}, NoWaitCase{"CurrentStubInUse", true}),
                         [](const testing::TestParamInfo<NoWaitCase>& p) { return std::string(p.param.label); });

// Released during the fifth one-second wait: four stars, then the install goes on and writes
// the new stub library over the earlier one. The setup is held when it shows the fourth star,
// so that the release comes in the fifth second on any host, and again where the dialog goes,
// to read what the wait left in it.
TEST_F(Handover, ReleasedDuringTheFifthSecondGoesOnAfterFourStars) {
  earlierExtensionInUse();
  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = e2e::startSetup(session, dist);
    session.holdWhenText(IDC_PROMPT, "****");
    e2e::chooseFolder(dialog, folder);
    session.waitUntilHeld(e2e::SETUP_STEP_MS);
    EXPECT_EQ(UNLOADING_TEXT, dialog.text(IDC_INTRO));
    session.holdWhenHidden(IDC_PROMPT);
    held.clear();   // the shell lets go
    session.releaseHold();
    session.waitUntilHeld(e2e::SETUP_STEP_MS);
    EXPECT_EQ("****", dialog.text(IDC_PROMPT)) << "the stars when the dialog went";
    EXPECT_EQ(UNLOADING_TEXT, dialog.text(IDC_INTRO));
    session.releaseHold();
    EXPECT_EQ(0u, session.waitForExit(e2e::SETUP_INSTALL_MS));
    e2e::waitForHandOverRecord(dir, e2e::HANDOVER_MS);
  }));
  EXPECT_EQ("4.1.0.0", fileVersion(dir + "QNSHLSTB.DLL"));
  EXPECT_TRUE(builtStub() == e2e::readFile(dir + "QNSHLSTB.DLL")) << "QNSHLSTB.DLL is not the built stub library";
}

// The close box and Esc during the wait (the dialog is locked) do nothing: the dialog stays on
// screen with its notice and stars, and once the shell lets go the install goes on.
TEST_F(Handover, CloseAndEscDuringTheWaitLeaveTheDialogOnScreen) {
  earlierExtensionInUse();
  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = startAndWaitForNotice();
    dialog.close();
    // What Esc sends to a dialog.
    PostMessageA(dialog.handle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog.handle(), IDCANCEL)));
    // Two more stars: the round that adds the second began after both were queued, and every
    // round dispatches the queue first.
    const std::string stars = dialog.text(IDC_PROMPT);
    ASSERT_LE(stars.size(), 13u) << "too late to see two more rounds of the wait";
    dialog.waitForText(IDC_PROMPT, stars + "**", e2e::SETUP_STEP_MS);
    EXPECT_TRUE(dialog.exists()) << "the dialog was hidden";
    EXPECT_EQ(UNLOADING_TEXT, dialog.text(IDC_INTRO));
    char shots[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("QN_E2E_SHOTS", shots, MAX_PATH);
    if (n != 0 && n < MAX_PATH - 32) session.screenshot(std::string(shots) + "\\locked-after-close.bmp");
    held.clear();   // the shell lets go
    EXPECT_EQ(0u, session.waitForExit(e2e::SETUP_INSTALL_MS));
    e2e::waitForHandOverRecord(dir, e2e::HANDOVER_MS);
  }));
  EXPECT_TRUE(builtStub() == e2e::readFile(dir + "QNSHLSTB.DLL")) << "QNSHLSTB.DLL is not the built stub library";
}

// Held throughout: fifteen stars, about 16.5 seconds after OK, then question 1039. No: message
// 1006 and the end, the earlier extension and its registrations left as they were.
TEST_F(Handover, HeldThroughoutAndNoKeepsTheEarlierExtension) {
  earlierExtensionInUse();
  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = startAndWaitForNotice();
    e2e::Window question = e2e::expectBox(session, CAPTION, SHELL_EXT_LOCKED, {IDYES, IDNO}, 60000);
    DWORD waited = GetTickCount() - okPressed;
    EXPECT_GE(waited, LONGEST_WAIT_MS);
    EXPECT_LT(waited, LONGEST_WAIT_MS + 30000);
    EXPECT_EQ(dialog.handle(), e2e::ownerOf(question));
    EXPECT_EQ(std::string(15, '*'), dialog.text(IDC_PROMPT));
    EXPECT_EQ(UNLOADING_TEXT, dialog.text(IDC_INTRO));
    question.press(IDNO);
    e2e::expectNotInstalledEnd(session, EXIT_RESTART_NEEDED);
  }));
  held.clear();
  EXPECT_EQ("an earlier stub library", e2e::readFile(dir + "QNSHLSTB.DLL"));
  EXPECT_TRUE(e2e::folderHolds(dir, {"QNSHLSTB.DLL", "qnshlex1.dll"}));
  EXPECT_EQ(dir + "QNSHLSTB.DLL", e2e::registeredStubServer());
  EXPECT_TRUE(keyExists(CONTEXT_MENU_KEY));
  EXPECT_EQ("(none)", turnOffSetting());
}

// Held throughout, Yes: the registrations go, "shlExt" becomes "0", message 1046, and the setup
// ends without installing and without message 1006.
TEST_F(Handover, HeldThroughoutAndYesTurnsTheExtensionOff) {
  earlierExtensionInUse();
  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = startAndWaitForNotice();
    e2e::expectBox(session, CAPTION, SHELL_EXT_LOCKED, {IDYES, IDNO}, 60000).press(IDYES);
    e2e::Window notice = e2e::expectBox(session, CAPTION, SHELL_EXT_OFF, {IDOK});
    EXPECT_EQ(dialog.handle(), e2e::ownerOf(notice));
    notice.press(IDOK);
    EXPECT_EQ(static_cast<DWORD>(EXIT_RESTART_NEEDED), session.waitForExit(e2e::SETUP_STEP_MS));
  }));
  for (const e2e::TranscriptEntry& entry : session.entries())
    EXPECT_NE(e2e::NOT_INSTALLED, entry.text);
  EXPECT_EQ("", e2e::registeredStubServer());
  EXPECT_FALSE(keyExists(e2e::CLASS_ID4_KEY));
  EXPECT_FALSE(keyExists(CONTEXT_MENU_KEY));
  EXPECT_EQ("0", turnOffSetting());
  held.clear();
  EXPECT_TRUE(e2e::folderHolds(dir, {"QNSHLSTB.DLL", "qnshlex1.dll"}));
}

// A program file of the product in use (the main program runs from the folder, and the cabinet
// library is held too): message 1055 names the first of the list, then 1006; nothing written.
TEST_F(Handover, ProductFileInUseIsRefusedByName) {
  e2e::writeFile(dir + "quarno32.exe", "the running main program");
  e2e::writeFile(dir + "qncab3.dll", "a library it holds");
  hold("qncab3.dll");
  hold("quarno32.exe");
  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = e2e::startSetup(session, dist);
    e2e::chooseFolder(dialog, folder);
    e2e::Window box = e2e::expectBox(session, CAPTION, e2e::fileInUse("quarno32.exe"), {IDOK});
    EXPECT_EQ(dialog.handle(), e2e::ownerOf(box));
    box.press(IDOK);
    e2e::expectNotInstalledEnd(session, EXIT_RESTART_NEEDED);
  }));
  held.clear();
  EXPECT_TRUE(e2e::folderHolds(dir, {"quarno32.exe", "qncab3.dll"}));
}

// No stub yet, on a disk that cannot take it (drive Q:, filled to less than the stub's size):
// message 1054, then 1006, and no partial QNSHLSTB.DLL.
TEST_F(Handover, StubThatCannotBeWrittenLeavesNoPartialFile) {
  ULARGE_INTEGER free{};
  ASSERT_TRUE(GetDiskFreeSpaceExA("Q:\\", &free, nullptr, nullptr)) << "the rig's drive Q: is missing";
  const std::string qFolder = "Q:\\Quarno";
  struct Cleanup {
    std::string folder;
    ~Cleanup() { e2e::removeTree(folder); DeleteFileA("Q:\\filler.bin"); }
  } cleanup{qFolder};
  e2e::makeFolders(qFolder);
  const uint64_t leave = 4096;   // one block: less than the stub library, more than nothing
  ASSERT_TRUE(GetDiskFreeSpaceExA("Q:\\", &free, nullptr, nullptr));
  ASSERT_GT(free.QuadPart, 2 * leave) << "drive Q: is full already";
  e2e::writeFile("Q:\\filler.bin", std::string(static_cast<size_t>(free.QuadPart - leave), 'f'));
  ASSERT_TRUE(GetDiskFreeSpaceExA("Q:\\", &free, nullptr, nullptr));
  ASSERT_LT(free.QuadPart, builtStub().size());

  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = e2e::startSetup(session, dist);
    e2e::chooseFolder(dialog, qFolder);
    e2e::Window box = e2e::expectBox(session, CAPTION, STUB_CREATE_TEXT, {IDOK});
    EXPECT_EQ(dialog.handle(), e2e::ownerOf(box));
    box.press(IDOK);
    e2e::expectNotInstalledEnd(session, EXIT_INSTALL_FAILED);
  }));
  EXPECT_FALSE(e2e::fileExists(qFolder + "\\QNSHLSTB.DLL"));
  EXPECT_TRUE(e2e::folderHolds(qFolder + "\\", {}));
}

} // namespace
