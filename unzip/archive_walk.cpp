// The archive record walk: signatures, local headers, central records, the end record, resync.
#include <cstring>

#include "engine_internal.h"

// Little-endian fields of the records.
static uint16_t get16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

static uint32_t get32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Fields of localHeader (offsets count from the byte after the signature).
uint16_t headerFlags() { return get16(extractState.localHeader + 2); }
uint16_t headerMethod() { return get16(extractState.localHeader + 4); }
uint16_t headerTime() { return get16(extractState.localHeader + 6); }
uint16_t headerDate() { return get16(extractState.localHeader + 8); }
uint32_t headerCrc() { return get32(extractState.localHeader + 10); }
uint32_t headerCompressedSize() { return get32(extractState.localHeader + 14); }
uint32_t headerUncompressedSize() { return get32(extractState.localHeader + 18); }

// For a member whose local header gives no data but announces a data descriptor (an archive
// written to a stream, whose real sizes stand only in the descriptor after the data): answers
// whether what follows the header is the descriptor of an empty member, that is zero CRC and
// sizes with or without the descriptor's signature. Leaves the archive where it was.
bool emptyDescriptorFollows()
{
    uint8_t next[16];
    readArchive(next, sizeof next);
    seekArchive(-static_cast<long>(sizeof next), 1);
    const uint8_t *fields = get32(next) == SIG_DESCRIPTOR ? next + 4 : next;
    return get32(fields) == 0 && get32(fields + 4) == 0 && get32(fields + 8) == 0;
}

static bool isSignature(uint32_t signature)
{
    return signature == SIG_LOCAL || signature == SIG_CENTRAL || signature == SIG_END;
}

// Reads the archive from its position to the end record; returns when that has been read.
// Every error ends the run through abortRun.
void walkArchive()
{
    for (;;) {
        uint8_t bytes[4];
        readArchive(bytes, 4);
        uint32_t signature = get32(bytes);
        if (signature == SIG_LOCAL) {
            processLocalRecord();
        } else if (signature == SIG_CENTRAL) {
            skipCentralRecord();
        } else if (signature == SIG_END) {
            readEndRecord();
            return;
        } else if (!resyncToSignature()) {
            showEngineMessage(1034);
            abortRun(EXTRACT_FAILED);
        }
    }
}

// Whether a stored name ends with a separator character, followed through the name's pieces as
// they are read (OEM code page: the second byte of a double-byte character is no separator).
struct NameEnd {
    bool inCharacter;  // the last byte read began a double-byte character
    bool separator;    // the last character read is a separator
};

static void followNameEnd(NameEnd *end, const char *bytes, unsigned count)
{
    ExtractHost *host = extractState.host;
    for (unsigned i = 0; i < count; i++) {
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (end->inCharacter) {
            end->inCharacter = false;
            end->separator = false;
        } else {
            end->inCharacter = host->isLeadByte(byte, CODE_PAGE_OEM);
            end->separator = byte == '/' || byte == '\\';
        }
    }
}

// Reads length bytes of a stored name into memberName, NUL-terminated. A name that does not fit
// is read past and marked nameTooLong (its first bytes stay only for a message); nameIsFolder
// tells whether the whole name ends with a separator. A short read goes to failRead.
void readStoredName(unsigned length)
{
    ExtractState &s = extractState;
    unsigned kept = length < ENGINE_MAX_PATH ? length : ENGINE_MAX_PATH - 1;
    readArchive(s.memberName, kept);
    s.memberName[kept] = '\0';
    s.nameTooLong = kept < length;
    s.storedPart = 0;
    NameEnd end = {false, false};
    followNameEnd(&end, s.memberName, kept);
    for (unsigned left = length - kept; left > 0;) {
        char scrap[256];
        unsigned piece = left < sizeof scrap ? left : static_cast<unsigned>(sizeof scrap);
        readArchive(scrap, piece);
        followNameEnd(&end, scrap, piece);
        left -= piece;
    }
    s.nameIsFolder = end.separator;
}

// Decides whether the member of the local header just read is extracted, and says so.
static bool memberSelected()
{
    ExtractState &s = extractState;
    if (s.nameIsFolder)
        return false;  // a folder entry; no folder is created
    if (headerUncompressedSize() == 0 && s.request->skipEmptyMembers)
        return false;
    if (s.nameTooLong) {
        // Never cut into another name: refused wherever it would be used.
        if (!s.testOnly && !matchesFilter())
            return false;
        refuseMember();
    }
    if (s.testOnly)
        return true;  // decoded and checked under its stored name
    if (!matchesFilter())
        return false;
    return composeOutputPath() != 0;
}

// Handles one local header (its signature already read): extracts or skips the member and
// leaves the archive just after its data (and its data descriptor, when bit 3 is set).
void processLocalRecord()
{
    ExtractState &s = extractState;
    readArchive(s.localHeader, LOCAL_HEADER_SIZE);
    if (headerCompressedSize() == ZIP64_SIZE_MARK || headerUncompressedSize() == ZIP64_SIZE_MARK) {
        // The sizes stand in a zip64 extra field, which this engine does not read: refused here
        // rather than read as a 4 GiB member that the archive cannot hold.
        showEngineMessage(1034);
        abortRun(EXTRACT_FAILED);
    }
    s.hasDescriptor = (headerFlags() & 8) != 0;
    s.encrypted = (headerFlags() & 1) != 0;
    s.dataLeft = headerCompressedSize();
    readStoredName(get16(s.localHeader + 22));
    skipArchive(get16(s.localHeader + 24));

    if (memberSelected()) {
        if (s.encrypted) {
            if (s.dataLeft < ENCRYPTION_HEADER_SIZE) {
                // No room for the encryption header: a damaged record.
                showEngineMessage(1034);
                abortRun(EXTRACT_FAILED);
            }
            if (!verifyPassword()) {
                showEngineError(passwordInForce() ? "INCORRECT PASSWORD" : "NO PASSWORD");
                abortRun(EXTRACT_FAILED);
            }
        }
        extractMember();
    } else {
        skipArchive(headerCompressedSize());
    }
    if (s.hasDescriptor)
        skipArchive(16);
}

// Reads past one central directory record (its signature already read).
void skipCentralRecord()
{
    uint8_t fixed[42];
    readArchive(fixed, sizeof fixed);
    readStoredName(get16(fixed + 24));
    skipArchive(get16(fixed + 26));
    skipArchive(get16(fixed + 28));
}

// Reads the end record (its signature already read) and skips its comment.
void readEndRecord()
{
    uint8_t fixed[18];
    readArchive(fixed, sizeof fixed);
    skipArchive(get16(fixed + 16));
}

// Searches for the next known signature, one byte further each time; the 4 unrecognised bytes
// began at P and the archive is at P + 4. After a member with a data descriptor the search
// starts where the 16 skipped bytes began. Returns non-zero with the archive on the signature's
// first byte, zero when the end of the file (or a failed seek) came first.
int resyncToSignature()
{
    ExtractState &s = extractState;
    if (s.hasDescriptor && seekArchive(-17, 1) < 0)
        return 0;
    for (;;) {
        if (seekArchive(-3, 1) < 0)
            return 0;
        uint8_t bytes[4];
        if (s.host->readFile(s.archiveFile, bytes, 4) != 4)
            return 0;
        if (isSignature(get32(bytes)))
            return seekArchive(-4, 1) >= 0;
    }
}
