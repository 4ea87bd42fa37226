// Test helper: fresh folders per test, and whole-file reads and writes.
#include "scratch_folder.h"
#include <stdexcept>

// Tries names "qn<process id>_<n>" below the temporary folder, counting n up until one can be
// created; a name that already exists is skipped, and any other failure throws.
ScratchFolder::ScratchFolder()
{
    char temp[MAX_PATH];
    DWORD length = GetTempPathA(sizeof temp, temp);
    // GetTempPathA returns 0 on failure and, when the buffer is too small, the size it would need,
    // so a length of sizeof temp or more means the path did not fit.
    if (length == 0 || length >= sizeof temp)
        throw std::runtime_error("no temporary folder");
    // Shared by every ScratchFolder in this process, so each one gets a new name.
    static unsigned counter;
    for (;;) {
        std::string candidate = std::string(temp) + "qn" + std::to_string(GetCurrentProcessId()) +
                                "_" + std::to_string(++counter);
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            // Kept with a trailing backslash so operator/ can append a name directly.
            path_ = candidate + "\\";
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot create a scratch folder in " + std::string(temp));
    }
}

ScratchFolder::~ScratchFolder()
{
    // The backslash is dropped because removeTree adds its own separator before "*" and each name.
    removeTree(path_.substr(0, path_.size() - 1));
}

void removeTree(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // Clears read-only so the delete below can succeed, keeping the directory bit as it was.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL | (attributes & FILE_ATTRIBUTE_DIRECTORY));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileA(path.c_str());
        return;
    }
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name != "." && name != "..")
                removeTree(path + "\\" + name);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    // Runs after the entries are removed, since a folder must be empty to be removed.
    RemoveDirectoryA(path.c_str());
}

bool writeWholeFile(const std::string& path, const std::string& content)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == content.size();
}

std::string readWholeFile(const std::string& path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string content;
    char buffer[65536];
    DWORD count = 0;
    // ReadFile reports a count of 0 at the end of the file, which ends the loop.
    while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0)
        content.append(buffer, count);
    CloseHandle(file);
    return content;
}

std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    // The folder must end with its separator, since "*" is appended directly.
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        if (std::string(found.cFileName) != "." && std::string(found.cFileName) != "..")
            names.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

bool fileIsThere(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
