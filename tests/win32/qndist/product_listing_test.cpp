// The product listing on Windows: a file opened for packing must be the one listed. A folder on
// its path, or the file itself, replaced by another file of the same name since the listing is
// refused by name, as a junction or a hard link put there would be.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform.h"
#include "scratch_folder.h"

namespace {

TEST(QndistProductListing, OnlyTheFileListedIsOpened)
{
    ScratchFolder scratch;
    const std::string product = scratch / "product", outside = scratch / "outside";
    ASSERT_TRUE(CreateDirectoryA(product.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((product + "\\docs").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(outside.c_str(), nullptr));
    ASSERT_TRUE(writeWholeFile(product + "\\docs\\formats.txt", "product text"));
    ASSERT_TRUE(writeWholeFile(product + "\\member.dat", "member"));
    ASSERT_TRUE(writeWholeFile(outside + "\\formats.txt", "outside text"));
    ASSERT_TRUE(writeWholeFile(outside + "\\member.dat", "outer!"));

    std::vector<ProductFile> files;
    std::string error;
    ASSERT_TRUE(listProductFiles(product, &files, &error)) << error;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].relative, "docs/formats.txt");
    EXPECT_EQ(files[1].relative, "member.dat");

    // As listed, each opens.
    for (const ProductFile &file : files) {
        FILE *opened = openProductFile(joinPath(product, file.relative), file.identity, &error);
        EXPECT_NE(opened, nullptr) << error;
        if (opened)
            std::fclose(opened);
    }

    // Its folder swapped for another holding a file of the same name, and a member replaced.
    ASSERT_TRUE(MoveFileA((product + "\\docs").c_str(), (scratch / "docs.real").c_str()));
    ASSERT_TRUE(MoveFileA(outside.c_str(), (product + "\\docs").c_str()));
    ASSERT_TRUE(writeWholeFile(scratch / "other.dat", "outer!"));
    ASSERT_TRUE(MoveFileExA((scratch / "other.dat").c_str(), (product + "\\member.dat").c_str(),
                            MOVEFILE_REPLACE_EXISTING));
    for (const ProductFile &file : files) {
        SCOPED_TRACE(file.relative);
        const std::string path = joinPath(product, file.relative);
        error.clear();
        FILE *opened = openProductFile(path, file.identity, &error);
        EXPECT_EQ(opened, nullptr);
        if (opened)
            std::fclose(opened);
        EXPECT_EQ(error.find(path + " is no longer the file that was listed"), 0u) << error;
    }
}

}  // namespace
