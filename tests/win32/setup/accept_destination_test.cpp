// The OK button of a real dialog 100: the folder rules, the refusals, measuring, creating, ending.
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include "accept_destination.h"
#include "box_script.h"
#include "install_context.h"
#include "install_folder_dialog.h"
#include "queued_answers.h"
#include "resource.h"
#include "scratch_folder.h"
#include "wine_drive_z.h"

namespace {

const char INVALID_FOLDER[] = "Invalid destination folder";
const char SAME_FOLDER[] =
    "\"Install To\" folder must be different than \"Install From\" folder.  Please specify a "
    "different folder.";
const char README_MISSING[] =
    "Cannot find required file README.TXT.  Please verify that the file exists on the "
    "installation disk.";
const char LICENSE_MISSING[] =
    "Cannot find required file LICENSE.TXT.  Please verify that the file exists on the "
    "installation disk.";
const char* const LOOSE_FILES[] = {"README.TXT", "QUARNO.TXT", "LICENSE.TXT", "VENDOR.TXT",
                                   "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT"};

std::string shortFormOf(const std::string& path)
{
    char shortPath[MAX_PATH];
    DWORD length = GetShortPathNameA(path.c_str(), shortPath, sizeof shortPath);
    return length > 0 && length < sizeof shortPath ? shortPath : "";
}

std::string currentFolder()
{
    char folder[MAX_PATH];
    GetCurrentDirectoryA(sizeof folder, folder);
    return folder;
}

// Each test: an empty distribution folder as the setup's own folder, dialog 100 open (modeless, so
// that the test can press OK itself and look at the dialog afterwards), and the current folder
// put back at the end.
class AcceptDestination : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedFolder = currentFolder();
        dist = scratch / "Distribution Files\\";
        ASSERT_TRUE(CreateDirectoryA(dist.c_str(), nullptr));
        strcpy(installContext.sourceDir, dist.c_str());
        installContext.stubIsCurrent = FALSE;
        dialog = CreateDialogParamA(installContext.instance, MAKEINTRESOURCEA(IDD_INSTALL_FOLDER),
                                    nullptr, installFolderDialogProc, 0);
        ASSERT_NE(dialog, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(dialog);
        SetCurrentDirectoryA(savedFolder.c_str());
    }

    // Types `folder` and presses OK; the boxes that come up are answered with `answers` (then
    // OK) and returned.
    std::vector<AnsweredBox> pressOk(const std::string& folder, std::vector<int> answers = {})
    {
        SetDlgItemTextA(dialog, IDC_FOLDER, folder.c_str());
        BoxScript boxes(answers);
        EXPECT_EQ(acceptDestination(dialog), 0);
        return boxes.finish();
    }
    std::vector<std::string> textsOf(const std::vector<AnsweredBox>& boxes)
    {
        std::vector<std::string> texts;
        for (const AnsweredBox& box : boxes)
            texts.push_back(box.text);
        return texts;
    }
    bool enabled(int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

    // The seven loose files with the setup's stamp, and a setup archive of `archiveBytes`.
    // Returns the sum of their sizes.
    DWORD makeDistribution(DWORD archiveBytes)
    {
        SYSTEMTIME time = {2022, 5, 0, 17, 10, 20, 30, 0};
        SystemTimeToFileTime(&time, &installContext.setupStamp);
        DWORD total = archiveBytes;
        for (const char* name : LOOSE_FILES) {
            std::string content(3000 + 100 * strlen(name), 'x');
            std::string path = dist + name;
            EXPECT_TRUE(writeWholeFile(path, content));
            HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
            SetFileTime(file, nullptr, nullptr, &installContext.setupStamp);
            CloseHandle(file);
            total += static_cast<DWORD>(content.size());
        }
        EXPECT_TRUE(writeWholeFile(dist + "setup.qn", std::string(archiveBytes, 'z')));
        return total;
    }

    ScratchFolder scratch;
    std::string savedFolder, dist;
    HWND dialog = nullptr;
};

struct FormCase {
    std::string typed;
    bool accepted;           // passes the form and length rules (then measuring stops it)
    std::string destFolder;  // when accepted
    std::string destDir;
};

TEST_F(AcceptDestination, FolderFormAndLengthRules)
{
    const std::string folder246 = "C:\\" + std::string(243, 'f');
    const FormCase cases[] = {
        {"", false, "", ""},
        {"C", false, "", ""},
        {"Quarno", false, "", ""},
        {"1:\\Quarno", false, "", ""},          // a digit is no drive letter
        {"\\Quarno", false, "", ""},            // root-relative
        {"\\/server", false, "", ""},           // two different separators
        {"C:name", false, "", ""},              // relative to the drive's current folder
        {"C:Quarno\\", false, "", ""},
        {"C:", true, "C:\\", "C:\\"},           // drive letter and colon alone get a backslash
        {"c:\\", true, "c:\\", "c:\\"},          // a root keeps its separator
        {"C:/", true, "C:/", "C:/"},
        {"C:\\Quarno", true, "C:\\Quarno", "C:\\Quarno\\"},
        {"C:/Apps/Quarno/", true, "C:/Apps/Quarno", "C:/Apps/Quarno\\"},
        {"C:\\Quarno\\\\", true, "C:\\Quarno\\", "C:\\Quarno\\"},  // only one separator goes
        {"\\\\", true, "\\", "\\"},             // the root of the current drive
        {"//", true, "/", "/"},
        {folder246, true, folder246, folder246 + "\\"},
        {folder246 + "\\", true, folder246, folder246 + "\\"},
        {folder246 + "g", false, "", ""},       // 247: a product file would reach 260
        {"C:\\" + std::string(256, 'f'), false, "", ""},
    };
    for (const FormCase& c : cases) {
        strcpy(installContext.destFolder, "before");
        strcpy(installContext.destDir, "before\\");
        std::vector<AnsweredBox> boxes = pressOk(c.typed);
        ASSERT_EQ(boxes.size(), 1u) << "[" << c.typed << "]";
        if (c.accepted) {
            EXPECT_EQ(boxes[0].text, README_MISSING) << "[" << c.typed << "]";
            EXPECT_EQ(std::string(installContext.destFolder), c.destFolder) << "[" << c.typed << "]";
            EXPECT_EQ(std::string(installContext.destDir), c.destDir) << "[" << c.typed << "]";
        } else {
            EXPECT_EQ(boxes[0].text, INVALID_FOLDER) << "[" << c.typed << "]";
            EXPECT_STREQ(installContext.destFolder, "before") << "[" << c.typed << "]";
        }
        EXPECT_EQ(boxes[0].caption, "Quarno Setup");
        EXPECT_EQ(boxes[0].owner, dialog);
        EXPECT_EQ(boxes[0].icon, static_cast<UINT>(MB_ICONERROR));
        EXPECT_TRUE(enabled(IDCANCEL) && enabled(IDC_FOLDER)) << "[" << c.typed << "]";
        EXPECT_EQ(enabled(IDOK), !c.typed.empty()) << "[" << c.typed << "]";  // field rule
    }
}

// A drive root, typed with or without its backslash, is entered as the root, not as the drive's
// current folder (which "C:" alone would name).
TEST_F(AcceptDestination, DriveRootIsEnteredAsTheRoot)
{
    makeDistribution(100);
    for (const char* typed : {"C:", "C:\\"}) {
        ASSERT_TRUE(SetCurrentDirectoryA(scratch.path().c_str()));
        EXPECT_TRUE(pressOk(typed).empty()) << typed;
        EXPECT_STREQ(installContext.destFolder, "C:\\") << typed;
        EXPECT_EQ(currentFolder(), "C:\\") << typed;
        DeleteFileA("C:\\QNSHLSTB.DLL");  // the stub library that the accepted folder received
    }
}

// The setup's own folder is refused however it is named: another letter case, a slash, no
// separator, its short name, a "." or ".." step, its long-path form, another drive that shows it.
// Copying into it would empty every loose file.
TEST_F(AcceptDestination, SetupFolderIsRefusedInEveryForm)
{
    const std::string named = dist.substr(0, dist.size() - 1);
    const std::string shortName = shortFormOf(named);
    ASSERT_NE(shortName, "");
    ASSERT_NE(shortName, named);
    std::string upper = named;
    CharUpperA(&upper[0]);
    std::vector<std::string> forms{dist, named, upper, named + "/", shortName, shortName + "\\",
                                   named + "\\.", named + "\\..\\Distribution Files",
                                   "\\\\?\\" + named};
    const std::string driveZ = wineDriveZFormOf(named);
    if (!driveZ.empty())
        forms.push_back(driveZ);
    for (const std::string& typed : forms) {
        std::vector<AnsweredBox> boxes = pressOk(typed);
        ASSERT_EQ(boxes.size(), 1u) << typed;
        EXPECT_EQ(boxes[0].text, SAME_FOLDER) << typed;
    }
    // A folder inside it is another folder.
    EXPECT_EQ(textsOf(pressOk(shortName + "\\Quarno")), std::vector<std::string>{README_MISSING});
}

TEST_F(AcceptDestination, LockedHelpFileMakesTheFolderReadOnly)
{
    const std::string target = scratch / "Target";
    ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
    ASSERT_TRUE(writeWholeFile(target + "\\quarno.hlp", "help"));
    EXPECT_FALSE(isHelpFileLocked((target + "\\").c_str()));
    HANDLE held = CreateFileA((target + "\\quarno.hlp").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::vector<AnsweredBox> boxes = pressOk(target);
    CloseHandle(held);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "\"Install To\" folder appears to be read-only or write protected.  "
                             "Please specify a different folder.");
    EXPECT_EQ(boxes[0].icon, static_cast<UINT>(MB_ICONERROR));
}

// OK pressed again while the first press waits for the help file (the wait dispatches the
// queued press): the second press does not run inside the first, so one message comes, not two.
TEST_F(AcceptDestination, SecondPressDuringTheChecksIsIgnored)
{
    const std::string target = scratch / "Target";
    ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
    ASSERT_TRUE(writeWholeFile(target + "\\quarno.hlp", "help"));  // free: one dispatch pass
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    EXPECT_EQ(textsOf(pressOk(target)), std::vector<std::string>{README_MISSING});
    MSG left;
    EXPECT_FALSE(PeekMessageA(&left, dialog, WM_COMMAND, WM_COMMAND, PM_NOREMOVE));  // it came
}

struct OldCopyCase {
    std::vector<int> answers;
    size_t questions;   // boxes about the 16-bit copy
    bool deleted;       // "quarno.exe" gone afterwards
};

TEST_F(AcceptDestination, SixteenBitCopyGoesOnlyWhenTheUserAgreesTwice)
{
    makeDistribution(5000);
    const std::string target = scratch / "Old Quarno";
    const OldCopyCase cases[] = {
        {{IDNO}, 1, false},
        {{IDYES, IDNO}, 2, false},
        {{IDYES, IDYES}, 2, true},
    };
    for (const OldCopyCase& c : cases) {
        ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
        ASSERT_TRUE(writeWholeFile(target + "\\quarno.exe", "MZ16"));
        ASSERT_TRUE(writeWholeFile(target + "\\quarno.dll", "MZ16"));
        std::vector<AnsweredBox> boxes = pressOk(target, c.answers);
        // After the second Yes the install goes on without another word (a first install).
        ASSERT_EQ(boxes.size(), c.questions);
        EXPECT_EQ(boxes[0].text.rfind("The chosen \"Install To\" folder contains the 16-bit", 0), 0u);
        EXPECT_EQ(boxes[0].buttons, (std::vector<int>{IDYES, IDNO}));
        EXPECT_EQ(boxes[0].icon, static_cast<UINT>(MB_ICONERROR));
        if (c.questions == 2) {
            EXPECT_NE(boxes[1].text.find("Quarno from the folder\n\n\t" + target + "\n\nNote"),
                      std::string::npos);
            EXPECT_EQ(boxes[1].icon, static_cast<UINT>(MB_ICONQUESTION));
        }
        EXPECT_EQ(fileIsThere(target + "\\quarno.exe"), !c.deleted);
        EXPECT_TRUE(fileIsThere(target + "\\quarno.dll"));  // nothing else of it is removed
        SetCurrentDirectoryA(savedFolder.c_str());  // the accepted folder became the current one
        removeTree(target);
    }
}

// An incomplete distribution is reported before the 16-bit copy is offered for deletion, so the
// old program is never lost when nothing can be installed.
TEST_F(AcceptDestination, DistributionIsCheckedBeforeTheSixteenBitQuestions)
{
    makeDistribution(5000);
    DeleteFileA((dist + "LICENSE.TXT").c_str());
    const std::string target = scratch / "Old Quarno";
    ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
    ASSERT_TRUE(writeWholeFile(target + "\\quarno.exe", "MZ16"));
    std::vector<AnsweredBox> boxes = pressOk(target, {IDOK, IDYES, IDYES});
    EXPECT_EQ(textsOf(boxes), std::vector<std::string>{LICENSE_MISSING});
    EXPECT_TRUE(fileIsThere(target + "\\quarno.exe"));
}

// The meter's total is measured afresh on every press: a second OK after a refusal counts the
// same bytes again, not twice.
TEST_F(AcceptDestination, FolderThatCannotBeCreatedIsRefusedAfterMeasuring)
{
    DWORD total = makeDistribution(123456);
    ASSERT_TRUE(writeWholeFile(scratch / "file", "a file, not a folder"));
    const std::string target = scratch / "file\\Quarno";
    for (int press = 0; press < 2; ++press) {
        std::vector<AnsweredBox> boxes = pressOk(target);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "The " + target + " folder cannot be created.\n"
                                 "Enter another folder or try another drive.");
        EXPECT_EQ(boxes[0].icon, static_cast<UINT>(MB_ICONINFORMATION));
        EXPECT_EQ(installContext.progressTotalKB, total >> 10);
        EXPECT_TRUE(enabled(IDOK) && enabled(IDCANCEL) && enabled(IDC_FOLDER));
    }
}

TEST_F(AcceptDestination, MissingSetupArchiveIsReportedWithoutOwnerOrCaption)
{
    makeDistribution(10);
    DeleteFileA((dist + "setup.qn").c_str());
    std::vector<AnsweredBox> boxes = pressOk(scratch / "Target");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "setup.qn is missing");
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_FALSE(fileIsThere(scratch / "Target"));
}

// Dialog 100 run modally, as the setup runs it; the user types `folder` and presses OK once.
INT_PTR runDialog(const std::string& folder)
{
    std::thread user([folder] {
        HWND dialog = waitForDialogWithControl(IDC_FOLDER, 30000);
        SetDlgItemTextA(dialog, IDC_FOLDER, folder.c_str());
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    });
    INT_PTR result = DialogBoxParamA(installContext.instance, MAKEINTRESOURCEA(IDD_INSTALL_FOLDER),
                                     nullptr, installFolderDialogProc, 0);
    user.join();
    return result;
}

// A first install: the folder and its missing parents are created and become the current folder,
// the stub library is written, and the dialog ends with 1.
TEST_F(AcceptDestination, NewFolderIsCreatedPreparedAndAccepted)
{
    DWORD total = makeDistribution(5000);
    const std::string target = scratch / "New Parent\\Deeper\\Quarno";
    BoxScript boxes;
    EXPECT_EQ(runDialog(target), 1);
    EXPECT_TRUE(boxes.finish().empty());
    EXPECT_EQ(std::string(installContext.destDir), target + "\\");
    EXPECT_EQ(lstrcmpiA(currentFolder().c_str(), target.c_str()), 0) << currentFolder();
    EXPECT_TRUE(fileIsThere(target + "\\QNSHLSTB.DLL"));
    EXPECT_EQ(installContext.progressTotalKB, total >> 10);
}

// A product file held open in the folder ends the dialog with 1006 after naming it.
TEST_F(AcceptDestination, ProductFileInUseEndsTheDialog)
{
    makeDistribution(5000);
    const std::string target = scratch / "Installed";
    ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
    ASSERT_TRUE(writeWholeFile(target + "\\quarno32.exe", "MZ"));
    HANDLE held = CreateFileA((target + "\\quarno32.exe").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    BoxScript boxes({IDOK});
    INT_PTR result = runDialog(target);
    std::vector<AnsweredBox> seen = boxes.finish();
    CloseHandle(held);
    EXPECT_EQ(result, 1006);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "The file quarno32.exe is in use, possibly by another user. That user "
                            "must log off before you can install Quarno.");
    EXPECT_EQ(seen[0].caption, "Quarno Setup");
    EXPECT_EQ(seen[0].icon, static_cast<UINT>(MB_ICONERROR));
}

// A user scripted inside the dialog's own thread: dialog 100 is shown with `folder` typed, OK is
// pressed, and `late` follows it in the queue, so that the first wait or question inside that
// press dispatches it: never before the press began, never after it ended.
struct ScriptedRun {
    std::string folder;
    std::vector<UINT> late;      // WM_CLOSE, WM_SYSCOMMAND (SC_CLOSE) or WM_COMMAND (IDCANCEL)
    int cancelCommands = 0;      // IDCANCEL commands that reached the dialog
    int hiddenByCancel = 0;      // of them, those after which the dialog was no longer visible
};
ScriptedRun scriptedRun;

INT_PTR CALLBACK scriptedDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    INT_PTR answer = installFolderDialogProc(dialog, message, wParam, lParam);
    if (message == WM_INITDIALOG) {
        ShowWindow(dialog, SW_SHOW);  // as the user sees it when pressing OK
        SetDlgItemTextA(dialog, IDC_FOLDER, scriptedRun.folder.c_str());
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
        for (UINT late : scriptedRun.late) {
            if (late == WM_COMMAND)
                PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
            else
                PostMessageA(dialog, late, late == WM_SYSCOMMAND ? SC_CLOSE : 0, 0);
        }
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        ++scriptedRun.cancelCommands;
        if (!IsWindowVisible(dialog))
            ++scriptedRun.hiddenByCancel;
    }
    return answer;
}

INT_PTR runScripted(const std::string& folder, std::vector<UINT> late)
{
    scriptedRun = ScriptedRun();
    scriptedRun.folder = folder;
    scriptedRun.late = std::move(late);
    return DialogBoxParamA(installContext.instance, MAKEINTRESOURCEA(IDD_INSTALL_FOLDER), nullptr,
                           scriptedDialogProc, 0);
}

struct EarlyCancelCase {
    const char* what;
    bool helpFile;             // a free quarno.hlp: the help-file wait dispatches the cancel
    UINT late;                 // how the user cancels
    size_t questions;          // 16-bit questions seen before the cancel took effect
};

// Cancel, Esc or the close box arriving while OK is handled, before the dialog is locked: the run
// ends with 1006 and that press stops where it stands: nothing more is asked, deleted, created
// or written, and the folder is not entered.
TEST_F(AcceptDestination, CancelDuringThePressStopsIt)
{
    makeDistribution(5000);
    const EarlyCancelCase cases[] = {
        {"Cancel during the help-file wait", true, WM_COMMAND, 0},
        {"close box during the help-file wait", true, WM_CLOSE, 0},
        {"Alt+F4 during the help-file wait", true, WM_SYSCOMMAND, 0},
        {"Cancel during the first 16-bit question", false, WM_COMMAND, 1},
    };
    for (const EarlyCancelCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = scratch / "Old Quarno";
        ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
        ASSERT_TRUE(writeWholeFile(target + "\\quarno.exe", "MZ16"));
        if (c.helpFile) {
            ASSERT_TRUE(writeWholeFile(target + "\\quarno.hlp", "help"));
        }
        const std::string before = currentFolder();
        QueuedAnswers answers({IDYES, IDYES});
        EXPECT_EQ(runScripted(target, {c.late}), 1006);
        EXPECT_EQ(answers.texts().size(), c.questions);
        EXPECT_GE(scriptedRun.cancelCommands, 1);
        EXPECT_TRUE(fileIsThere(target + "\\quarno.exe"));
        EXPECT_FALSE(fileIsThere(target + "\\QNSHLSTB.DLL"));
        EXPECT_EQ(currentFolder(), before);  // not entered
        removeTree(target);
    }
}

// Once the dialog is locked (from the shell-extension wait on) the close box, Alt+F4 and Esc do
// nothing: the dialog stays on screen while the setup waits, and the install goes on.
TEST_F(AcceptDestination, LockedDialogIgnoresCloseAndEsc)
{
    makeDistribution(5000);
    const std::string target = scratch / "Installed";
    ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
    // A free extension library: the release wait dispatches the queue once and goes on.
    ASSERT_TRUE(writeWholeFile(target + "\\qnshlex1.dll", "MZ"));
    QueuedAnswers answers;
    EXPECT_EQ(runScripted(target, {WM_CLOSE, WM_SYSCOMMAND, WM_COMMAND}), 1);
    EXPECT_TRUE(answers.texts().empty());
    EXPECT_GE(scriptedRun.cancelCommands, 1);
    EXPECT_EQ(scriptedRun.hiddenByCancel, 0);
    EXPECT_TRUE(fileIsThere(target + "\\QNSHLSTB.DLL"));
}

}  // namespace
