// The engine's state record and the routines its files share (tests use them directly too).
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract.h"

// --- Sizes ------------------------------------------------------------------------------------
constexpr unsigned ENGINE_MAX_PATH = 260;         // memberName, createdPath, archiveName
// messageText holds the longest engine text around the longest path a message names: 1033 has 57
// characters besides its path, and a refused name is shown as its folder and its stored name,
// each up to ENGINE_MAX_PATH - 1 bytes (refuseName).
constexpr unsigned ENGINE_MESSAGE_SIZE = 2 * ENGINE_MAX_PATH + 64;
constexpr unsigned CHUNK_SIZE = 0x7000;           // largest read of member data, size of a write block
constexpr unsigned IO_BUFFER_SIZE = CHUNK_SIZE + 20;  // inputBuffer and outputBuffer
constexpr unsigned WINDOW_SIZE = 32768;           // the DEFLATE window
// slideWindow as allocated: the window and 8 spare bytes after it, which the decoder's word copies
// may read and write (a short copy from 8 bytes before the window's end reads all 8; the bytes a
// copy writes past its end, and puts back, reach the 5th). inflate.cpp asserts what it needs.
constexpr unsigned WINDOW_ALLOC = WINDOW_SIZE + 8;
constexpr unsigned LOCAL_HEADER_SIZE = 26;        // fixed part of a local header after the signature
constexpr unsigned ENCRYPTION_HEADER_SIZE = 12;   // traditional encryption header
constexpr unsigned PROGRESS_UNIT = 10240;         // bytes per progress tick

constexpr uint32_t SIG_LOCAL = 0x04034b50;        // local file header
constexpr uint32_t SIG_CENTRAL = 0x02014b50;      // central directory file header
constexpr uint32_t SIG_END = 0x06054b50;          // end of central directory record
constexpr uint32_t SIG_DESCRIPTOR = 0x08074b50;   // data descriptor (its signature is optional)
constexpr uint32_t ZIP64_SIZE_MARK = 0xFFFFFFFF;  // a local size that stands in a zip64 field

// The decoder's bit buffer is one machine word of the build (32 bits in the i686 program);
// QN_INFLATE_WORD_BITS forces 32 for a benchmark of that word on a 64-bit host.
#ifndef QN_INFLATE_WORD_BITS
#define QN_INFLATE_WORD_BITS (__SIZEOF_POINTER__ * 8)
#endif
#if QN_INFLATE_WORD_BITS == 64
typedef uint64_t BitWord;
#else
typedef uint32_t BitWord;
#endif

// One slot of a decoding table. A table of 2^j slots is one block of 2^j + 1 slots whose hidden
// slot 0 links (subTable) to the next block of the same chain; callers see the table at slot 1.
struct CodeEntry {
    uint8_t kind;      // 0..13 length/distance with that many extra bits, 15 end of block,
                       // 16 literal, 17..32 link to a sub-table of kind-16 bits, 99 invalid
    uint8_t codeBits;  // input bits this slot consumes at its own level
    union {
        uint16_t value;        // symbol, base length or base distance
        CodeEntry *subTable;   // link slots (and the hidden slot 0)
    };
};
constexpr uint8_t KIND_END = 15;
constexpr uint8_t KIND_LITERAL = 16;
constexpr uint8_t KIND_INVALID = 99;

// Results of the decoder and its parts.
enum : int {
    INFLATE_OK = 0,        // success
    INFLATE_INVALID = 1,   // invalid data (includes consumed filler and a symbol of an empty code)
    INFLATE_OVERFULL = 2,  // an over-subscribed code, or block type 3
    INFLATE_NO_MEMORY = 3  // the heap refused a table
};

// The engine's own state; one per process, meaningful only during a run.
struct ExtractState {
    // Run
    ExtractRequest *request;        // the request of the current run
    ExtractHost *host;              // the platform binding (bindExtractHost)
    int busy;                       // set while a run is in progress
    int testOnly;                   // no outputFolder: decode and check only
    char archiveName[ENGINE_MAX_PATH];  // archivePath, plus ".ZIP" when it has no full stop
    char messageText[ENGINE_MESSAGE_SIZE];  // the message being shown (bounded, see its size)
    void *unwindPoint[5];           // the entry point's context, for the compiler's own longjmp
    int unwindResult;               // the result abortRun carries back to the entry point

    // Files (HOST_NO_FILE while closed)
    HostFile archiveFile;           // the open archive
    HostFile outputFile;            // the member file being written

    // Buffers (none while not allocated)
    uint8_t *inputBuffer;           // one chunk of member data
    uint8_t *outputBuffer;          // output pending for the member file
    uint8_t *slideWindow;           // the 32 KiB window, zero-filled once per run

    // Input cursor
    const uint8_t *inputPos;        // next byte to deliver
    uint32_t inputLeft;             // bytes of the chunk not yet delivered
    uint32_t dataLeft;              // member data bytes not yet read from the archive

    // Output cursor
    uint8_t *outputPos;             // next free byte of outputBuffer
    uint32_t outputCount;           // bytes pending (never more than CHUNK_SIZE)
    uint32_t crc;                   // running CRC-32 register of the member

    // Member
    uint8_t localHeader[LOCAL_HEADER_SIZE];  // fixed part of the last local header read
    int hasDescriptor;              // bit 3 of that header: a data descriptor follows the data
    int encrypted;                  // bit 0 of that header
    char memberName[ENGINE_MAX_PATH];   // stored name, then the composed output path
    int nameTooLong;                // the stored name did not fit memberName (never cut into a name)
    int nameIsFolder;               // the stored name's last character is a separator
    unsigned storedPart;            // where the stored part of memberName starts (OEM code page;
                                    // before it, the output folder in the ANSI code page)
    char createdPath[ENGINE_MAX_PATH];  // path under which the member file was created

    // Progress
    uint64_t bytesRead;             // member data bytes read in this run
    uint64_t lastReported;          // bytesRead at the last MSG_PROGRESS

    // Decryption
    char *currentPassword;          // the request's password (our copy), or none
    uint32_t keys[3];               // the three keys of the traditional encryption

    // Decoder (reset per member)
    unsigned windowPos;             // next write position in slideWindow
    BitWord bitBuffer;              // bits read but not consumed; the next bit is bit 0
    unsigned bitCount;              // valid bits in bitBuffer
    unsigned fillerBits;            // of those, bits added after the member's data ended
    uint16_t inputByte;             // the cell nextByte writes
    CodeEntry *heldTables[3];       // tables of the block being decoded, released by the clean-up
    void (*windowObserver)(unsigned count);  // tests: sees every flushWindow count; none in use
};

extern ExtractState extractState;
// The built-in password for encrypted members (the build setting; an empty one means none).
extern const char *defaultPassword;

// --- Request and error model --------------------------------------------------------------------
// Runs body(context) as the place every engine error unwinds to: returns 0 when body returned,
// else the result that abortRun was given (EXTRACT_FAILED or EXTRACT_CANCELLED). One at a time.
int runUnwinding(void (*body)(void *context), void *context);
[[noreturn]] void abortRun(int result);
[[noreturn]] void failRead();
void showEngineError(const char *text);
// Formats message id with its arguments into messageText (bounded) and shows it.
void showEngineMessage(int id, ...);
void processArchive();
void openArchive();
// Reads exactly count bytes of the archive or ends the run through failRead.
void readArchive(void *buffer, unsigned count);
// Seeks in the archive; returns the new position or -1 (the result is the caller's to check).
long seekArchive(long offset, int origin);
// Skips count bytes forward (unchecked); nothing for 0.
void skipArchive(uint32_t count);
// Allocates through the host; none when refused.
void *engineAllocate(size_t size);
void engineRelease(void *block);

// --- Record walk -------------------------------------------------------------------------------
void walkArchive();
void processLocalRecord();
void skipCentralRecord();
void readEndRecord();
int resyncToSignature();
void readStoredName(unsigned length);

// Fields of localHeader.
uint16_t headerFlags();
uint16_t headerMethod();
uint16_t headerTime();
uint16_t headerDate();
uint32_t headerCrc();
uint32_t headerCompressedSize();
uint32_t headerUncompressedSize();
bool emptyDescriptorFollows();

// --- Member output -----------------------------------------------------------------------------
// The character after the one at text (a double-byte character of page counts as one); text
// itself at its terminator.
const char *nextChar(const char *text, CodePage page);
char *nextChar(char *text, CodePage page);
int matchesFilter();
int composeOutputPath();
// The part of a stored name (OEM code page) after its last separator at the second or a later
// character; the whole text when there is none.
const char *baseName(const char *text);
void createOutputFile();
void extractMember();
void showStatus();
void reportProgress(int force, uint32_t count);
int pumpMessages(int memberStart);
uint32_t refillInput();
void flushWindow(unsigned count);
void flushOutput();
void checkWrite(long written);
void setMemberFileTime();
// True when one path component (given with its length) names a file inside its folder:
// not empty, not "." or "..", no ':' or control character, not a DOS device name, not empty
// once trailing dots and blanks are stripped.
bool isSafeComponent(const char *name, size_t length);
// Refuse a member with 1030, naming folder + part (with backslashes, cut to fit the message).
[[noreturn]] void refuseName(const char *folder, const char *part);
// Refuse the current member with 1030 (a stored name too long to hold).
[[noreturn]] void refuseMember();

// nextByte: the decoder's one source of input. Stores the next byte of member data in the cell
// and returns 8; returns 0 (cell untouched) once the member's data is used up. May end the run
// (short read, cancel) inside refillInput.
inline int nextByte(uint16_t *cell)
{
    ExtractState &s = extractState;
    if (s.inputLeft == 0 && refillInput() == 0)
        return 0;
    *cell = *s.inputPos++;
    s.inputLeft--;
    return 8;
}

// --- CRC-32 ------------------------------------------------------------------------------------
// The CRC-32 of the ZIP format over count bytes, continuing from register crc (no inversions).
uint32_t crc32Update(uint32_t crc, const uint8_t *bytes, size_t count);
// The same value by the portable table loop alone (what crc32Update runs on processors without
// carry-less multiplication); exposed so that tests and benchmarks reach it on any processor.
uint32_t crc32Portable(uint32_t crc, const uint8_t *bytes, size_t count);
// Whether crc32Update folds long runs here (decided once per process); for tests.
bool crc32FoldingChosen();
// One byte of the standard table-driven step (the decryption's key update uses it).
uint32_t crc32Byte(uint32_t crc, uint8_t byte);

// --- Decryption --------------------------------------------------------------------------------
void initKeys(const char *password);
void updateKeys(uint8_t plain);
uint8_t decryptByte();
int checkEncryptionHeader(const uint8_t *header);
int verifyPassword();
// The password in force: the request's copy, else the built-in default; none when neither.
const char *passwordInForce();
// Decrypts count bytes in place (each byte XOR decryptByte, then updateKeys with the plain byte).
void decryptBuffer(uint8_t *bytes, size_t count);

// --- Inflate -----------------------------------------------------------------------------------
int inflateMember();
int decodeBlock(int *finalBlock);
int copyStoredBlock();
int decodeFixedBlock();
int decodeDynamicBlock();
int decodeSymbols(const CodeEntry *litTable, const CodeEntry *distTable, unsigned litBits,
                  unsigned distBits);
// True when the decoder runs its BMI2 build (x86-64 with a 64-bit word, on a processor that has
// BMI2). Tests: choice 0 holds the decoder to its portable build, 1 to the BMI2 build (only where
// the processor has BMI2); -1 leaves the choice.
bool inflateBmi2Chosen(int choice = -1);
int buildCodeTable(const unsigned *lengths, unsigned count, unsigned simpleCount,
                   const uint16_t *baseTable, const uint8_t *extraTable, CodeEntry **table,
                   unsigned *lookupBits);
void freeCodeTable(CodeEntry *table);
