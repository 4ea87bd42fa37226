// End to end: the checks that SETUP.EXE makes before it proposes a folder, met as a user meets
// them. Each run starts SETUP.EXE alone in a fresh folder; a run that passes the checks shows the
// install-folder dialog, where it is cancelled.
#include "e2e_gtest.h"

#include <stdio.h>

#include <memory>

#include "build_settings.h"
#include "check_support.h"
#include "classes_access.h"
#include "exit_codes.h"
#include "expected_texts.h"
#include "resource.h"

namespace {

constexpr DWORD FIRST_WINDOW_MS = 60000;  // a fresh Wine process under emulation takes seconds
constexpr DWORD STEP_MS = 30000;
constexpr DWORD EXIT_MS = 30000;

const char WRONG_WINDOWS[] = "Quarno cannot be installed under this version of Windows";  // 1052
const char NOT_INSTALLED[] =                                                               // 1006
    "The software has not been successfully installed.\nYou must run Setup again before using the software.";
const char NO_ADMIN[] =                                                                    // 1057
    "Quarno cannot be installed. It must be installed by a user with administrative privileges.\n\n"
    "Please contact your system administrator.";
const char SELF_EXTRACTOR_TITLE[] = "Quarno Self-Extractor Personal Edition";            // 1022
const char SELF_EXTRACTOR_RUNNING_START[] =                                                // 1026
    "Setup cannot install Quarno now because Quarno Self-Extractor Personal Edition is running.";

const char FASTMENU_KEY[] = "Software\\Mirvane\\Quarno\\Quarno";
const char FASTMENU_VALUE[] = "Fastmenu Window Handle";
const char FASTMENU_ATOM[] = "Quarno Fastmenu Active";
constexpr UINT FM_RELOAD_EXTENSIONS = 1543;

std::string setupBuilt() { return programFolder() + QN_CHECKS_SETUP_RELATIVE; }

class Checks : public e2e::SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        SystemHelpControlSwap::restoreLeftover();
        setupExe_ = dist_.file("SETUP.EXE");
        ASSERT_TRUE(CopyFileA(setupBuilt().c_str(), setupExe_.c_str(), FALSE)) << setupBuilt();
    }

    void start() { session.start(setupExe_, "", dist_.path()); }

    // The run has passed every check: the install-folder dialog shows. Cancelling it brings
    // message 1006, after which the setup ends with 0.
    void expectGoesOn()
    {
        e2e::Window dialog = session.waitForDialogWithControls({IDC_FOLDER, IDC_BROWSE}, FIRST_WINDOW_MS);
        dialog.click(IDCANCEL);
        e2e::Window box = session.waitForMessageBox(STEP_MS);
        if (box.messageText() != NOT_INSTALLED)
            session.fail("expected message 1006, saw \"" + e2e::escapeText(box.messageText()) + "\"");
        box.press(IDOK);
        expectEnd(EXIT_CANCELLED);
    }

    // The setup ends with `expected` (exit_codes.h) and shows nothing more.
    void expectEnd(DWORD expected)
    {
        DWORD code = session.waitForExit(EXIT_MS);
        if (code != expected)
            session.fail("exit code " + std::to_string(code) + ", expected " + std::to_string(expected));
    }

    // Waits for a message box and checks caption, text and buttons.
    e2e::Window expectBox(const std::string& text, const std::vector<int>& buttons,
                          DWORD timeoutMs = FIRST_WINDOW_MS)
    {
        e2e::Window box = session.waitForMessageBox(timeoutMs);
        if (box.caption() != CAPTION || box.messageText() != text || box.buttons() != buttons)
            session.fail("unexpected box \"" + e2e::escapeText(box.messageText()) + "\"");
        return box;
    }

    TempFolder dist_;
    std::string setupExe_;
};

// ---- Windows version, as Wine reports it to SETUP.EXE alone

struct VersionCase {
    const char* wineVersion;
    bool accepted;
};

class WindowsVersion : public Checks, public testing::WithParamInterface<VersionCase> {};

TEST_P(WindowsVersion, RefusedOrGoesOn)
{
    SavedRegistryValue version(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\SETUP.EXE", "Version");
    ASSERT_TRUE(version.setText(GetParam().wineVersion));
    ASSERT_TRUE(e2e::steps([&] {
        start();
        if (GetParam().accepted) {
            expectGoesOn();
        } else {
            expectBox(WRONG_WINDOWS, {IDOK}).press(IDOK);
            expectEnd(EXIT_SYSTEM_REFUSED);
        }
    }));
    // The administrator probe ran too (or not at all) and left no key.
    HKEY probe;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY, 0, KEY_READ, &probe));
}

INSTANTIATE_TEST_SUITE_P(Versions, WindowsVersion,
                         testing::Values(VersionCase{"nt351", false}, VersionCase{"win95", true},
                                         VersionCase{"win98", true}, VersionCase{"nt40", true},
                                         VersionCase{"winxp", true}, VersionCase{"win10", true}),
                         [](const testing::TestParamInfo<VersionCase>& p) {
                             return std::string(p.param.wineVersion);
                         });

// ---- help viewer

struct NoticeCase {
    const char* name;
    int way;  // IDOK, IDCANCEL (the Esc key) or IDC_WEB (then OK)
};

class HelpViewerNotice : public Checks, public testing::WithParamInterface<NoticeCase> {};

// A too-old control in the system folder brings dialog 400; however it is closed, the run ends.
TEST_P(HelpViewerNotice, EndsTheRun)
{
    SystemHelpControlSwap swap(testHelpControl("4.72.7324.65535"));
    ASSERT_TRUE(swap.ok());
    std::string browserRecord = dist_.file("browser.txt");
    std::string url = QN_HELP_VIEWER_URL;
    SavedRegistryValue browser(HKEY_CLASSES_ROOT, url.substr(0, url.find(':')) + "\\shell\\open\\command", "");
    ASSERT_TRUE(browser.setText("\"" + programFolder() + "qn_check_helper.exe\" record \"" +
                                browserRecord + "\" %1"));
    std::string recorded;
    ASSERT_TRUE(e2e::steps([&] {
        start();
        e2e::Window notice = session.waitForDialogWithControls({IDC_HELP_ICON, IDC_WEB}, FIRST_WINDOW_MS);
        if (notice.caption() != "Quarno")
            session.fail("dialog 400 has the caption \"" + notice.caption() + "\"");
        if (GetParam().way == IDOK) {
            session.screenshot(artifactPath("-notice.bmp"));
            notice.click(IDOK);
        } else if (GetParam().way == IDCANCEL) {
            session.note("Esc key");
            PostMessageA(notice.handle(), WM_KEYDOWN, VK_ESCAPE, 0);
        } else {
            notice.click(IDC_WEB);
            recorded = waitForRecordedLine(browserRecord, STEP_MS);
            // A message sent to the notice is answered once the setup has finished the command,
            // or not at all when the notice has gone. No answer from a notice still shown means
            // the command is not finished, and a look now would prove nothing. A close that Web
            // posts is seen here only when it ended the notice before this look; one still queued
            // behind the answer is not covered by this case (help_viewer_test covers it).
            DWORD_PTR ignored = 0;
            if (!SendMessageTimeoutA(notice.handle(), WM_NULL, 0, 0, SMTO_NORMAL, STEP_MS, &ignored) &&
                notice.exists())
                session.fail("the notice did not finish Web within " + std::to_string(STEP_MS) + " ms");
            if (!notice.exists())
                session.fail("the notice closed on Web");
            notice.click(IDOK);
        }
        expectEnd(EXIT_SYSTEM_REFUSED);
    }));
    if (GetParam().way == IDC_WEB) {
        EXPECT_NE(std::string::npos, recorded.find(QN_HELP_VIEWER_URL))
            << (recorded.empty() ? "the help-viewer page was not opened" : recorded);
    }
    // Nothing but the notice came up.
    for (const e2e::TranscriptEntry& e : session.entries()) {
        if (e.event == "appeared") {
            EXPECT_EQ("Quarno", e.caption) << e.kind << ": " << e.text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, HelpViewerNotice,
                         testing::Values(NoticeCase{"Ok", IDOK}, NoticeCase{"Esc", IDCANCEL},
                                         NoticeCase{"Web", IDC_WEB}),
                         [](const testing::TestParamInfo<NoticeCase>& p) { return std::string(p.param.name); });

// A too-old control beside SETUP.EXE is not the system's: the run goes on.
TEST_F(Checks, TooOldHelpControlBesideTheSetupChangesNothing)
{
    HelpControlFromDisk fromDisk;  // so that a lookup by name alone could reach the copy
    ASSERT_TRUE(fromDisk.ok());
    ASSERT_TRUE(CopyFileA(testHelpControl("4.71.0.0").c_str(), dist_.file("hhctrl.ocx").c_str(), FALSE));
    ASSERT_TRUE(e2e::steps([&] {
        start();
        expectGoesOn();
    }));
}

// ---- administrator rights

// Where the user may not write, as a user without administrative rights meets it, and what the
// probe's key must be afterwards.
enum class NoRight { ClassesKey, ProbeKey };

struct NoRightCase {
    const char* name;
    NoRight where;
    const char* probeKeyAfter;  // its values (keyValues), or "(no key)"
};

class NoRightToWrite : public Checks, public testing::WithParamInterface<NoRightCase> {};

// Message 1057 with no owner, and the run ends there. HKEY_CLASSES_ROOT\CLSID can be read but not
// written: the probe cannot make its key (so "no key" afterwards only guards). Or CLSID is
// writable, but a key of the probe's name is there, read-only: the probe can set no value in it,
// and must leave alone the key it did not make.
TEST_P(NoRightToWrite, EndsTheRunWithMessage1057)
{
    std::unique_ptr<ClassesWriteDenied> classes;
    std::unique_ptr<ReadOnlyProbeKey> probe;
    if (GetParam().where == NoRight::ClassesKey) {
        classes.reset(new ClassesWriteDenied);
        ASSERT_TRUE(classes->ok());
    } else {
        probe.reset(new ReadOnlyProbeKey);
        ASSERT_TRUE(probe->ok()) << probe->failure();
    }
    ASSERT_TRUE(e2e::steps([&] {
        start();
        e2e::Window box = expectBox(NO_ADMIN, {IDOK});
        if (GetWindow(box.handle(), GW_OWNER) != nullptr)
            session.fail("message 1057 has an owner window; it is shown with none");
        box.press(IDOK);
        expectEnd(EXIT_SYSTEM_REFUSED);
    }));
    for (const e2e::TranscriptEntry& e : session.entries()) {
        if (e.event == "appeared") {
            EXPECT_EQ(NO_ADMIN, e.text) << "only message 1057 comes up";
        }
    }
    EXPECT_EQ(GetParam().probeKeyAfter, keyValues(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY)) << "the probe's key";
}

INSTANTIATE_TEST_SUITE_P(Where, NoRightToWrite,
                         testing::Values(NoRightCase{"ClassesKey", NoRight::ClassesKey, "(no key)"},
                                         NoRightCase{"ProbeKeyReadOnly", NoRight::ProbeKey, "Keep=1\n"}),
                         [](const testing::TestParamInfo<NoRightCase>& p) { return std::string(p.param.name); });

// ---- running product and self-extractor

TEST_F(Checks, RunningProductCancelEndsTheRun)
{
    TestWindow product("Quarno2WClass", "Quarno");
    ASSERT_TRUE(e2e::steps([&] {
        start();
        expectBox(PRODUCT_RUNNING, {IDCANCEL, IDRETRY}).press(IDCANCEL);
        expectEnd(EXIT_PRODUCT_RUNNING);
    }));
}

// Retry while a product window is still open asks again; once all are closed, Retry goes on.
TEST_F(Checks, RunningProductRetryAsksUntilAllAreClosed)
{
    TestWindow older("QuarnoWClass", "Quarno");
    std::unique_ptr<TestWindow> newer(new TestWindow("Quarno2WClass", "Quarno"));
    ASSERT_TRUE(e2e::steps([&] {
        start();
        e2e::Window first = expectBox(PRODUCT_RUNNING, {IDCANCEL, IDRETRY});
        newer.reset();
        first.press(IDRETRY);
        e2e::Window second = expectBox(PRODUCT_RUNNING, {IDCANCEL, IDRETRY}, STEP_MS);
        older.close();
        second.press(IDRETRY);
        expectGoesOn();
    }));
}

TEST_F(Checks, RunningSelfExtractorCancelEndsTheRun)
{
    TestWindow extractor("QnTestExtractor", SELF_EXTRACTOR_TITLE);
    ASSERT_TRUE(e2e::steps([&] {
        start();
        e2e::Window box = session.waitForMessageBox(FIRST_WINDOW_MS);
        if (box.caption() != CAPTION || box.messageText().rfind(SELF_EXTRACTOR_RUNNING_START, 0) != 0 ||
            box.buttons() != std::vector<int>{IDCANCEL, IDRETRY})
            session.fail("expected message 1026");
        box.press(IDCANCEL);
        expectEnd(EXIT_PRODUCT_RUNNING);
    }));
}

// ---- Fastmenu tray program

class Fastmenu : public Checks {
protected:
    Fastmenu() : value_(HKEY_CURRENT_USER, FASTMENU_KEY, FASTMENU_VALUE), atom_(GlobalAddAtomA(FASTMENU_ATOM)) {}
    ~Fastmenu() override { GlobalDeleteAtom(atom_); }
    bool record(HWND window)
    {
        char text[16];
        snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(window)));
        return value_.setText(text);
    }
    SavedRegistryValue value_;
    ATOM atom_;
};

TEST_F(Fastmenu, TrayProgramGetsCommand3AndTheRunGoesOn)
{
    TestWindow tray("QnTestFastmenu", "Fastmenu");
    ASSERT_TRUE(record(tray.handle()));
    ASSERT_TRUE(e2e::steps([&] {
        start();
        expectGoesOn();
    }));
    std::vector<ReceivedMessage> got = tray.received();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(static_cast<UINT>(WM_COMMAND), got[0].message);
    EXPECT_EQ(3u, got[0].wParam);
    EXPECT_EQ(0, got[0].lParam);
}

// A tray program that no longer answers holds the setup only for the bound of the send.
TEST_F(Fastmenu, HungTrayProgramIsGivenUpOn)
{
    TestWindow tray("QnTestFastmenu", "Fastmenu");
    ASSERT_TRUE(record(tray.handle()));
    tray.hang();
    ASSERT_TRUE(e2e::steps([&] {
        start();
        expectGoesOn();
    }));
}

// ---- File Manager add-on

class FileManager : public Checks {
protected:
    FileManager() : entry_("winfile.ini", "AddOns", "Quarno")
    {
        library_ = dist_.file("qnfmext.dll");
        dist_.write("qnfmext.dll", "MZ add-on library stand-in");
    }
    std::string entry() const { return readProfile("winfile.ini", "AddOns", "Quarno"); }
    SavedProfileEntry entry_;
    std::string library_;
};

// The File Manager lets the library go when asked to reload, within the setup's wait.
TEST_F(FileManager, LibraryReleasedOnReloadGoesOn)
{
    TestWindow frame("WFS_Frame", "File Manager");
    HANDLE held = CreateFileA(library_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    frame.releaseOn(FM_RELOAD_EXTENSIONS, held, 500);
    ASSERT_TRUE(entry_.set(library_));
    ASSERT_TRUE(e2e::steps([&] {
        start();
        expectGoesOn();
    }));
    EXPECT_TRUE(frame.waitFor(FM_RELOAD_EXTENSIONS, 0));
    EXPECT_EQ("", entry());
}

// Another program keeps the library: composed 1044 ends the run, and the entry stays removed.
TEST_F(FileManager, LibraryHeldElsewhereEndsWithMessage1044)
{
    TestWindow frame("WFS_Frame", "File Manager");
    FileHeldElsewhere holder(library_);
    ASSERT_TRUE(holder.ok());
    ASSERT_TRUE(entry_.set(library_));
    ASSERT_TRUE(e2e::steps([&] {
        start();
        expectBox(FM_EXT_LOCKED, {IDOK}).press(IDOK);
        expectEnd(EXIT_SYSTEM_REFUSED);
    }));
    EXPECT_EQ("", entry());
}

// An entry for a library that is gone: removed, and the run goes on without waiting.
TEST_F(FileManager, MissingLibraryGoesOn)
{
    TestWindow frame("WFS_Frame", "File Manager");
    ASSERT_TRUE(entry_.set(dist_.file("gone\\qnfmext.dll")));
    ASSERT_TRUE(e2e::steps([&] {
        start();
        expectGoesOn();
    }));
    EXPECT_TRUE(frame.waitFor(FM_RELOAD_EXTENSIONS, 0));
    EXPECT_EQ("", entry());
}

}  // namespace
