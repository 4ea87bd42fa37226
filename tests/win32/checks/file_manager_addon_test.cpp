// The File Manager add-on: entry removed, reload asked for, the library's release awaited.
#include <gtest/gtest.h>
#include <memory>
#include "check_support.h"
#include "environment_checks.h"
#include "expected_texts.h"

namespace {

const char ADDON_FILE[] = "winfile.ini";
const char ADDON_SECTION[] = "AddOns";
const char ADDON_KEY[] = "Quarno";
const char FILE_MANAGER_CLASS[] = "WFS_Frame";
constexpr UINT FM_RELOAD_EXTENSIONS = 1543;
constexpr DWORD RELEASE_AFTER_MS = 500;   // well inside the setup's 2000 ms
constexpr DWORD POSTED_MESSAGE_MS = 5000; // a posted message reaches the frame's thread by then

class FileManagerAddon : public testing::Test {
protected:
    FileManagerAddon() : entry_(ADDON_FILE, ADDON_SECTION, ADDON_KEY)
    {
        library_ = folder_.file("qnfmext.dll");
        folder_.write("qnfmext.dll", "MZ add-on library stand-in");
    }

    std::string entry() const { return readProfile(ADDON_FILE, ADDON_SECTION, ADDON_KEY); }

    // Runs the check with a watcher that answers any box with OK; returns its result.
    bool unload()
    {
        DialogWatcher watcher([](const SeenDialog& box) { pressButton(box.handle, IDOK); });
        bool result = unloadFileManagerExtension();
        boxes_ = watcher.stop();
        return result;
    }

    TempFolder folder_;
    SavedProfileEntry entry_;
    std::string library_;
    std::vector<SeenDialog> boxes_;
};

TEST_F(FileManagerAddon, WithoutAnEntryNothingHappens)
{
    TestWindow frame(FILE_MANAGER_CLASS, "File Manager");
    ASSERT_TRUE(entry_.set(""));
    EXPECT_TRUE(unload());
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(frame.waitFor(FM_RELOAD_EXTENSIONS, 500));
}

TEST_F(FileManagerAddon, WithoutTheFileManagerTheEntryStays)
{
    ASSERT_TRUE(entry_.set(library_));
    EXPECT_TRUE(unload());
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(library_, entry());
}

TEST_F(FileManagerAddon, FreeLibraryGoesOnAfterTheEntryIsRemovedAndReloadAsked)
{
    TestWindow frame(FILE_MANAGER_CLASS, "File Manager");
    ASSERT_TRUE(entry_.set(library_));
    EXPECT_TRUE(unload());
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ("", entry());
    ASSERT_TRUE(frame.waitFor(FM_RELOAD_EXTENSIONS, POSTED_MESSAGE_MS));
    std::vector<ReceivedMessage> got = frame.received();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0u, got[0].wParam);
    EXPECT_EQ(0, got[0].lParam);
}

// The File Manager lets the library go when it reloads, inside the setup's wait.
TEST_F(FileManagerAddon, LibraryReleasedOnReloadGoesOn)
{
    TestWindow frame(FILE_MANAGER_CLASS, "File Manager");
    HANDLE held = CreateFileA(library_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    frame.releaseOn(FM_RELOAD_EXTENSIONS, held, RELEASE_AFTER_MS);
    ASSERT_TRUE(entry_.set(library_));
    EXPECT_TRUE(unload());
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(FileManagerAddon, LibraryHeldByAnotherProcessEndsWithMessage1044)
{
    TestWindow frame(FILE_MANAGER_CLASS, "File Manager");
    FileHeldElsewhere holder(library_);
    ASSERT_TRUE(holder.ok());
    ASSERT_TRUE(entry_.set(library_));
    EXPECT_FALSE(unload());
    ASSERT_EQ(1u, boxes_.size());
    EXPECT_EQ(CAPTION, boxes_[0].caption);
    EXPECT_EQ(FM_EXT_LOCKED, boxes_[0].text);
    EXPECT_EQ((std::vector<int>{IDOK}), boxes_[0].buttons);
    EXPECT_EQ(nullptr, boxes_[0].owner);
    EXPECT_EQ(LoadIconA(nullptr, IDI_ERROR), boxes_[0].icon);
    EXPECT_EQ("", entry());
}

// A bare name is looked for as the File Manager loads it (".dll" added, the search path).
TEST_F(FileManagerAddon, BareNameOfAHeldLibraryIsWaitedFor)
{
    TestWindow frame(FILE_MANAGER_CLASS, "File Manager");
    FileHeldElsewhere holder(library_);
    ASSERT_TRUE(holder.ok());
    char before[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, before);
    SetCurrentDirectoryA(folder_.path().c_str());
    ASSERT_TRUE(entry_.set("qnfmext"));
    bool result = unload();
    SetCurrentDirectoryA(before);
    EXPECT_FALSE(result);
    EXPECT_EQ(1u, boxes_.size());
}

// Nothing that could still be loaded: the entry goes and the setup goes on without a message.
struct GoneCase {
    const char* name;
    const char* entry;    // "%s" stands for the test's temporary folder (with its separator)
};

class FileManagerAddonGone : public FileManagerAddon, public testing::WithParamInterface<GoneCase> {};

TEST_P(FileManagerAddonGone, EntryRemovedAndOnWithoutMessage)
{
    TestWindow frame(FILE_MANAGER_CLASS, "File Manager");
    std::string text = GetParam().entry;
    size_t mark = text.find("%s");
    if (mark != std::string::npos)
        text.replace(mark, 2, folder_.path());
    ASSERT_TRUE(entry_.set(text));
    EXPECT_TRUE(unload());
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ("", entry());
    EXPECT_TRUE(frame.waitFor(FM_RELOAD_EXTENSIONS, POSTED_MESSAGE_MS));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FileManagerAddonGone,
    testing::Values(GoneCase{"MissingLibrary", "%sgone.dll"},
                    GoneCase{"MissingFolder", "%snowhere\\qnfmext.dll"},
                    GoneCase{"Folder", "%s"},
                    GoneCase{"BareNameNotFound", "qnfm-not-anywhere.dll"}),
    [](const testing::TestParamInfo<GoneCase>& p) { return std::string(p.param.name); });

// An entry longer than a path is not cut into the name of another file (here one that is held):
// no library the File Manager could load has such a name, so nothing is waited for.
TEST_F(FileManagerAddon, EntryLongerThanAPathIsNotCutToAnotherFile)
{
    std::string cut = folder_.path();
    cut += std::string(MAX_PATH - 1 - cut.size() - 4, 'a') + ".dll";  // 259 characters
    ASSERT_EQ(static_cast<size_t>(MAX_PATH - 1), cut.size());
    HANDLE file = CreateFileA(cut.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    CloseHandle(file);
    FileHeldElsewhere holder(cut);
    ASSERT_TRUE(holder.ok());
    TestWindow frame(FILE_MANAGER_CLASS, "File Manager");
    ASSERT_TRUE(entry_.set(cut + "-longer.dll"));
    EXPECT_TRUE(unload());
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ("", entry());
}

// The entry is outside input: a name in the device namespace ("\\.\", "\\?\", either
// separator) is never opened, not even a held library reached through it or a pipe that would
// learn of the open; it counts as released and the entry goes.
TEST_F(FileManagerAddon, DeviceNamespaceEntryIsNeverOpened)
{
    FileHeldElsewhere holder(library_);
    ASSERT_TRUE(holder.ok());
    const std::string pipe = "\\\\.\\pipe\\qn_fm_addon_" + std::to_string(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_NOWAIT, 1, 512, 512,
                                     0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, server);
    const std::string entries[] = {"\\\\?\\" + library_, "\\\\.\\" + library_, "\\??\\" + library_,
                                   "//?/" + library_, pipe};
    for (const std::string& text : entries) {
        SCOPED_TRACE(text);
        TestWindow frame(FILE_MANAGER_CLASS, "File Manager");
        ASSERT_TRUE(entry_.set(text));
        EXPECT_TRUE(unload());
        EXPECT_TRUE(boxes_.empty());
        EXPECT_EQ("", entry());
        // No client ever opened the pipe: it is still listening.
        EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
        EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_LISTENING), GetLastError());
    }
    CloseHandle(server);
}

}  // namespace
