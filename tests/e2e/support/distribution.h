// End-to-end fixtures: distributions packed by qndist from the sample product, the faults made in
// them, and the files, registry keys and hand-over record that a setup run leaves.
//
//   e2e::TempFolder temp("install");
//   e2e::Distribution dist = e2e::makeDistribution(temp.path());
//   e2e::truncateFile(dist.archive, dist.member("quarno32.ex_")->dataOffset + 100);
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e {

// A fixture step that could not be done (a tool failed, a file could not be written).
class FixtureError : public std::runtime_error {
public:
  explicit FixtureError(const std::string& what) : std::runtime_error(what) {}
};

// ---- what the build made (full paths; folders end with a backslash) ----

std::string setupProgram();   // the built SETUP.EXE
std::string qndistProgram();  // qndist.exe, the Windows build of the release tool
std::string stubLibrary();    // the built QNSHLSTB.DLL, which SETUP.EXE carries
std::string sampleProduct();  // the sample product folder

// ---- folders and files ----

// The temporary folder in its long form, with a trailing backslash.
std::string tempRoot();

// A fresh folder below the temporary folder for one test. The destructor removes it, unless
// keep() was called (a failed test keeps its files for a look).
class TempFolder {
public:
  explicit TempFolder(const std::string& label);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; } // with a trailing backslash
  void keep() { keep_ = true; }
private:
  std::string path_;
  bool keep_ = false;
};

// Removes a folder with everything below it (read-only files too). True when it is gone.
bool removeTree(const std::string& folder);
// Creates a folder and its missing parents; throws FixtureError when it cannot.
void makeFolders(const std::string& folder);
// Whole-file reads and writes; write throws FixtureError, read returns "" for a missing file.
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// Generated contents, the same for the same seed: text lines that deflate well, and bytes that
// do not deflate at all.
void writeTextFile(const std::string& path, uint32_t size, uint32_t seed);
void writeRandomFile(const std::string& path, uint32_t size, uint32_t seed);
// Copies a file with its times (CopyFile); throws FixtureError on failure.
void copyFile(const std::string& from, const std::string& to);
// Names in a folder (files and folders, not "." and ".."), sorted without regard to case.
std::vector<std::string> listFolder(const std::string& folder);

struct FileTimes {
  FILETIME creation;
  FILETIME lastAccess;
  FILETIME lastWrite;
};
// The three times of a file, read without touching them; throws FixtureError when it cannot.
FileTimes readFileTimes(const std::string& path);
uint64_t ticksOf(const FILETIME& time);
// A file time as "YYYY-MM-DD hh:mm:ss.fffffff UTC" (ticks when it is out of range), for messages.
std::string formatTime(const FILETIME& time);

// Holds a file open with no sharing until destroyed: nobody can open it exclusively meanwhile.
class HeldFile {
public:
  explicit HeldFile(const std::string& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
private:
  HANDLE handle_;
};

// ---- distributions ----

// One member of setup.qn as its central directory and local header give it.
struct ArchiveMember {
  std::string name;            // stored name ('/' between folders)
  uint16_t method;             // 0 stored, 8 deflated
  uint16_t dosTime;            // DOS time and date, local time
  uint16_t dosDate;
  uint32_t crc;
  uint32_t compressedSize;
  uint32_t size;
  uint32_t localHeaderOffset;  // where its local header starts
  uint32_t dataOffset;         // where its data starts (after the local header, name and extra)
  uint32_t centralOffset;      // where its central directory record starts
};

// Reads the members of a ZIP archive from its end record and central directory, and each
// member's data offset from its local header. Throws FixtureError on anything unexpected.
std::vector<ArchiveMember> readArchiveMembers(const std::string& archivePath);

// The part of a stored name after its last '/' or '\' (a whole character, not the second byte of
// a double-byte one): the name the setup writes.
std::string baseName(const std::string& storedName);
// The last-write time the setup gives a member's file: its DOS time taken as local time.
FILETIME memberStamp(const ArchiveMember& member);

// The seven loose files of every distribution, in the setup's order.
extern const char* const LOOSE_FILES[7];

struct Distribution {
  std::string root;      // the fixture's own folder (product copy, distribution), trailing '\'
  std::string product;   // the product folder it was packed from, trailing '\'
  std::string folder;    // the distribution folder, trailing '\'
  std::string setupExe;  // folder + "SETUP.EXE"
  std::string archive;   // folder + "setup.qn"
  std::vector<ArchiveMember> members; // in archive order

  // The member whose base name is `name` (case ignored), or nullptr.
  const ArchiveMember* member(const std::string& name) const;
  // The product file a member was packed from.
  std::string productFileOf(const ArchiveMember& member) const;
  // Reads the members again after the archive was changed.
  void reread();
};

// Changes made to the copy of the sample product before it is packed; takes its folder.
using ProductChange = std::function<void(const std::string& productFolder)>;

// Copies the sample product to <root>product\, applies `change`, and packs it with
// "qndist pack" into <root><distName>\. Throws FixtureError (with qndist's output) on failure.
Distribution makeDistribution(const std::string& root, const ProductChange& change = nullptr,
                              const std::string& distName = "dist");
// Runs qndist.exe with `arguments`, its output kept in the file `outputPath`; returns its exit
// code and fills *output. Throws FixtureError when it cannot start or does not end in time.
DWORD runQndist(const std::string& arguments, const std::string& outputPath, std::string* output);
// Copies the sample product to <root>product\ and a distribution packed elsewhere from it (by
// the host's qndist, say) to <root>dist\, every file with its times. Throws FixtureError.
Distribution adoptDistribution(const std::string& root, const std::string& packedFolder);

// ---- faults made in a packed distribution ----

// Moves a file's last-write time by `ticks` (100-ns units; may be negative).
void shiftLastWriteTime(const std::string& path, int64_t ticks);
// Cuts a file to `size` bytes.
void truncateFile(const std::string& path, uint64_t size);
// Inverts every bit of the byte at `offset`.
void flipByte(const std::string& path, uint64_t offset);
// Gives a member another stored name of the same length, in its local header and its central
// directory record (names are not covered by the CRC, so the archive stays sound).
void renameMember(Distribution& dist, const std::string& from, const std::string& to);
// The CRC-32 of a text (ZIP's), for the expected texts of damage reports.
uint32_t crc32Of(const std::string& bytes);

// ---- what a run leaves ----

// The hand-over record that the QUARNO32.EXE stand-in writes beside itself.
constexpr char HANDOVER_RECORD[] = "QUARNO32.LOG";
struct HandOverRecord {
  std::string commandLine;    // as the started program received it
  std::string currentFolder;  // its current folder at start
  bool stubRegistered;        // it registered QNSHLSTB.DLL as class id 4's server
};
// Waits until the record in `folder` is complete and reads it; throws FixtureError after
// timeoutMs without one.
HandOverRecord waitForHandOverRecord(const std::string& folder, DWORD timeoutMs);

// True when this 32-bit program runs under WOW64 (64-bit Windows).
bool isWow64();

// The product's class id 4 key ("CLSID\{4b2f6a14-...}") below HKEY_CLASSES_ROOT, and the
// server path registered in it ("" when none).
extern const char CLASS_ID4_KEY[];
std::string registeredStubServer();
// Deletes a key with its subkeys below a root; true when it is gone (or was never there).
bool deleteRegistryTree(HKEY root, const std::string& path);

} // namespace e2e
