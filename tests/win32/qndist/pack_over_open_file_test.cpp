// qndist.exe pack over an earlier distribution whose ORDER.TXT another program holds open, as
// an editor or a virus scanner may: the move stops part-way, and the earlier distribution must
// come out of it byte for byte.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>

#include "scratch_folder.h"

namespace {

// The folder of this test program, where qndist.exe and SETUP.EXE were copied.
std::string programFolder()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

// Every entry of a folder (not recursive) with its bytes ("<folder>" for a folder).
std::map<std::string, std::string> snapshotOf(const std::string &folder)
{
    std::map<std::string, std::string> entries;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return entries;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..")
            continue;
        entries[name] = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "<folder>" : readWholeFile(folder + "\\" + name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return entries;
}

// Runs qndist.exe with the arguments; returns its exit code and what it wrote in *output.
DWORD runQndist(const std::string &folder, const std::string &arguments, std::string *output)
{
    std::string outputPath = folder + "\\qndist-output.txt";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return 0xFFFFFFFF;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    std::string line = "\"" + programFolder() + "qndist.exe\" " + arguments;
    PROCESS_INFORMATION process = {};
    DWORD code = 0xFFFFFFFF;
    if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(out);
    *output = readWholeFile(outputPath);
    DeleteFileA(outputPath.c_str());
    return code;
}

const char *const LOOSE[] = {"README.TXT", "QUARNO.TXT", "LICENSE.TXT", "VENDOR.TXT",
                             "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT"};

TEST(QndistPackOnWindows, AFileHeldOpenLeavesTheEarlierDistributionAsItWas)
{
    ScratchFolder scratch;
    std::string root = scratch.path().substr(0, scratch.path().size() - 1);
    ASSERT_TRUE(CreateDirectoryA((root + "\\product").c_str(), nullptr));
    ASSERT_TRUE(writeWholeFile(root + "\\product\\QUARNO32.EXE", std::string(5000, 'q')));
    for (const char *name : LOOSE)
        ASSERT_TRUE(writeWholeFile(root + "\\product\\" + name, std::string("loose file ") + name + "\r\n"));
    ASSERT_TRUE(CopyFileA((programFolder() + "SETUP.EXE").c_str(), (root + "\\SETUP.EXE").c_str(), FALSE));

    std::string output;
    ASSERT_EQ(runQndist(root, "pack product SETUP.EXE dist", &output), 0u) << output;
    const std::map<std::string, std::string> earlier = snapshotOf(root + "\\dist");
    ASSERT_EQ(earlier.size(), 9u);
    ASSERT_TRUE(writeWholeFile(root + "\\product\\README.TXT", "a newer readme\r\n"));

    // Held open without sharing delete: it can be neither replaced nor moved aside.
    HANDLE held = CreateFileA((root + "\\dist\\ORDER.TXT").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(runQndist(root, "pack product SETUP.EXE dist", &output), 2u) << output;
    EXPECT_NE(output.find("ORDER.TXT"), std::string::npos) << output;
    EXPECT_EQ(output.find("copied, stamped"), std::string::npos) << "success was printed: " << output;
    CloseHandle(held);
    EXPECT_TRUE(snapshotOf(root + "\\dist") == earlier) << "the earlier distribution was changed";
    std::map<std::string, std::string> beside = snapshotOf(root);
    EXPECT_EQ(beside.size(), 3u) << "something was left beside the distribution";

    // Closed again, the same pack goes through.
    EXPECT_EQ(runQndist(root, "pack product SETUP.EXE dist", &output), 0u) << output;
    EXPECT_EQ(readWholeFile(root + "\\dist\\README.TXT"), "a newer readme\r\n");
}

}  // namespace
