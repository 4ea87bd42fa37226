// qndist.exe pack over an earlier distribution whose ORDER.TXT another program holds open, as
// an editor or a virus scanner may: the move stops part-way, and the earlier distribution must
// come out of it byte for byte.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>

namespace {

// The folder of this test program, where qndist.exe and SETUP.EXE were copied.
std::string programFolder()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

void writeFile(const std::string &path, const std::string &bytes)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD wrote = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
    CloseHandle(file);
}

std::string readFile(const std::string &path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<unreadable>";
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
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
        entries[name] = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "<folder>" : readFile(folder + "\\" + name);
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
    *output = readFile(outputPath);
    DeleteFileA(outputPath.c_str());
    return code;
}

// Removes a folder and everything below it.
void removeTree(const std::string &folder)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

const char *const LOOSE[] = {"README.TXT", "QUARNO.TXT", "LICENSE.TXT", "VENDOR.TXT",
                             "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT"};

TEST(QndistPackOnWindows, AFileHeldOpenLeavesTheEarlierDistributionAsItWas)
{
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
    std::string root = std::string(temp) + "qndist-open-" + std::to_string(GetCurrentProcessId());
    removeTree(root);
    ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((root + "\\product").c_str(), nullptr));
    writeFile(root + "\\product\\QUARNO32.EXE", std::string(5000, 'q'));
    for (const char *name : LOOSE)
        writeFile(root + "\\product\\" + name, std::string("loose file ") + name + "\r\n");
    ASSERT_TRUE(CopyFileA((programFolder() + "SETUP.EXE").c_str(), (root + "\\SETUP.EXE").c_str(), FALSE));

    std::string output;
    ASSERT_EQ(runQndist(root, "pack product SETUP.EXE dist", &output), 0u) << output;
    const std::map<std::string, std::string> earlier = snapshotOf(root + "\\dist");
    ASSERT_EQ(earlier.size(), 9u);
    writeFile(root + "\\product\\README.TXT", "a newer readme\r\n");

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
    EXPECT_EQ(readFile(root + "\\dist\\README.TXT"), "a newer readme\r\n");
    removeTree(root);
}

}  // namespace
