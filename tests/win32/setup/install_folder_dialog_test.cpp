// The install-folder dialog: its opening state, the OK button's enabling, Cancel, the picker.
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include "box_script.h"
#include "install_context.h"
#include "install_folder_dialog.h"
#include "resource.h"
#include "system_calls.h"

namespace {

class InstallFolderDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dialog is expected to open with this folder in its field, so it is set before the
        // dialog is created.
        strcpy(installContext.defaultFolder, "D:\\Programs\\Quarno");
        // A modeless dialog returns at once, so the test can read and drive its controls without
        // running a message loop. DestroyWindow in TearDown ends it.
        dialog = CreateDialogParamA(installContext.instance, MAKEINTRESOURCEA(IDD_INSTALL_FOLDER),
                                    nullptr, installFolderDialogProc, 0);
        ASSERT_NE(dialog, nullptr);
    }
    void TearDown() override { DestroyWindow(dialog); }
    std::string field()
    {
        char text[MAX_PATH];
        // The text is cut to fit the MAX_PATH buffer. The field's 259-character limit plus the
        // terminator fills that buffer exactly.
        GetDlgItemTextA(dialog, IDC_FOLDER, text, sizeof text);
        return text;
    }
    bool okEnabled() { return IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE; }
    HWND dialog = nullptr;
};

TEST_F(InstallFolderDialog, OpensWithTheProposedFolderAndThePicker)
{
    char title[64];
    GetWindowTextA(dialog, title, sizeof title);
    EXPECT_STREQ(title, "Quarno Setup");
    EXPECT_EQ(field(), "D:\\Programs\\Quarno");
    // 259 is MAX_PATH minus one, which leaves room for the terminator in the MAX_PATH buffers that
    // take the folder.
    EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_FOLDER, EM_GETLIMITTEXT, 0, 0), 259);
    EXPECT_TRUE(okEnabled());
    EXPECT_NE(GetDlgItem(dialog, IDC_BROWSE), nullptr);
}

// The picker comes from the system folder's Shell32.dll, bound by name.
TEST_F(InstallFolderDialog, PickerIsBoundFromTheSystemFolder)
{
    ASSERT_NE(installContext.shell32Module, nullptr);
    char loaded[MAX_PATH], system[MAX_PATH];
    GetModuleFileNameA(installContext.shell32Module, loaded, sizeof loaded);
    GetSystemDirectoryA(system, sizeof system);
    EXPECT_EQ(lstrcmpiA(loaded, (std::string(system) + "\\shell32.dll").c_str()), 0) << loaded;
    HMODULE shell32 = installContext.shell32Module;
    // The lambda casts any function-pointer type to void*, so the context's typed pointers compare
    // directly with the FARPROC that GetProcAddress returns.
    auto address = [](auto function) { return reinterpret_cast<void*>(function); };
    EXPECT_EQ(address(installContext.browseForFolderFn),
              address(GetProcAddress(shell32, "SHBrowseForFolderA")));
    EXPECT_EQ(address(installContext.getMallocFn), address(GetProcAddress(shell32, "SHGetMalloc")));
    EXPECT_EQ(address(installContext.getPathFromIDListFn),
              address(GetProcAddress(shell32, "SHGetPathFromIDListA")));
}

// Where Shell32.dll lacks one of the picker's calls, the dialog opens without the Browse button.
TEST_F(InstallFolderDialog, OpensWithoutBrowseWhereThePickerCannotBeBound)
{
    static const char* const WITHOUT_MALLOC[] = {"SHGetMalloc", nullptr};
    // The name list ends with nullptr. The refusal is lifted before the first assertion, so a
    // failing ASSERT cannot leave it in force for later tests.
    refuseSystemCalls(WITHOUT_MALLOC);
    HWND without = CreateDialogParamA(installContext.instance, MAKEINTRESOURCEA(IDD_INSTALL_FOLDER), nullptr,
                                      installFolderDialogProc, 0);
    refuseSystemCalls(nullptr);
    ASSERT_NE(without, nullptr);
    EXPECT_EQ(GetDlgItem(without, IDC_BROWSE), nullptr);
    EXPECT_NE(GetDlgItem(without, IDOK), nullptr);
    DestroyWindow(without);
}

TEST_F(InstallFolderDialog, OkIsOfferedOnlyWhileTheFieldHoldsText)
{
    SetDlgItemTextA(dialog, IDC_FOLDER, "");
    EXPECT_FALSE(okEnabled());
    // A single typed character is enough, because OK follows whether the field holds any text at
    // all.
    SendDlgItemMessageA(dialog, IDC_FOLDER, WM_CHAR, 'C', 0);
    EXPECT_EQ(field(), "C");
    EXPECT_TRUE(okEnabled());
}

// Browse arriving although the picker could not be bound (its button was removed, but a command
// can still be sent) does nothing.
TEST_F(InstallFolderDialog, BrowseWithoutABoundPickerDoesNothing)
{
    // The context is copied whole so that the three pointers can be put back. They are put back
    // before the check, so a failing EXPECT does not leave them null for later tests.
    const InstallContext bound = installContext;
    installContext.browseForFolderFn = nullptr;
    installContext.getMallocFn = nullptr;
    installContext.getPathFromIDListFn = nullptr;
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_BROWSE, BN_CLICKED), 0);
    installContext.browseForFolderFn = bound.browseForFolderFn;
    installContext.getMallocFn = bound.getMallocFn;
    installContext.getPathFromIDListFn = bound.getPathFromIDListFn;
    EXPECT_EQ(field(), "D:\\Programs\\Quarno");
}

// Run modally, as the setup runs it: Cancel and the close box both end it with 1006.
TEST(InstallFolderDialogRun, CancelAndCloseBoxEndItWith1006)
{
    // The loop makes two rounds, one through the Cancel button and one through the close box.
    for (UINT message : {WM_COMMAND, WM_CLOSE}) {
        // DialogBoxParamA blocks this thread until the dialog ends, so a second thread finds the
        // dialog (waiting up to 30000 ms) and posts the closing message to it.
        std::thread user([message] {
            HWND dialog = waitForDialogWithControl(IDC_FOLDER, 30000);
            if (message == WM_COMMAND)
                PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
            else
                PostMessageA(dialog, WM_CLOSE, 0, 0);
        });
        // The result is the value that the dialog's procedure passed to EndDialog.
        INT_PTR result = DialogBoxParamA(installContext.instance,
                                         MAKEINTRESOURCEA(IDD_INSTALL_FOLDER), nullptr,
                                         installFolderDialogProc, 0);
        user.join();
        EXPECT_EQ(result, 1006) << (message == WM_CLOSE ? "close box" : "Cancel");
    }
}

struct PickedCase {
    const char* picked;
    const char* field;
};

TEST(PickedFolder, ProductFolderIsProposedBelowAnyOtherFolder)
{
    // Quarno is appended unless the last folder already begins with the product's name, in any
    // case. For example, "quarno", "QUARNO32" and "Quarno Archiver" are kept, while "Quar" and
    // "Quarn" get the suffix. After a trailing separator of either slash, no separator is added.
    const PickedCase cases[] = {
        {"C:\\", "C:\\Quarno"},                     // a drive root: no doubled separator
        {"C:\\Apps", "C:\\Apps\\Quarno"},
        {"D:\\Tools/", "D:\\Tools/Quarno"},
        {"C:\\Apps\\Quar", "C:\\Apps\\Quar\\Quarno"},  // only part of the name
        {"C:\\Apps\\Quarn", "C:\\Apps\\Quarn\\Quarno"},
        {"C:\\Apps\\quarno", "C:\\Apps\\quarno"},  // the product's own folder, any case
        {"C:\\Apps\\QUARNO32", "C:\\Apps\\QUARNO32"},
        {"C:\\Quarno Archiver", "C:\\Quarno Archiver"},
        {"\\\\server\\share", "\\\\server\\share\\Quarno"},
    };
    for (const PickedCase& c : cases) {
        char path[PICKED_PATH_SIZE];
        strcpy(path, c.picked);
        EXPECT_TRUE(appendProductFolder(path, sizeof path)) << c.picked;
        EXPECT_STREQ(path, c.field) << c.picked;
    }
}

// The picker's longest path takes the suffix; a buffer without room is left alone.
TEST(PickedFolder, SuffixIsBoundedByTheBuffer)
{
    // "C:\" (3 characters) plus 256 makes 259 characters. With "\Quarno" (7) and the terminator,
    // that is 267, so PICKED_PATH_SIZE must be at least 267.
    std::string longest = "C:\\" + std::string(MAX_PATH - 4, 'p');
    char path[PICKED_PATH_SIZE + 1];
    // The byte just past the size handed over stays '#' only if nothing is written beyond the
    // buffer.
    path[PICKED_PATH_SIZE] = '#';
    strcpy(path, longest.c_str());
    ASSERT_TRUE(appendProductFolder(path, PICKED_PATH_SIZE));
    EXPECT_EQ(std::string(path), longest + "\\Quarno");
    EXPECT_EQ(path[PICKED_PATH_SIZE], '#');

    // "C:\Programs" has 11 characters. Adding "\Quarno" gives 18, which with the terminator needs
    // 19 bytes, more than 16. The call must therefore refuse and leave the text as it was.
    char small[16] = "C:\\Programs";
    EXPECT_FALSE(appendProductFolder(small, sizeof small));
    EXPECT_STREQ(small, "C:\\Programs");
}

}  // namespace
