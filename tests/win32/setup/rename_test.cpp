// Stage 21: the extracted main executable renamed into place, over an earlier one or not at all.
#include <gtest/gtest.h>
#include <string>
#include "box_script.h"
#include "rename.h"
#include "scratch_folder.h"

namespace {

const char EXTRACTED[] = "the extracted main program";
const char EARLIER[] = "an earlier main program, of another size";

// What stands under the final name before the rename.
enum class Earlier { None, Ordinary, HeldOpen };

struct RenameCase {
    const char* label;
    Earlier earlier;
    bool renamed;                  // the expected result
    const char* finalBytes;        // QUARNO32.EXE afterwards
};

// The extracted file goes whether or not the rename worked: in place under the final name, or
// deleted after message 1018 (owned by the progress dialog) when the final name cannot be freed.
TEST(RenameMainExecutable, ReplacesAnEarlierProgramOrDeletesTheExtractedFile)
{
    const RenameCase cases[] = {
        {"first install", Earlier::None, true, EXTRACTED},
        {"over an earlier install", Earlier::Ordinary, true, EXTRACTED},
        {"earlier program held open", Earlier::HeldOpen, false, EARLIER},
    };
    HWND owner = CreateWindowA("STATIC", "progress", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchFolder scratch;
        const std::string finalPath = scratch / "QUARNO32.EXE";
        ASSERT_TRUE(writeWholeFile(scratch / "quarno32.ex_", EXTRACTED));
        if (c.earlier != Earlier::None) {
            ASSERT_TRUE(writeWholeFile(finalPath, EARLIER));
        }
        HANDLE held = INVALID_HANDLE_VALUE;  // open without sharing: no delete, no replace
        if (c.earlier == Earlier::HeldOpen) {
            held = CreateFileA(finalPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }

        BoxScript boxes;
        bool renamed = renameMainExecutable(owner, scratch.path().c_str(), "QUARNO32.EXE");
        std::vector<AnsweredBox> seen = boxes.finish(c.renamed ? 0 : 10000);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);

        EXPECT_EQ(c.renamed, renamed);
        EXPECT_FALSE(fileIsThere(scratch / "quarno32.ex_")) << "the extracted file was left";
        EXPECT_EQ(c.finalBytes, readWholeFile(finalPath));
        if (c.renamed) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, "Cannot open " + finalPath + " for writing");
        EXPECT_EQ(seen[0].caption, "Quarno Setup");
        EXPECT_EQ(seen[0].owner, owner);
        EXPECT_EQ(seen[0].icon, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(seen[0].buttons, std::vector<int>{IDOK});
    }
    DestroyWindow(owner);
}

}  // namespace
