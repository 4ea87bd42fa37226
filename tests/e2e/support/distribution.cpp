// End-to-end fixtures: distributions packed by qndist, faults made in them, what a run leaves.
#include "distribution.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "e2e_kit.h"
#include "generated_contents.h"

namespace e2e {

// runTool waits this long for every program it starts, not only for a pack; past it the process is
// killed and a FixtureError thrown.
static constexpr DWORD PACK_TIMEOUT_MS = 120000;  // qndist pack of a large product under emulation
// waitForHandOverRecord sleeps this long between attempts, so a timeout can be passed by up to one
// pause plus one read.
static constexpr DWORD RECORD_POLL_MS = 50;       // pause between two looks for the hand-over record

const char* const LOOSE_FILES[7] = {"README.TXT",   "QUARNO.TXT",  "LICENSE.TXT", "VENDOR.TXT",
                                    "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT"};

// Relative to HKEY_CLASSES_ROOT; registeredStubServer appends \InProcServer32 to it.
const char CLASS_ID4_KEY[] = "CLSID\\{4b2f6a14-9d37-11ce-85e2-7c1a3f09b6d4}";

// ---- what the build made ----

// Folder of the running program, with a trailing backslash.
static std::string ownFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // GetModuleFileNameA returns MAX_PATH when it truncates, so n >= MAX_PATH catches a cut-off path
  // as well as a failure.
  if (n == 0 || n >= MAX_PATH) throw FixtureError("the program's own path does not fit MAX_PATH");
  std::string p(path, n);
  // The separator is kept, so C:\e2e\run.exe gives C:\e2e\; with no separator npos + 1 wraps to 0
  // and the result is empty.
  return p.substr(0, p.find_last_of("\\/") + 1);
}

// A path of the kit, given relative to the e2e programs' folder with '/' separators.
static std::string kitPath(const char* relative) {
  std::string joined = ownFolder() + relative;
  // The kit's relative paths use '/', so the joined string is made uniform; GetFullPathNameA then
  // folds the '.' and '..' parts into a plain path.
  std::replace(joined.begin(), joined.end(), '/', '\\');
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(joined.c_str(), MAX_PATH, full, nullptr);
  // A return of MAX_PATH or more is the buffer size needed, not a length, so it is treated as
  // failure like zero.
  if (n == 0 || n >= MAX_PATH) throw FixtureError("cannot resolve " + joined);
  return std::string(full, n);
}

std::string setupProgram() { return kitPath(E2E_KIT_SETUP); }
std::string qndistProgram() { return kitPath(E2E_KIT_QNDIST); }
std::string stubLibrary() { return kitPath(E2E_KIT_STUB); }
// Only the product is a folder, so only it gets the trailing backslash that callers append names
// to.
std::string sampleProduct() { return kitPath(E2E_KIT_PRODUCT) + "\\"; }

// ---- folders and files ----

// "error N (text)" for a system error code, for fixture messages.
static std::string systemError(DWORD code) {
  char text[512];
  // Language 0 lets the system choose; when no text is found n is 0 and the message carries just
  // the number.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                           text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) --n;
  // System texts end with CR LF, trimmed above, so a code gives "error 2 (…)" with the text in
  // parentheses, or just "error 2" without one.
  return "error " + std::to_string(code) + (n ? " (" + std::string(text, n) + ")" : "");
}

std::string tempRoot() {
  char temp[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, temp);
  if (n == 0 || n >= MAX_PATH) throw FixtureError("no temporary folder");
  char longForm[MAX_PATH];
  // GetTempPathA can return 8.3 short names; the long form is used when it fits, otherwise the
  // original is kept.
  n = GetLongPathNameA(temp, longForm, MAX_PATH);
  std::string root = (n > 0 && n < MAX_PATH) ? std::string(longForm, n) : std::string(temp);
  // GetTempPathA ends with a backslash already; this covers the long-form branch.
  if (root.back() != '\\') root += '\\';
  return root;
}

TempFolder::TempFolder(const std::string& label) {
  // Shared by every TempFolder in the process and never reset, so folders of one label get
  // distinct suffixes, e.g. qn-install-4120-1, then qn-install-4120-2.
  static unsigned counter = 0;
  std::string base = tempRoot() + "qn-" + label + "-" + std::to_string(GetCurrentProcessId()) + "-";
  for (;;) {
    std::string candidate = base + std::to_string(++counter);
    // CreateDirectoryA is the existence test: a name left by an earlier run with the same process
    // id fails with ERROR_ALREADY_EXISTS and the loop tries the next counter.
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path_ = candidate + "\\";
      return;
    }
    // Any other failure would repeat on every counter, so it throws instead of looping.
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      throw FixtureError("cannot create " + candidate + ": " + systemError(GetLastError()));
  }
}

TempFolder::~TempFolder() {
  // The result of removeTree is dropped; a folder that cannot be removed is left behind without an
  // error.
  if (!keep_) removeTree(path_);
}

bool removeTree(const std::string& folder) {
  std::string base = folder;
  // Accepts the folder with or without its trailing backslash.
  if (!base.empty() && base.back() != '\\') base += '\\';
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((base + "*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      // The search lists "." and ".." too; following them would leave the tree.
      if (name == "." || name == "..") continue;
      std::string path = base + name;
      // Subfolders are emptied and removed depth first, before their parent can be removed.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(path);
      } else {
        // DeleteFileA refuses a read-only file, so its attributes are reset first.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  // Drops the backslash added above, since RemoveDirectoryA and the attribute calls take the
  // folder's own name.
  base.pop_back();
  SetFileAttributesA(base.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryA(base.c_str());
  // Individual failures are not checked; the answer is whether the folder still exists, so one
  // that never existed also gives true.
  return GetFileAttributesA(base.c_str()) == INVALID_FILE_ATTRIBUTES;
}

void makeFolders(const std::string& folder) {
  std::string path = folder;
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  // An existing path, file or folder, ends the work with nothing created.
  if (path.empty() || GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  size_t cut = path.find_last_of("\\/");
  if (cut != std::string::npos && cut > 2) makeFolders(path.substr(0, cut));
  // ERROR_ALREADY_EXISTS is accepted in case the folder appeared between the check above and here.
  if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    throw FixtureError("cannot create the folder " + path + ": " + systemError(GetLastError()));
}

void writeFile(const std::string& path, const std::string& bytes) {
  // CREATE_ALWAYS truncates an existing file, and share mode 0 keeps others out while it is
  // written.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw FixtureError("cannot create " + path + ": " + systemError(GetLastError()));
  DWORD done = 0;
  // A short write counts as a failure as well as an API error.
  BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) && done == bytes.size();
  // The error is taken before CloseHandle, which may change the last error.
  DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok) throw FixtureError("cannot write " + path + ": " + systemError(error));
}

std::string readFile(const std::string& path) {
  // Sharing read and write lets it read a file another process still has open for writing, such as
  // a tool's output file.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  // A missing or unopenable file gives the same empty string as an empty file.
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}

// True for folders too, since only attributes are asked for.
bool fileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void writeTextFile(const std::string& path, uint32_t size, uint32_t seed) {
  writeFile(path, generatedText(size, seed));
}

void writeRandomFile(const std::string& path, uint32_t size, uint32_t seed) {
  writeFile(path, generatedRandomBytes(size, seed));
}

// FALSE lets the copy overwrite an existing target.
void copyFile(const std::string& from, const std::string& to) {
  if (!CopyFileA(from.c_str(), to.c_str(), FALSE))
    throw FixtureError("cannot copy " + from + " to " + to + ": " + systemError(GetLastError()));
}

std::vector<std::string> listFolder(const std::string& folder) {
  std::string base = folder;
  if (!base.empty() && base.back() != '\\') base += '\\';
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((base + "*").c_str(), &found);
  // A missing folder gives an empty list rather than an error.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  // lstrcmpiA compares by locale without case, so "b.txt" sorts after "A.TXT".
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) < 0; });
  return names;
}

FileTimes readFileTimes(const std::string& path) {
  // Find data carries the times without opening the file, so the access time stays as it was.
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) throw FixtureError("cannot find " + path + " to read its times");
  // Only the first result's data is needed, so the search is closed at once.
  FindClose(search);
  return FileTimes{found.ftCreationTime, found.ftLastAccessTime, found.ftLastWriteTime};
}

uint64_t ticksOf(const FILETIME& time) {
  // The two halves joined into one count of 100-ns intervals, the high word shifted above the low.
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::string formatTime(const FILETIME& time) {
  SYSTEMTIME st;
  char text[64];
  // FileTimeToSystemTime fails for values above its range, so the raw ticks are shown instead.
  if (!FileTimeToSystemTime(&time, &st)) return std::to_string(ticksOf(time)) + " ticks";
  // The fraction is the ticks modulo 10,000,000, the 100-ns remainder within the second, as seven
  // digits: 123 ticks past a second prints .0000123.
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%07u UTC", st.wYear, st.wMonth, st.wDay, st.wHour,
           st.wMinute, st.wSecond, static_cast<unsigned>(ticksOf(time) % 10000000));
  return text;
}

HeldFile::HeldFile(const std::string& path) {
  // Share mode 0 makes every other open of the file fail with a sharing violation while this
  // handle lives.
  handle_ = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE)
    throw FixtureError("cannot hold " + path + " open: " + systemError(GetLastError()));
}

// The handle is valid here, since the constructor throws otherwise.
HeldFile::~HeldFile() { CloseHandle(handle_); }

// ---- distributions ----

// Little-endian fields of ZIP records, read from bytes known to be long enough.
static uint16_t get16(const std::string& b, size_t at) {
  // Bytes pass through uint8_t so values above 127 are not sign-extended; bytes 0x34 0x12 give
  // 0x1234.
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

static uint32_t get32(const std::string& b, size_t at) {
  // Two 16-bit reads, low half first, since ZIP stores its fields little-endian.
  return get16(b, at) | static_cast<uint32_t>(get16(b, at + 2)) << 16;
}

std::vector<ArchiveMember> readArchiveMembers(const std::string& archivePath) {
  const std::string bytes = readFile(archivePath);
  // Signatures of the end record, central directory records and local headers, with their fixed
  // sizes below.
  constexpr uint32_t END_SIGNATURE = 0x06054b50, CENTRAL_SIGNATURE = 0x02014b50, LOCAL_SIGNATURE = 0x04034b50;
  constexpr size_t END_SIZE = 22, CENTRAL_SIZE = 46, LOCAL_SIZE = 30;
  if (bytes.size() < END_SIZE) throw FixtureError(archivePath + " is too short for a ZIP archive");
  // qndist writes no archive comment: the end record is the last 22 bytes.
  size_t end = bytes.size() - END_SIZE;
  // Only the last 22 bytes are checked, so an archive with a comment throws here.
  if (get32(bytes, end) != END_SIGNATURE) throw FixtureError(archivePath + " does not end with an end record");
  // Entry count at offset 10 of the end record; offset 16 holds where the central directory
  // starts.
  unsigned count = get16(bytes, end + 10);
  size_t at = get32(bytes, end + 16);
  std::vector<ArchiveMember> members;
  for (unsigned i = 0; i < count; ++i) {
    // Each record must lie before the end record and carry its signature, so a wrong count or
    // offset throws instead of reading past the data.
    if (at + CENTRAL_SIZE > end || get32(bytes, at) != CENTRAL_SIGNATURE)
      throw FixtureError(archivePath + ": central record " + std::to_string(i) + " is not where it should be");
    ArchiveMember m;
    m.centralOffset = static_cast<uint32_t>(at);
    m.method = get16(bytes, at + 10);
    m.dosTime = get16(bytes, at + 12);
    m.dosDate = get16(bytes, at + 14);
    m.crc = get32(bytes, at + 16);
    m.compressedSize = get32(bytes, at + 20);
    m.size = get32(bytes, at + 24);
    size_t nameLength = get16(bytes, at + 28), extraLength = get16(bytes, at + 30),
           commentLength = get16(bytes, at + 32);
    m.localHeaderOffset = get32(bytes, at + 42);
    // The name follows the 46 fixed bytes; the extra field and comment follow the name.
    m.name = bytes.substr(at + CENTRAL_SIZE, nameLength);
    size_t local = m.localHeaderOffset;
    if (local + LOCAL_SIZE > bytes.size() || get32(bytes, local) != LOCAL_SIGNATURE)
      throw FixtureError(archivePath + ": no local header for " + m.name);
    // Data starts after the local header's 30 bytes plus its own name and extra lengths (offsets
    // 26 and 28), which can differ from the central record's; a header at 1000 with a 12-byte name
    // and no extra gives 1042.
    m.dataOffset = static_cast<uint32_t>(local + LOCAL_SIZE + get16(bytes, local + 26) + get16(bytes, local + 28));
    members.push_back(m);
    // Steps to the next record: 46 + name + extra + comment, e.g. 46 + 12 + 0 + 0 = 58 bytes on.
    at += CENTRAL_SIZE + nameLength + extraLength + commentLength;
  }
  // Sorted by local header offset, so members follow their order in the archive even if the
  // central directory lists them otherwise.
  std::sort(members.begin(), members.end(),
            [](const ArchiveMember& a, const ArchiveMember& b) { return a.localHeaderOffset < b.localHeaderOffset; });
  return members;
}

std::string baseName(const std::string& storedName) {
  // Character by character in the OEM code page of stored names: the second byte of a double-byte
  // character may have a backslash's code.
  const UINT oem = GetOEMCP();
  size_t base = 0;
  for (size_t at = 0; at < storedName.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(storedName[at]);
    // A lead byte also consumes its trail byte, so a trail byte with a backslash's code never
    // counts as a separator; a lead byte at the very end is taken alone.
    if (IsDBCSLeadByteEx(oem, c) && at + 1 < storedName.size())
      ++at;
    else if (c == '/' || c == '\\')
      base = at + 1;
  }
  // base stays 0 without a separator, giving the whole name; a name ending in a separator gives
  // "".
  return storedName.substr(base);
}

FILETIME memberStamp(const ArchiveMember& member) {
  FILETIME local{}, utc{};
  // DOS times have a two-second resolution, so the stamp is always an even second.
  DosDateTimeToFileTime(member.dosDate, member.dosTime, &local);
  // The conversion uses the current time-zone bias, not the one in force at the stamp's date.
  LocalFileTimeToFileTime(&local, &utc);
  return utc;
}

const ArchiveMember* Distribution::member(const std::string& name) const {
  for (const ArchiveMember& m : members)
    if (lstrcmpiA(baseName(m.name).c_str(), name.c_str()) == 0) return &m;
  return nullptr;
}

std::string Distribution::productFileOf(const ArchiveMember& m) const {
  // qndist stores the main executable as quarno32.ex_; every other member under its own path.
  if (lstrcmpiA(m.name.c_str(), "quarno32.ex_") == 0) return product + "QUARNO32.EXE";
  std::string relative = m.name;
  // Other names map one to one below the product folder: docs/a.txt gives <product>docs\a.txt.
  std::replace(relative.begin(), relative.end(), '/', '\\');
  return product + relative;
}

// Needed after any change to the archive, since members holds names and offsets read before it;
// renameMember calls it.
void Distribution::reread() { members = readArchiveMembers(archive); }

// Copies a folder tree with the files' times.
static void copyTree(const std::string& from, const std::string& to) {
  // The target is made first, with its parents; both paths must end with a backslash, since names
  // are appended directly.
  makeFolders(to);
  for (const std::string& name : listFolder(from)) {
    std::string source = from + name;
    if (GetFileAttributesA(source.c_str()) & FILE_ATTRIBUTE_DIRECTORY)
      copyTree(source + "\\", to + name + "\\");
    else
      copyFile(source, to + name);
  }
}

// Runs a console program with its output in a file; returns its exit code and fills *output.
static DWORD runTool(const std::string& program, const std::string& arguments, const std::string& outputPath,
                     std::string* output) {
  // Inheritable, so the child can write to the same handle as its stdout and stderr.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE log = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) throw FixtureError("cannot create " + outputPath);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = log;
  si.hStdError = log;
  // CreateProcessA needs a writable command line, hence the char vector; the quoted program as
  // first word keeps paths with spaces whole.
  std::string line = "\"" + program + "\" " + arguments;
  std::vector<char> command(line.begin(), line.end());
  command.push_back('\0');
  PROCESS_INFORMATION pi{};
  // Inheriting handles is what passes the output handle to the child.
  BOOL started = CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  DWORD error = GetLastError();
  // The parent's copy is closed at once, so the child is the only writer left.
  CloseHandle(log);
  if (!started) throw FixtureError("cannot start " + line + ": " + systemError(error));
  CloseHandle(pi.hThread);
  // A timeout or a failed wait both lead to termination.
  DWORD waited = WaitForSingleObject(pi.hProcess, PACK_TIMEOUT_MS);
  DWORD code = 0;
  if (waited != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    // Waits briefly for the kill to complete, so the output file is no longer being written when
    // it is read.
    WaitForSingleObject(pi.hProcess, 5000);
    code = 0xFFFFFFFF;
  } else {
    GetExitCodeProcess(pi.hProcess, &code);
  }
  CloseHandle(pi.hProcess);
  *output = readFile(outputPath);
  // *output is filled before this throw, so a caller that catches it still has the partial output.
  if (waited != WAIT_OBJECT_0) throw FixtureError(line + " did not end within " + std::to_string(PACK_TIMEOUT_MS) + " ms");
  return code;
}

Distribution makeDistribution(const std::string& root, const ProductChange& change, const std::string& distName) {
  Distribution dist;
  dist.root = root;
  dist.product = root + "product\\";
  dist.folder = root + distName + "\\";
  dist.setupExe = dist.folder + "SETUP.EXE";
  dist.archive = dist.folder + "setup.qn";
  // A fresh copy, so `change` and the pack touch only this fixture's product.
  copyTree(sampleProduct(), dist.product);
  // An empty ProductChange, the default nullptr, is skipped.
  if (change) change(dist.product);
  // The trailing backslash is cut: before a closing quote it would read as an escaped quote under
  // the usual command-line parsing.
  std::string productArg = dist.product.substr(0, dist.product.size() - 1);
  std::string distArg = dist.folder.substr(0, dist.folder.size() - 1);
  std::string output;
#ifdef _WIN64
  const char* const twin = " --bench-twin";  // the install benchmark's x86-64 build packs its own setup
#else
  const char* const twin = "";
#endif
  // The output file's name carries distName, so several distributions in one root keep separate
  // logs, e.g. qndist-dist.txt.
  DWORD code = runTool(qndistProgram(),
                       "pack \"" + productArg + "\" \"" + setupProgram() + "\" \"" + distArg + "\"" + twin,
                       root + "qndist-" + distName + ".txt", &output);
  if (code != 0) throw FixtureError("qndist pack ended with " + std::to_string(code) + ":\n" + output);
  // Read at once, so every member offset describes the archive as packed.
  dist.members = readArchiveMembers(dist.archive);
  return dist;
}

DWORD runQndist(const std::string& arguments, const std::string& outputPath, std::string* output) {
  return runTool(qndistProgram(), arguments, outputPath, output);
}

Distribution adoptDistribution(const std::string& root, const std::string& packedFolder) {
  Distribution dist;
  dist.root = root;
  dist.product = root + "product\\";
  // Unlike makeDistribution, the distribution folder name is fixed.
  dist.folder = root + "dist\\";
  dist.setupExe = dist.folder + "SETUP.EXE";
  dist.archive = dist.folder + "setup.qn";
  copyTree(sampleProduct(), dist.product);
  copyTree(packedFolder, dist.folder);  // CopyFile keeps the last-write times the setup compares
  dist.members = readArchiveMembers(dist.archive);
  return dist;
}

// ---- faults ----

void shiftLastWriteTime(const std::string& path, int64_t ticks) {
  // FILE_WRITE_ATTRIBUTES suffices for SetFileTime, and the sharing lets readFileTimes look at the
  // file while it is open.
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw FixtureError("cannot open " + path + ": " + systemError(GetLastError()));
  FileTimes times = readFileTimes(path);
  // A negative shift wraps as unsigned, which is the same as subtracting: -10,000,000 moves the
  // time back one second.
  uint64_t moved = ticksOf(times.lastWrite) + static_cast<uint64_t>(ticks);
  FILETIME write{static_cast<DWORD>(moved), static_cast<DWORD>(moved >> 32)};
  // nullptr leaves the creation and access times as they were.
  BOOL ok = SetFileTime(file, nullptr, nullptr, &write);
  CloseHandle(file);
  // The time is read back, so a file system that rounds stamps makes the step fail rather than
  // pass silently.
  if (!ok || ticksOf(readFileTimes(path).lastWrite) != moved) throw FixtureError("cannot restamp " + path);
}

void truncateFile(const std::string& path, uint64_t size) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw FixtureError("cannot open " + path + ": " + systemError(GetLastError()));
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile sets the end at the pointer, so a size past the end grows the file instead.
  BOOL ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  if (!ok) throw FixtureError("cannot truncate " + path);
}

// Overwrites bytes at an offset of an existing file.
static void patchBytes(const std::string& path, uint64_t offset, const std::string& bytes) {
  // OPEN_EXISTING: patching never creates the file; bytes written past its end extend it.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw FixtureError("cannot open " + path + ": " + systemError(GetLastError()));
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD done = 0;
  BOOL ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) && done == bytes.size();
  CloseHandle(file);
  if (!ok) throw FixtureError("cannot patch " + path);
}

void flipByte(const std::string& path, uint64_t offset) {
  std::string bytes = readFile(path);
  // The whole file is read to get the old byte, so the offset is checked against the real size.
  if (offset >= bytes.size()) throw FixtureError("no byte " + std::to_string(offset) + " in " + path);
  // ~ inverts all eight bits, e.g. 0x0F becomes 0xF0, so the byte always differs from before.
  patchBytes(path, offset, std::string(1, static_cast<char>(~bytes[offset])));
}

void renameMember(Distribution& dist, const std::string& from, const std::string& to) {
  const ArchiveMember* m = dist.member(from);
  // An equal length keeps every later offset and length field valid, so only the name bytes
  // change.
  if (!m || m->name.size() != to.size())
    throw FixtureError("cannot rename member " + from + " to " + to + " (missing, or another length)");
  // Names start right after the fixed local (30) and central (46) headers.
  constexpr size_t LOCAL_NAME_AT = 30, CENTRAL_NAME_AT = 46;
  patchBytes(dist.archive, m->localHeaderOffset + LOCAL_NAME_AT, to);
  patchBytes(dist.archive, m->centralOffset + CENTRAL_NAME_AT, to);
  // Refreshes names and offsets; m pointed into the old vector and is not used after this.
  dist.reread();
}

uint32_t crc32Of(const std::string& bytes) {
  // Bit by bit, independent of the engine's table-driven and folded forms.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the reflected
    // polynomial is XORed in without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  // The final inversion matches the all-ones start, as ZIP's CRC-32 requires; an empty text gives
  // 0.
  return ~crc;
}

// ---- what a run leaves ----

// The value of "Key=" in a record of CR LF lines, or "" when the line is missing.
static std::string recordValue(const std::string& record, const std::string& key) {
  size_t at = record.find(key + "=");
  if (at == std::string::npos) return std::string();
  at += key.size() + 1;
  // The value runs to the next CR LF, or to the end on an unterminated last line:
  // "CommandLine=/x\r\n" gives "/x".
  size_t end = record.find("\r\n", at);
  return record.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

HandOverRecord waitForHandOverRecord(const std::string& folder, DWORD timeoutMs) {
  std::string path = folder + HANDOVER_RECORD;
  DWORD start = GetTickCount();
  for (;;) {
    // The stand-in writes its record in one piece with the file open for nobody else.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A successful open only shows that no writer holds the file; the contents are still checked
    // below.
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      std::string record = readFile(path);
      // StubRegistered= is the completion marker, so a record without it keeps the loop waiting.
      if (record.find("StubRegistered=") != std::string::npos)
        return HandOverRecord{recordValue(record, "CommandLine"), recordValue(record, "CurrentFolder"),
                              recordValue(record, "StubRegistered") == "yes"};
    }
    // Unsigned subtraction stays right across GetTickCount's wrap after about 49.7 days.
    if (GetTickCount() - start >= timeoutMs)
      throw FixtureError("no hand-over record " + path + " within " + std::to_string(timeoutMs) + " ms");
    Sleep(RECORD_POLL_MS);
  }
}

bool isWow64() {
  BOOL wow64 = FALSE;
  // A failed query counts as not WOW64.
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

std::string registeredStubServer() {
  char value[MAX_PATH * 2];
  // RegQueryValueA reads the key's default value; size is in bytes, terminator included.
  LONG size = sizeof value;
  std::string key = std::string(CLASS_ID4_KEY) + "\\InProcServer32";
  // A missing key or an empty value gives "".
  if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), value, &size) != ERROR_SUCCESS || size <= 0) return std::string();
  return std::string(value);
}

bool deleteRegistryTree(HKEY root, const std::string& path) {
  HKEY key;
  LONG opened = RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key);
  // A key that is not there counts as deleted.
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) return false;
  char child[256];
  for (;;) {
    DWORD length = sizeof child;
    // Always index 0: each deleted child moves the rest down, so the loop ends when enumeration
    // finds no more subkeys.
    if (RegEnumKeyExA(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // A child that cannot be deleted stops the loop; the final RegDeleteKeyA then fails, since
    // subkeys remain.
    if (!deleteRegistryTree(root, path + "\\" + child)) break;
  }
  // The handle is closed before the key is deleted by name.
  RegCloseKey(key);
  return RegDeleteKeyA(root, path.c_str()) == ERROR_SUCCESS;
}

} // namespace e2e
