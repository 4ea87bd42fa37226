// showMessage seen through the live message box: text, caption, buttons, owner and result.
#include <gtest/gtest.h>
#include <string>
#include "box_watcher.h"
#include "messages.h"

namespace {

// Message 1051 split around its %s, so that the expected text can be built for a folder of any
// length.
const char FOLDER_QUESTION_HEAD[] =
    "You have chosen to DELETE the 16-bit Windows 3.1 version of Quarno from the folder\n\n\t";
const char FOLDER_QUESTION_TAIL[] =
    "\n\nNote that you will no longer be able to run the Windows 3.1 version of Quarno from this "
    "folder, and that subsequently re-installing the Windows 3.1 version of Quarno into this "
    "folder will interfere with proper operation of the 32-bit Windows version of Quarno which "
    "you are now installing.\n\nDo you want to continue?";

// The longest install folder that the setup accepts: 247 characters.
std::string longestFolder()
{
    // "C:\\" is 3 characters and each "Quarno folder\\" adds 14. After 18 rounds the string is 255
    // long, and resize cuts it to 247, ending mid-word.
    std::string folder = "C:\\";
    while (folder.size() < 247)
        folder += "Quarno folder\\";
    folder.resize(247);
    return folder;
}

TEST(ShowMessage, FormatsTheTextAndTitlesTheBoxWithTheCaption)
{
    // The watcher is set up before showMessage is called and is given the button that the test
    // expects back.
    BoxWatcher watcher(IDOK);
    int result = showMessage(nullptr, 1013, MB_ICONERROR, "README.TXT");
    SeenBox box = watcher.result();
    ASSERT_TRUE(box.found);
    EXPECT_EQ(box.text, "Cannot find required file README.TXT.  Please verify that the file "
                        "exists on the installation disk.");
    EXPECT_EQ(box.caption, "Quarno Setup");
    EXPECT_TRUE(box.hasOk);
    EXPECT_FALSE(box.hasYes);
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(result, IDOK);
}

TEST(ShowMessage, LongestFolderQuestionArrivesWhole)
{
    std::string folder = longestFolder();
    BoxWatcher watcher(IDYES);
    int result = showMessage(nullptr, 1051, MB_ICONQUESTION | MB_YESNO, folder.c_str());
    SeenBox box = watcher.result();
    ASSERT_TRUE(box.found);
    std::string expected = FOLDER_QUESTION_HEAD + folder + FOLDER_QUESTION_TAIL;
    // 649 is 247 folder characters plus 402 of fixed text. Checking it pins down the expected
    // string itself.
    EXPECT_EQ(expected.size(), 649u);
    EXPECT_EQ(box.text, expected);
    EXPECT_TRUE(box.hasYes);
    EXPECT_TRUE(box.hasNo);
    EXPECT_EQ(result, IDYES);
}

TEST(ShowMessage, ReturnsNoAndBelongsToItsOwner)
{
    HWND owner = CreateWindowExA(0, "STATIC", "owner", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    BoxWatcher watcher(IDNO);
    int result = showMessage(owner, 1005, MB_ICONQUESTION | MB_YESNO);
    SeenBox box = watcher.result();
    // The owner is destroyed before the ASSERT, which returns on failure and would otherwise leave
    // the window behind.
    DestroyWindow(owner);
    ASSERT_TRUE(box.found);
    EXPECT_EQ(box.text, "Setup has not completed installing the software.\n"
                        "Are you sure you want to cancel?");
    EXPECT_EQ(box.owner, owner);
    EXPECT_EQ(result, IDNO);
}

TEST(ShowMessage, ShowsAContinuationMarkAsText)
{
    BoxWatcher watcher(IDOK);
    showMessage(nullptr, 1041, MB_OK);
    SeenBox box = watcher.result();
    ASSERT_TRUE(box.found);
    // The leading "!" reaches the box unchanged.
    EXPECT_EQ(box.text, "!Would you like to continue?\n\n");
}

TEST(ShowMessage, TextBeyondTheFormatterLimitIsCutNotOverrun)
{
    // 1500 characters inserted into message 1051: the formatter stops at its limit.
    std::string folder(1500, 'F');
    BoxWatcher watcher(IDNO);
    int result = showMessage(nullptr, 1051, MB_YESNO, folder.c_str());
    SeenBox box = watcher.result();
    ASSERT_TRUE(box.found);
    // The full text would be 1902 characters (1500 plus 402). The box must show a prefix of it
    // between 1000 and 1024 characters long.
    std::string full = FOLDER_QUESTION_HEAD + folder + FOLDER_QUESTION_TAIL;
    EXPECT_LE(box.text.size(), 1024u);
    EXPECT_GE(box.text.size(), 1000u);
    // compare returns 0 only when the first n characters of full equal the box text, so the cut
    // must keep the start of the message intact.
    EXPECT_EQ(full.compare(0, box.text.size(), box.text), 0);
    EXPECT_EQ(result, IDNO);
}

}  // namespace
