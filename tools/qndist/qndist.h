// Shared declarations of qndist, the release tool: commands, exit codes, platform helpers.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "catalogue_format.h"
#include "extract.h"
#include "progress_line.h"

// Exit codes of every command.
enum : int {
    QND_EXIT_OK = 0,         // the command did all it was asked
    QND_EXIT_FAILED = 2,     // a usage error, a refusal or a failure; the reason was printed
    QND_EXIT_CANCELLED = 99  // the user pressed Ctrl-C during an engine run
};

// Names that a distribution carries and that the setup looks for.
constexpr const char *QND_ARCHIVE_NAME = "setup.qn";       // the setup archive in the folder
constexpr const char *QND_SETUP_NAME = "SETUP.EXE";        // the setup program
constexpr const char *QND_MAIN_PROGRAM = "QUARNO32.EXE";   // the product's main executable
constexpr const char *QND_MAIN_MEMBER = "quarno32.ex_";    // ... as stored in the archive
constexpr int QND_LOOSE_COUNT = 7;
extern const char *const QND_LOOSE_FILES[QND_LOOSE_COUNT];  // the seven loose files, in order

// Most compressing threads pack takes.
constexpr unsigned QND_MAX_THREADS = 256;

// Longest stored name the engine accepts: its name buffer holds MAX_PATH bytes with the NUL.
constexpr unsigned QND_MAX_STORED_NAME = 259;

// What the command line asked for.
struct QndistOptions {
    std::string command;      // "test", "extract", "pack", "verify" or "help"
    std::vector<std::string> operands;
    bool keepPaths = false;   // extract: keep the folder part of stored names
    bool hasPassword = false; // test/extract: --password given
    std::string password;
    bool encrypt = false;     // pack: encrypt members with the build's default password
    std::string signPfx;      // pack: PKCS#12 file to sign SETUP.EXE with ("" for no signing)
    std::string signPasswordFile;  // pack: file whose first line is the PKCS#12 password
    std::string timestampUrl; // pack: time-stamp server passed to the signer ("" for none)
    bool requireSignature = false;  // verify: an unsigned SETUP.EXE is a problem
    unsigned threads = 0;     // pack: compressing threads (0: one per processor)
    bool quiet = false;       // no progress line
};

// Parses argv; on a usage error prints it and returns false.
bool parseCommandLine(int argc, char **argv, QndistOptions *options);
// Prints the short help to standard output.
void printUsage();

// The commands; each returns an exit code.
int testArchive(const QndistOptions &options);
int extractArchive(const QndistOptions &options);
int packDistribution(const QndistOptions &options);
int verifyDistribution(const QndistOptions &options);

// Member names: returns null when the setup can write a member under this stored name,
// otherwise the reason it cannot.
const char *checkStoredName(const std::string &storedName);
// The part after the last '/' or '\\' (the name the setup writes).
std::string baseNameOf(const std::string &storedName);
// Upper-case copy for comparisons that ignore case, as the Windows file system does.
std::string foldCase(const std::string &text);

// ---- platform helpers (platform_posix.cpp / platform_win32.cpp) ----

// A last-write time in 100-ns units since 1601-01-01 UTC: the unit Windows stores and compares.
using FileTicks = int64_t;

struct FileFacts {
    bool exists = false;
    bool isFolder = false;
    uint64_t size = 0;
    FileTicks lastWrite = 0;
    bool readOnly = false;  // Windows' read-only attribute: a move cannot replace the file
};

// Fills facts for a path; false (with exists clear) when there is nothing there.
bool readFileFacts(const std::string &path, FileFacts *facts);
// Sets the last-write (and last-access) time exactly; false on failure.
bool setLastWriteTicks(const std::string &path, FileTicks ticks);
// Converts a file time to a DOS date and time in local time (2-second steps, 1980..2107 clamped).
void ticksToDosTime(FileTicks ticks, uint16_t *dosDate, uint16_t *dosTime);
// Creates one folder; true when it exists afterwards.
bool makeFolder(const std::string &path);
// Removes a folder if it is empty; true when it is gone.
bool removeEmptyFolder(const std::string &path);
// Makes a new, empty folder whose name is prefix and a few characters more; fills *made. False
// when it cannot.
bool makeFreshFolder(const std::string &prefix, std::string *made);
// Renames a file or folder within one file system, replacing a file of the new name; false on
// failure.
bool moveReplacing(const std::string &from, const std::string &to);
// True when both paths name one existing file (the same file, not two equal ones).
bool sameFile(const std::string &first, const std::string &second);
// Lists the regular files below a folder as relative paths with '/' (sorted); false on error,
// also for a symbolic link or another reparse point, which pack never follows.
bool listProductFiles(const std::string &folder, std::vector<std::string> *files, std::string *error);
// Opens a file of the product folder for reading ("rb"), refusing a link put in its place since
// the listing; null with the reason otherwise.
FILE *openProductFile(const std::string &path, std::string *error);
// Every entry of a folder, files and folders, by name (sorted); none when it cannot be read.
std::vector<std::string> folderEntries(const std::string &folder);
// Finds a name in a folder without regard to case; returns the name as it is on disk, or "".
// Sets *ambiguous when more than one entry matches.
std::string findInFolder(const std::string &folder, const char *name, bool *ambiguous);
// Every entry of a folder whose name matches without regard to case, as named on disk.
std::vector<std::string> namesIgnoringCase(const std::string &folder, const char *name);
// Joins a folder and a relative name with the platform's separator.
std::string joinPath(const std::string &folder, const std::string &name);
// True when standard error is a terminal (the progress line is drawn only then).
bool stderrIsTerminal();
// Columns of the terminal or console on standard error; 0 when not known.
unsigned stderrColumns();
// Routes Ctrl-C to the engine host's cancel flag for the next engine run.
void watchForCancel(volatile std::sig_atomic_t *cancelFlag);
// Notes SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-C, Ctrl-Break, a closed console on Windows)
// from now on instead of ending at once, so that pack can take back what it wrote; passes them on
// to the process given to passInterruptionTo while it runs.
void watchForInterruption();
// Says that pack has taken back or finished its files: on Windows a closed console waits for
// this (a few seconds at most) before the system ends the process.
void interruptionHandled();
// True once an interruption was noted.
bool interruptionRequested();
// The child process that an interruption is passed on to; 0 for none.
void passInterruptionTo(long processId);
// The process's last system error as text.
std::string lastSystemError();

// ---- Authenticode signatures of SETUP.EXE ----

// Where a PE file keeps its signature (pe_signature.cpp, portable).
struct SignatureLayout {
    bool signedFile = false;          // the headers name a certificate table
    uint64_t fileSize = 0;
    uint32_t checksumOffset = 0;      // PE checksum field: left out of the signed digest
    uint32_t securityEntryOffset = 0; // the certificate table's directory entry: left out too
    uint32_t tableOffset = 0;         // the certificate table (the file's size when unsigned)
    uint32_t tableSize = 0;
    uint64_t trailingBytes = 0;       // bytes after the table: covered by no signature
};

// The most bytes a setup program is read with: SETUP.EXE is read whole, and holds about 130 KB.
constexpr uint64_t SETUP_PROGRAM_LIMIT = 64u << 20;

// True when the bytes are a 32-bit Windows GUI program (an i386 PE32 image, no library, its
// sections within the file and before any certificate table); otherwise false with what it is
// instead in *problem ("it is a console program").
bool isWindowsGuiImage(const std::string &image, std::string *problem);
// The same check of a file, read whole.
bool isWindowsGuiProgram(const std::string &path, std::string *problem);
// True for the unsigned attributes of a signer that a signature may carry: time stamps and nested
// signatures. Any other would be bytes nobody signed.
bool isAllowedUnsignedAttribute(const char *oid);

// Reads a PE file's signature layout; false with the reason when it is no PE file (signedFile
// clear) or its certificate table lies outside the file (signedFile set).
bool readSignatureLayout(const std::string &path, SignatureLayout *layout, std::string *problem);
// Reads the PKCS#7 signed data of the table's only certificate, with up to 7 bytes of padding
// after it; false with the reason (also when the table holds more than that certificate).
bool readSignatureBlob(const std::string &path, const SignatureLayout &layout, std::string *blob,
                       std::string *problem);
// Feeds the bytes the Authenticode digest covers to consume, in file order; false on a read error.
bool forEachSignedRange(const std::string &path, const SignatureLayout &layout,
                        void (*consume)(void *context, const unsigned char *bytes, size_t size), void *context);

// ---- DER, as Authenticode's signed data uses it (definite lengths only) ----
enum : unsigned char { DER_SEQUENCE = 0x30, DER_OCTET_STRING = 0x04 };
// Signers pad the signed data to 8 bytes with zeros; more, or other bytes, are signed by nobody.
constexpr size_t SIGNATURE_PADDING_LIMIT = 7;

// One DER element with the expected tag at *at: moves *at past its header and returns its content
// length, or -1 when the tag differs or the element does not fit before end.
long derEnter(const unsigned char **at, const unsigned char *end, unsigned char expectedTag);

// What SpcIndirectDataContent carries: the content octets that the signer's messageDigest covers
// (the content without its outer header), the digest's AlgorithmIdentifier content (the object
// identifier's DER first) and the signed digest itself. Pointers into the data read.
struct IndirectData {
    const unsigned char *content = nullptr;
    size_t contentSize = 0;
    const unsigned char *algorithm = nullptr;
    size_t algorithmSize = 0;
    std::string digest;
};
// Reads SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
// messageDigest DigestInfo ::= SEQUENCE { AlgorithmIdentifier, OCTET STRING } }; false when the
// data is not that.
bool readIndirectData(const unsigned char *data, size_t size, IndirectData *indirect);

// What verify learns about SETUP.EXE's signature.
enum SignatureState {
    SIGNATURE_NONE,       // no signature
    SIGNATURE_INTACT,     // the signed digest matches the file and the signer's signature holds
    SIGNATURE_CHANGED,    // the file was changed after signing: its digest is not the signed one
    SIGNATURE_DAMAGED     // a signature is there but cannot be read or does not hold
};
struct SignatureReport {
    SignatureState state = SIGNATURE_NONE;
    std::string digestName;  // the signed digest's algorithm, e.g. "SHA256"
    std::string subject;     // the signer certificate's subject
    std::string detail;      // why it is changed, damaged or no Windows program
};

// Checks the signature of a PE file (signing_openssl.cpp / signing_win32.cpp).
SignatureReport checkSignature(const std::string &path);
// The first steps of every check: reads the signature layout and the signed data of a PE file.
// Returns true with report->state SIGNATURE_DAMAGED until the caller's check settles it; false
// when the report is already final (no signature, no PE file, or a table that cannot be read).
bool loadSignatureBlob(const std::string &path, SignatureLayout *layout, SignatureReport *report,
                       std::string *blob);

// What pack needs to sign, all checked before anything is written.
struct SigningPlan {
    std::string pfxPath;
    std::string password;      // the password file's first line; wiped by forgetSigningPlan
    std::string timestampUrl;
    std::string signerProgram; // the full path of osslsigncode
    std::string subject;       // the signing certificate's subject
};

// Reads the password, finds the signer program and checks that the PKCS#12 file opens with the
// password and holds a key with a code-signing certificate. Prints the refusal and returns
// false otherwise.
bool prepareSigning(const QndistOptions &options, SigningPlan *plan);
// Writes a signed copy of from to to (SHA-256 Authenticode, description "Quarno Setup"). Prints
// the failure and leaves no file at to when it fails.
bool signProgram(const SigningPlan &plan, const std::string &from, const std::string &to);
// Wipes the password.
void forgetSigningPlan(SigningPlan *plan);

// ---- the distribution catalogue in SETUP.EXE (pe_resource.cpp, setup_catalogue.cpp, portable) ----

enum ResourceLookup {
    RESOURCE_FOUND,          // *offset and *size tell where its data lies in the file
    RESOURCE_ABSENT,         // the program has no such resource
    RESOURCE_DAMAGED,        // its resource directory points outside itself or the file
    RESOURCE_NOT_A_PROGRAM,  // no PE headers
};
// Finds the data of the resource of type `type` and name `name` (both by name, case ignored; the
// first language) in the bytes of a PE file.
ResourceLookup findNamedResource(const std::string &bytes, const char *type, const char *name, uint64_t *offset,
                                 uint32_t *size);

// What a SETUP.EXE holds of a catalogue.
struct SetupCatalogue {
    bool reserved = false;                   // it has the catalogue's room (built with it)
    uint64_t fileOffset = 0;                 // where the room lies in the file
    CatalogueState state = CATALOGUE_EMPTY;  // what the room holds (EMPTY when there is none)
    Catalogue catalogue = Catalogue();       // the catalogue when FILLED
};
// Reads the catalogue of a program's bytes (bytes that are no Windows program have no room for
// one); false with the reason when its resource directory is damaged.
bool readSetupCatalogueOf(const std::string &image, SetupCatalogue *found, std::string *problem);
// The same of the program at path; false with the reason also when it cannot be read.
bool readSetupCatalogue(const std::string &path, SetupCatalogue *found, std::string *problem);
// Writes `catalogue` into the room that readSetupCatalogueOf found in the same bytes; false with
// the reason.
bool fillSetupCatalogue(std::string *image, const SetupCatalogue &room, const Catalogue &catalogue,
                        std::string *problem);
// True when both catalogues list the same files, in the same order, with the same sizes and digests.
bool sameCatalogue(const Catalogue &first, const Catalogue &second);
// Reads a whole file of at most limit bytes; false with the reason.
bool readWholeFile(const std::string &path, uint64_t limit, std::string *bytes, std::string *problem);
// The SHA-256 digest and size of a file; false with the reason.
bool digestFile(const std::string &path, uint8_t digest[SHA256_DIGEST_BYTES], uint64_t *size, std::string *problem);
// Bytes (a digest) in hexadecimal, for messages.
std::string hexOf(const unsigned char *bytes, size_t size);

// ---- engine runs (engine_run_native.cpp / engine_run_win32.cpp) ----

// How an engine run reports: members to standard output, a progress line to a terminal.
struct EngineRunView {
    bool listMembers = true;              // print one line per member
    const char *verb = "testing";         // word before each member name
    uint64_t archiveSize = 0;             // for the progress line's total
    std::vector<std::string> *members = nullptr;  // receives each member's base name, if set
    bool makeFolders = false;             // create the folders of kept stored paths below the output
};

// Progress line and member lines of one engine run (run_report.cpp); the hosts feed it.
struct RunReport {
    const EngineRunView *view = nullptr;
    ProgressLine line;          // drawn on a terminal only
    unsigned lastTicks = 0;     // last progress value (16 bits, wraps)
    uint64_t ticks = 0;         // progress in 10240-byte units, unwrapped
    unsigned members = 0;       // members reported so far
};

void beginRunReport(RunReport *report, const EngineRunView *view);
void reportMemberStarted(RunReport *report, const char *name);
void reportTicks(RunReport *report, unsigned ticks);
// Removes the progress line; returns the number of members reported.
unsigned endRunReport(RunReport *report);
// The exit code of an engine run: runExtraction's answer and the request's result.
int exitCodeOfRun(int ran, int32_t result);

// Runs the engine on a request through this platform's console host; returns 0, 2 or 99.
int runEngine(ExtractRequest *request, const EngineRunView &view);
