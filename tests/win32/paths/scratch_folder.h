// Test helper: a fresh folder for each test, removed with everything in it when the test ends.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

class ScratchFolder {
public:
    ScratchFolder();   // creates a new, empty folder below the temporary folder
    ~ScratchFolder();  // removes it, read-only files included
    // The folder with its trailing backslash.
    const std::string& path() const { return path_; }
    // The folder followed by `name`.
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// Writes `content` as the whole file `path`; true when it was written.
bool writeWholeFile(const std::string& path, const std::string& content);
// The whole content of the file `path` ("" when it cannot be read; see fileIsThere).
std::string readWholeFile(const std::string& path);
// The names of the entries in `folder` (with its trailing separator), "." and ".." left out;
// none when it cannot be listed.
std::vector<std::string> entriesOf(const std::string& folder);
// True when `path` names an existing file or folder.
bool fileIsThere(const std::string& path);
// Removes the file or folder `path` with everything in it.
void removeTree(const std::string& path);
