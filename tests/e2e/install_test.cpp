// End to end, in both kinds of Windows: a whole install into the proposed folder, and the folder
// that the setup proposes from the programs folder and from the archive association.
#include "e2e_gtest.h"
#include "install_checks.h"
#include "install_texts.h"
#include "resource.h"
#include "setup_run.h"

#include <cstring>

namespace {

// The programs folder as a 32-bit program sees it: WOW64 gives it the "(x86)" one.
std::string programsFolder() {
  return e2e::isWow64() ? "C:\\Program Files (x86)" : "C:\\Program Files";
}

const char ASSOCIATION_KEY[] = "Quarno";  // below HKEY_CLASSES_ROOT; holds shell\open\command
const char VERSION_KEY[] = "Software\\Wine\\AppDefaults\\SETUP.EXE";  // the system Wine presents
const char PROBE_KEY[] = "CLSID\\{00000000-0000-0000-0000-000000000000}";  // the administrator probe's
const UINT MTR_GETRANGE = 0x401, MTR_GETPOS = 0x403;  // the meter's questions (answers: low 16 bits)
const UINT MTR_SETPOS = 0x402;

// Leaves the machine as a fresh one for the proposed folder: no association, no product folder
// in the programs folder, no class registration of the stand-in. Runs before and after each test.
void forgetEarlierInstalls() {
  e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, ASSOCIATION_KEY);
  WriteProfileStringA("extensions", ".zip", nullptr);
  e2e::removeTree(programsFolder() + "\\Quarno");
  e2e::removeTree(programsFolder() + "\\Quarno32");
  e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
  e2e::deleteRegistryTree(HKEY_CURRENT_USER, VERSION_KEY);
  e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, PROBE_KEY);
}

class Install : public e2e::SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    forgetEarlierInstalls();
  }
  void TearDown() override {
    SessionTest::TearDown();
    if (HasFailure()) temp.keep();
    forgetEarlierInstalls();
  }
  e2e::TempFolder temp{"install"};
};

// What a user sees at the end of an install, read while the setup is held where the progress
// dialog goes: the meter, and the cursor then. Where the install-folder dialog went, just before
// the hourglass, the hold put up a cursor unlike the setup's own (the cross), which the end must
// bring back rather than any cursor of the setup's choosing.
struct InstallEnd {
  LRESULT meterPosition = -1;
  LRESULT meterRange = -1;
  LRESULT meterBeforeFill = -1;  // the position set before the last, which is the setup's fill
  HCURSOR cursorBefore = nullptr;  // handles of the setup's process, compared with each other
  HCURSOR cursorAtEnd = nullptr;
  bool hourglassAtEnd = true;
};

// The meter's answer to `message` (MTR_GETPOS, MTR_GETRANGE) while the setup is held.
LRESULT askMeter(e2e::Session& session, const e2e::Window& progress, UINT message) {
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutA(progress.control(IDC_METER), message, 0, 0, SMTO_ABORTIFHUNG, e2e::E2E_SEND_TIMEOUT_MS,
                           &answer))
    session.fail("the meter does not answer message " + std::to_string(message));
  return static_cast<LRESULT>(answer);
}

// A whole install into the proposed folder, held where the install-folder dialog ends and where
// the progress dialog ends, to read the end of the install. Returns the hand-over record.
e2e::HandOverRecord installSeeingTheEnd(e2e::Session& session, const e2e::Distribution& dist,
                                        const std::string& folder, InstallEnd* end) {
  e2e::Window dialog = e2e::startSetup(session, dist);
  if (dialog.text(IDC_FOLDER) != folder)
    session.fail("the dialog proposes \"" + dialog.text(IDC_FOLDER) + "\", expected \"" + folder + "\"");
  session.holdWhenHidden(IDC_FOLDER, IDC_CROSS);
  dialog.click(IDOK);
  session.waitUntilHeld(e2e::SETUP_STEP_MS);
  end->cursorBefore = session.heldStep().cursorPutUp;
  session.watchMessage(IDC_METER, MTR_SETPOS);
  session.holdWhenHidden(IDC_METER);
  session.releaseHold();
  session.waitUntilHeld(e2e::SETUP_INSTALL_MS);
  e2e::HeldStep last = session.heldStep();
  end->meterPosition = askMeter(session, last.window, MTR_GETPOS);
  end->meterRange = askMeter(session, last.window, MTR_GETRANGE);
  std::vector<WPARAM> positions = session.watchedValues();
  if (positions.size() == 2) end->meterBeforeFill = static_cast<LRESULT>(positions[0]);
  end->cursorAtEnd = last.cursor;
  end->hourglassAtEnd = last.cursorIsHourglass;
  session.releaseHold();
  return e2e::finishInstall(session, folder);
}

// The whole install as a first-time user makes it: the proposed folder taken as it is. When the
// progress dialog goes, its meter is full and the cursor is the one from before the hourglass.
TEST_F(Install, WholeInstallIntoTheProposedFolder) {
  // A longer README.TXT: the loose files still make no whole 10 KB tick of the copy, but push the
  // measured total (the loose files and the whole archive, its headers too) a tick past what the
  // install counts (the members' data and the copied bytes), so that the fill at the end shows.
  e2e::Distribution dist = e2e::makeDistribution(temp.path(), [](const std::string& product) {
    e2e::writeTextFile(product + "README.TXT", 8000, 7);
  });
  const std::string folder = programsFolder() + "\\Quarno";
  e2e::HandOverRecord record;
  InstallEnd end;
  ASSERT_TRUE(e2e::steps([&] { record = installSeeingTheEnd(session, dist, folder, &end); }));
  const std::string dir = folder + "\\";

  e2e::expectWholeInstall(dist, dir);
  EXPECT_FALSE(e2e::fileExists(dir + "quarno32.ex_"));

  // The install's own counting stayed short of the range, so only the setting at the end filled
  // the meter (else the check below would hold without it).
  EXPECT_GE(end.meterBeforeFill, 0) << "the meter was not set twice";
  EXPECT_LT(end.meterBeforeFill, end.meterRange) << "the sample product's install no longer ends short of the range";
  EXPECT_EQ(end.meterRange, end.meterPosition) << "the meter is not full at the end";
  EXPECT_FALSE(end.hourglassAtEnd) << "the hourglass is still shown at the end";
  ASSERT_NE(nullptr, end.cursorBefore) << "the hold put up no cursor";
  EXPECT_EQ(end.cursorBefore, end.cursorAtEnd) << "the cursor from before the hourglass is not back";

  // The installed program was started by its full path, in the install folder.
  EXPECT_EQ("\"" + dir + "QUARNO32.EXE\" /installS /f:\"\"", record.commandLine);
  EXPECT_EQ(folder, record.currentFolder);
  EXPECT_TRUE(record.stubRegistered);
  EXPECT_EQ(dir + "QNSHLSTB.DLL", e2e::registeredStubServer());
}

// ---- Every Windows the product names, as Wine presents it to SETUP.EXE alone

struct SystemCase {
  const char* wineVersion;
  bool probeWrites;  // the administrator probe writes below HKEY_CLASSES_ROOT\CLSID (NT only)
};

const SystemCase SYSTEMS[] = {
    {"win95", false}, {"win98", false}, {"winme", false}, {"nt40", true},
    {"win2k", true},  {"winxp", true},  {"win7", true},   {"win10", true},
};

// The whole install on each system: every file, time and the hand-over as in the plain install.
// The probe key exists, watched for changes to its values: the probe writes and deletes its
// value there on Windows NT and leaves it alone on Windows 95, 98 and Me. The version setting
// and the probe key go before the next case and after the test, whatever happened.
TEST_F(Install, WholeInstallOnEveryNamedWindows) {
  if (e2e::isWow64()) GTEST_SKIP() << "the versions are presented in the 32-bit Windows prefix";
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  const std::string folder = programsFolder() + "\\Quarno";
  const std::string dir = folder + "\\";
  for (const SystemCase& c : SYSTEMS) {
    SCOPED_TRACE(c.wineVersion);
    forgetEarlierInstalls();
    HKEY version, probe;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, VERSION_KEY, 0, nullptr, 0, KEY_SET_VALUE,
                                             nullptr, &version, nullptr));
    LONG set = RegSetValueExA(version, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.wineVersion),
                              static_cast<DWORD>(strlen(c.wineVersion) + 1));
    RegCloseKey(version);
    ASSERT_EQ(ERROR_SUCCESS, set);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CLASSES_ROOT, PROBE_KEY, 0, nullptr, 0, KEY_NOTIFY,
                                             nullptr, &probe, nullptr));
    HANDLE changed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(probe, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE));

    e2e::Session run;
    run.setFailureScreenshot(temp.path() + c.wineVersion + ".bmp");
    e2e::HandOverRecord record;
    bool installed = e2e::steps([&] {
      record = e2e::installAll(run, dist, folder);
    });
    bool probeWrote = WaitForSingleObject(changed, 0) == WAIT_OBJECT_0;
    CloseHandle(changed);
    RegCloseKey(probe);
    ASSERT_TRUE(installed) << run.transcript();

    e2e::expectWholeInstall(dist, dir);
    EXPECT_EQ("\"" + dir + "QUARNO32.EXE\" /installS /f:\"\"", record.commandLine);
    EXPECT_EQ(folder, record.currentFolder);
    EXPECT_TRUE(record.stubRegistered);
    EXPECT_EQ(c.probeWrites, probeWrote);
  }
}

// An upgrade over an ordinary earlier install (nothing of it locked or read-only): the earlier
// main program, member, loose file and extension files, of other sizes and times, are replaced,
// the main executable is renamed over the earlier one, and the hand-over is exact.
TEST_F(Install, UpgradeOverAnEarlierInstall) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  const std::string folder = temp.path() + "Quarno";
  const std::string dir = folder + "\\";
  e2e::makeFolders(folder);
  ASSERT_NE(nullptr, dist.member("QUARNO.INI"));
  ASSERT_NE(nullptr, dist.member("qnshlex1.dll"));
  const int64_t YEAR = 365LL * 24 * 3600 * 10000000;  // in file-time ticks
  for (const char* name : {"QUARNO32.EXE", "QUARNO.INI", "qnshlex1.dll", "QNSHLSTB.DLL", "README.TXT"}) {
    e2e::writeFile(dir + name, std::string("the earlier install's ") + name);
    e2e::shiftLastWriteTime(dir + name, -YEAR);
  }

  e2e::HandOverRecord record;
  ASSERT_TRUE(e2e::steps([&] { record = e2e::installAll(session, dist, folder); }));

  e2e::expectWholeInstall(dist, dir);
  EXPECT_EQ(e2e::readFile(e2e::stubLibrary()), e2e::readFile(dir + "QNSHLSTB.DLL"));
  EXPECT_EQ("\"" + dir + "QUARNO32.EXE\" /installS /f:\"\"", record.commandLine);
  EXPECT_EQ(folder, record.currentFolder);
  EXPECT_TRUE(record.stubRegistered);
}

// One way of pointing the setup at an earlier install, and the folder it then proposes.
struct ProposalCase {
  const char* label;
  const char* association;   // HKCR\Quarno\shell\open\command; {T} the tools folder, {S} its short form
  const char* iniAssociation; // win.ini [extensions] .zip, used when there is no registry value
  bool toolsHold16Bit;       // quarno.exe lies in the tools folder
  bool programsHold16Bit;    // quarno.exe lies in the programs folder's Quarno
  const char* expected;      // {T} the tools folder, {P} the programs folder
};

const ProposalCase PROPOSALS[] = {
    {"no association", nullptr, nullptr, false, false, "{P}\\Quarno"},
    {"16-bit copy in the programs folder", nullptr, nullptr, false, true, "{P}\\Quarno32"},
    {"quoted command", "\"{T}\\QUARNO32.EXE\" \"%1\"", nullptr, false, false, "{T}"},
    {"short form, not quoted", "{S}\\QUARNO32.EXE %1", nullptr, false, false, "{T}"},
    {"not quoted, 16-bit copy there", "{S}\\QUARNO32.EXE %1", nullptr, true, false, "{P}\\Quarno"},
    // The 16-bit test sees the folder with its leading quote, finds nothing and proposes it.
    {"quoted, 16-bit copy there", "\"{T}\\QUARNO32.EXE\" \"%1\"", nullptr, true, false, "{T}"},
    {"another program", "\"{T}\\unzip32.exe\" \"%1\"", nullptr, false, false, "{P}\\Quarno"},
    {"win.ini fallback", nullptr, "{T}\\quarno32.exe ^.zip", false, false, "{T}"},
};

std::string fill(std::string text, const std::string& tools, const std::string& shortTools,
                 const std::string& programs) {
  const std::pair<const char*, const std::string*> marks[] = {{"{T}", &tools}, {"{S}", &shortTools},
                                                              {"{P}", &programs}};
  for (const auto& mark : marks)
    for (size_t at; (at = text.find(mark.first)) != std::string::npos;) text.replace(at, 3, *mark.second);
  return text;
}

// The proposed folder, for each way an earlier install can be found; the dialog is then
// cancelled (message 1006, nothing installed).
TEST_F(Install, ProposedFolder) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  const std::string tools = temp.path() + "Quarno Tools";
  e2e::makeFolders(tools);
  e2e::writeFile(tools + "\\QUARNO32.EXE", "an earlier install");
  char shortForm[MAX_PATH];
  DWORD n = GetShortPathNameA(tools.c_str(), shortForm, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  const std::string shortTools(shortForm, n);
  ASSERT_NE(tools, shortTools) << "the tools folder needs a short form of its own";

  for (const ProposalCase& c : PROPOSALS) {
    SCOPED_TRACE(c.label);
    forgetEarlierInstalls();
    DeleteFileA((tools + "\\quarno.exe").c_str());
    if (c.toolsHold16Bit) e2e::writeFile(tools + "\\quarno.exe", "16-bit edition");
    if (c.programsHold16Bit) {
      e2e::makeFolders(programsFolder() + "\\Quarno");
      e2e::writeFile(programsFolder() + "\\Quarno\\quarno.exe", "16-bit edition");
    }
    if (c.association) {
      std::string command = fill(c.association, tools, shortTools, programsFolder());
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueA(HKEY_CLASSES_ROOT, "Quarno\\shell\\open\\command", REG_SZ,
                                            command.c_str(), static_cast<DWORD>(command.size())));
    }
    if (c.iniAssociation) {
      ASSERT_TRUE(WriteProfileStringA("extensions", ".zip",
                                      fill(c.iniAssociation, tools, shortTools, programsFolder()).c_str()));
    }

    e2e::Session run;
    run.setFailureScreenshot(temp.path() + "proposal.bmp");
    ASSERT_TRUE(e2e::steps([&] {
      e2e::Window dialog = e2e::startSetup(run, dist);
      EXPECT_EQ(fill(c.expected, tools, shortTools, programsFolder()), dialog.text(IDC_FOLDER));
      dialog.click(IDCANCEL);
      e2e::expectNotInstalledEnd(run, EXIT_CANCELLED);
    })) << run.transcript();
    // Proposing touches nothing of a 16-bit copy.
    EXPECT_EQ(c.toolsHold16Bit, e2e::fileExists(tools + "\\quarno.exe"));
    EXPECT_EQ(c.programsHold16Bit, e2e::fileExists(programsFolder() + "\\Quarno\\quarno.exe"));
  }
}

// ---- A COMCTL32.DLL planted beside SETUP.EXE, as a download folder may hold one

const char OVERRIDES_KEY[] = "Software\\Wine\\AppDefaults\\SETUP.EXE\\DllOverrides";
const char PLANTED_RECORD[] = "COMCTL32.LOADED";  // written by the planted library when it loads

uint32_t little32(const std::string& bytes, size_t at) {
  if (at + 4 > bytes.size()) throw e2e::FixtureError("the program ends inside its headers");
  uint32_t value;
  memcpy(&value, bytes.data() + at, 4);
  return value;
}

uint16_t little16(const std::string& bytes, size_t at) { return static_cast<uint16_t>(little32(bytes, at)); }

// Makes the call `name` unfindable by the program: each of its names in the file's bytes (with the
// ending zero) gets another first letter, so that the program's lookup by name fails.
void spoilCallName(std::string& bytes, const std::string& program, const char* name) {
  const std::string text(name, strlen(name) + 1);
  size_t at = bytes.find(text);
  if (at == std::string::npos) throw e2e::FixtureError(program + " does not name " + name);
  for (; at != std::string::npos; at = bytes.find(text, at + 1)) bytes[at] = '~';
}

// The program as Windows 2000 reads it. It knows no manifests: the manifest's resource type (24)
// is renumbered in the resource directory (to 0x7FFF, still the last id), so that Wine finds no
// manifest either. It lacks the calls that restrict the library search and ask an activation
// context, which Wine exports whatever Windows it presents: their names are spoiled, so that the
// program takes the way it takes on 2000. Every other byte as built, and the file's times kept.
void readAsWindows2000(const std::string& program) {
  std::string bytes = e2e::readFile(program);
  size_t pe = little32(bytes, 0x3C);
  size_t sections = little16(bytes, pe + 6);
  size_t optional = pe + 24;
  size_t sectionTable = optional + little16(bytes, pe + 20);
  uint32_t resources = little32(bytes, optional + 96 + 2 * 8);  // the resource directory's address
  size_t root = 0;
  for (size_t i = 0; i < sections; ++i) {
    size_t section = sectionTable + 40 * i;
    uint32_t address = little32(bytes, section + 12), size = little32(bytes, section + 16);
    if (resources >= address && resources < address + size) root = little32(bytes, section + 20) + (resources - address);
  }
  if (root == 0) throw e2e::FixtureError(program + " has no resource section");
  size_t named = little16(bytes, root + 12), ids = little16(bytes, root + 14);
  size_t last = root + 16 + 8 * (named + ids - 1);
  if (ids == 0 || little32(bytes, last) != 24) throw e2e::FixtureError(program + ": the manifest is not the last type");
  bytes[last] = '\xFF';
  bytes[last + 1] = '\x7F';
  spoilCallName(bytes, program, "SetDefaultDllDirectories");
  spoilCallName(bytes, program, "FindActCtxSectionStringA");
  e2e::FileTimes times = e2e::readFileTimes(program);  // the loose files carry the setup's time
  e2e::writeFile(program, bytes);
  HANDLE file = CreateFileA(program.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  bool kept = file != INVALID_HANDLE_VALUE && SetFileTime(file, &times.creation, &times.lastAccess, &times.lastWrite);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!kept) throw e2e::FixtureError("cannot set the times of " + program);
}

// Sets a text value below HKEY_CURRENT_USER (the key made when missing). True when it is set.
bool setUserText(const char* keyName, const char* name, const char* text) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, keyName, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  LONG set = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text) + 1));
  RegCloseKey(key);
  return set == ERROR_SUCCESS;
}

struct PlantedCase {
  const char* label;
  bool asWindows2000;  // no manifest, no assembly, no restricted search, no activation contexts
};

// The shipped SETUP.EXE, and the same file as Windows 2000 reads it, each with a COMCTL32.DLL beside
// it that Wine is told to prefer (native, then builtin: the program's folder first, as Windows 2000
// looks there first for a library that is not a known one), and Windows 2000 presented to it: the
// planted library is never loaded, the install is whole, and the screens look as before
// (e2e-Install-PlantedCommonControlsAreNeverLoaded-*.bmp beside the test program).
TEST_F(Install, PlantedCommonControlsAreNeverLoaded) {
  const PlantedCase cases[] = {{"as-shipped", false}, {"as-windows-2000", true}};
  for (const PlantedCase& c : cases) {
    SCOPED_TRACE(c.label);
    forgetEarlierInstalls();
    e2e::TempFolder caseTemp(std::string("planted-") + c.label);
    e2e::Distribution dist = e2e::makeDistribution(caseTemp.path());
    if (c.asWindows2000) readAsWindows2000(dist.setupExe);
    e2e::copyFile(e2e::programPath(QN_PLANTED_COMCTL32), dist.folder + "COMCTL32.DLL");
    ASSERT_TRUE(setUserText(OVERRIDES_KEY, "comctl32", "native,builtin"));
    ASSERT_TRUE(setUserText(VERSION_KEY, "Version", "win2k"));

    const std::string folder = caseTemp.path() + "Quarno";
    const std::string shots = artifactPath((std::string("-") + c.label).c_str());
    const std::string middle = e2e::baseName(dist.members[dist.members.size() / 2].name);
    e2e::Session run;
    run.setFailureScreenshot(shots + "-failure.bmp");
    e2e::HandOverRecord record;
    bool installed = e2e::steps([&] {
      e2e::Window dialog = e2e::startSetup(run, dist);
      dialog.type(IDC_FOLDER, folder);
      run.screenshot(shots + "-install-folder.bmp");
      run.holdWhenText(IDC_STATUS, middle);  // the progress dialog held mid-way for its picture
      dialog.click(IDOK);
      run.waitUntilHeld(e2e::SETUP_INSTALL_MS);
      e2e::waitForProgressDialog(run);
      run.screenshot(shots + "-progress.bmp");
      run.releaseHold();
      record = e2e::finishInstall(run, folder);
    });
    EXPECT_FALSE(e2e::fileExists(dist.folder + PLANTED_RECORD)) << "the planted COMCTL32.DLL was loaded";
    ASSERT_TRUE(installed) << run.transcript();
    e2e::expectWholeInstall(dist, folder + "\\");
    EXPECT_EQ("\"" + folder + "\\QUARNO32.EXE\" /installS /f:\"\"", record.commandLine);
    EXPECT_TRUE(record.stubRegistered);
    if (HasFailure()) caseTemp.keep();
  }
}

} // namespace
