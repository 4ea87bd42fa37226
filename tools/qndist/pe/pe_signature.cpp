// Where a PE file keeps its Authenticode signature, and the bytes its signed digest covers.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pe_image.h"
#include "platform.h"
#include "setup_catalogue.h"

// Offsets in the PE headers (PE/COFF specification).
enum : uint32_t {
    PE_DOS_NEW_HEADER_FIELD = 0x3c,  // e_lfanew: file offset of "PE\0\0"
    PE_COFF_HEADER_SIZE = 20,        // after the 4-byte signature
    PE_CHECKSUM_FIELD = 64,          // CheckSum, from the start of the optional header
    PE32_DIRECTORY_COUNT_FIELD = 92, // NumberOfRvaAndSizes in PE32 (PE32+: 108)
    PE_SECURITY_DIRECTORY = 4,       // index of the certificate table's directory entry
    PE_DIRECTORY_ENTRY_SIZE = 8,     // VirtualAddress (here a file offset) and Size
    WIN_CERT_HEADER_SIZE = 8,        // dwLength, wRevision, wCertificateType
    WIN_CERT_REVISION_2_0 = 0x0200,
    WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002,
    WIN_CERT_ALIGNMENT = 8,          // certificates start on 8-byte boundaries
};
constexpr uint16_t PE32_MAGIC = 0x10b, PE32_PLUS_MAGIC = 0x20b;
constexpr uint32_t PE32_PLUS_WIDER_FIELDS = 16;  // PE32+'s directories start 16 bytes later
// The COFF header's fields and values that make a 32-bit Windows GUI program.
enum : uint32_t {
    COFF_MACHINE_FIELD = 0,           // from the start of the COFF header
    COFF_SECTION_COUNT_FIELD = 2,
    COFF_OPTIONAL_SIZE_FIELD = 16,    // SizeOfOptionalHeader
    COFF_CHARACTERISTICS_FIELD = 18,
    SECTION_HEADER_SIZE = 40,
    SECTION_RAW_SIZE_FIELD = 16,      // SizeOfRawData, from the start of a section header
    SECTION_RAW_POINTER_FIELD = 20,   // PointerToRawData
    SECTION_COUNT_LIMIT = 96,         // the most sections the Windows loader takes
    PE_SUBSYSTEM_FIELD = 68,          // Subsystem, from the start of the optional header
    IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002,
    IMAGE_FILE_DLL = 0x2000,
    IMAGE_FILE_MACHINE_I386 = 0x14c,
    IMAGE_FILE_MACHINE_AMD64 = 0x8664,
    IMAGE_SUBSYSTEM_WINDOWS_GUI = 2,
    IMAGE_SUBSYSTEM_WINDOWS_CUI = 3,
};

// Largest certificate table read into memory; a signature with its chain is a few KiB.
constexpr uint32_t SIGNATURE_TABLE_LIMIT = 1u << 20;

static uint16_t little16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

static uint32_t little32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Reads exactly size bytes at offset; false when the file is shorter or unreadable.
static bool readAt(FILE *file, uint64_t offset, void *into, size_t size)
{
    if (offset > 0x7fffffffu || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0)
        return false;
    return std::fread(into, 1, size, file) == size;
}

// Copies size bytes at offset of an image; false when the image is shorter.
static bool bytesAt(const std::string &image, uint64_t offset, void *into, size_t size)
{
    if (offset > image.size() || size > image.size() - offset)
        return false;
    std::memcpy(into, image.data() + offset, size);
    return true;
}

// Where the image's certificate table begins, or the image's size when it has none. Section data
// must end before it: bytes that are both code and part of the table are covered by no signature.
static uint64_t certificateTableStart(const std::string &image, uint32_t optionalHeader, bool pe32Plus)
{
    const uint64_t countField = optionalHeader + PE32_DIRECTORY_COUNT_FIELD + (pe32Plus ? PE32_PLUS_WIDER_FIELDS : 0);
    const uint64_t securityEntry = countField + 4 + PE_SECURITY_DIRECTORY * PE_DIRECTORY_ENTRY_SIZE;
    unsigned char count[4], entry[PE_DIRECTORY_ENTRY_SIZE];
    if (!bytesAt(image, countField, count, sizeof count) || little32(count) <= PE_SECURITY_DIRECTORY ||
        !bytesAt(image, securityEntry, entry, sizeof entry) ||
        little32(entry + 4) == 0)
        return image.size();
    return std::min<uint64_t>(little32(entry), image.size());
}

// The section table and every section's data lie within the image and before its certificate
// table: a program cut short by a broken copy or download has the whole of its headers and still
// cannot run. Fills *problem.
static bool sectionsWithinImage(const std::string &image, uint32_t sectionTable, uint16_t sectionCount,
                                uint64_t tableStart, std::string *problem)
{
    if (sectionCount == 0 || sectionCount > SECTION_COUNT_LIMIT) {
        *problem = "it has " + std::to_string(sectionCount) + " sections";
        return false;
    }
    if (static_cast<uint64_t>(sectionTable) + uint64_t{sectionCount} * SECTION_HEADER_SIZE > image.size()) {
        *problem = "it is cut short: its section table lies beyond the end of the file";
        return false;
    }
    for (uint16_t i = 0; i < sectionCount; i++) {
        unsigned char section[SECTION_HEADER_SIZE];
        if (!bytesAt(image, sectionTable + uint64_t{i} * SECTION_HEADER_SIZE, section, sizeof section)) {
            *problem = "its section table cannot be read";
            return false;
        }
        uint64_t rawSize = little32(section + SECTION_RAW_SIZE_FIELD);
        uint64_t rawStart = little32(section + SECTION_RAW_POINTER_FIELD);
        if (rawSize && rawStart + rawSize > image.size()) {
            *problem = "it is cut short: section " + std::to_string(i + 1) + " ends beyond the end of the file";
            return false;
        }
        if (rawSize && rawStart + rawSize > tableStart) {
            *problem = "section " + std::to_string(i + 1) + " reaches into its certificate table";
            return false;
        }
    }
    return true;
}

bool isWindowsGuiImage(const std::string &image, std::string *problem, bool benchTwin)
{
    unsigned char bytes[4];
    unsigned char header[4 + PE_COFF_HEADER_SIZE + PE_SUBSYSTEM_FIELD + 2];  // up to the subsystem
    if (!bytesAt(image, 0, bytes, 2) || std::memcmp(bytes, "MZ", 2) != 0 ||
        !bytesAt(image, PE_DOS_NEW_HEADER_FIELD, bytes, 4)) {
        *problem = "it has no MZ header";
        return false;
    }
    if (!bytesAt(image, little32(bytes), header, sizeof header) || std::memcmp(header, "PE\0\0", 4) != 0) {
        *problem = "it has no PE header";
        return false;
    }
    const unsigned char *coff = header + 4, *optional = coff + PE_COFF_HEADER_SIZE;
    uint16_t machine = little16(coff + COFF_MACHINE_FIELD);
    uint16_t characteristics = little16(coff + COFF_CHARACTERISTICS_FIELD);
    uint16_t subsystem = little16(optional + PE_SUBSYSTEM_FIELD);
    uint16_t optionalSize = little16(coff + COFF_OPTIONAL_SIZE_FIELD);
    uint32_t optionalStart = little32(bytes) + 4 + PE_COFF_HEADER_SIZE;
    uint32_t sectionTable = optionalStart + optionalSize;
    const uint16_t magic = little16(optional);
    const uint16_t wantedMachine = benchTwin ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
    const uint16_t wantedMagic = benchTwin ? PE32_PLUS_MAGIC : PE32_MAGIC;
    char text[80];
    if (machine != wantedMachine) {
        std::snprintf(text, sizeof text, "it is made for another processor (machine 0x%04x)", machine);
        *problem = text;
    } else if (magic != wantedMagic) {
        // The right processor in a header of the other word size: no loader takes it.
        std::snprintf(text, sizeof text, "its optional header is %s, not %s",
                      magic == PE32_MAGIC        ? "PE32"
                      : magic == PE32_PLUS_MAGIC ? "PE32+"
                                                 : "of unknown kind",
                      benchTwin ? "PE32+" : "PE32");
        *problem = text;
    } else if (!(characteristics & IMAGE_FILE_EXECUTABLE_IMAGE) || (characteristics & IMAGE_FILE_DLL))
        *problem = "it is a library, not a program";
    else if (optionalSize < PE_SUBSYSTEM_FIELD + 2)
        *problem = "its optional header is too small (" + std::to_string(optionalSize) + " bytes)";
    else if (subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI)
        *problem = "it is a console program";
    else if (subsystem != IMAGE_SUBSYSTEM_WINDOWS_GUI)
        *problem = "it is made for subsystem " + std::to_string(subsystem);
    else
        return sectionsWithinImage(image, sectionTable, little16(coff + COFF_SECTION_COUNT_FIELD),
                                   certificateTableStart(image, optionalStart, benchTwin), problem);
    return false;
}

const char *wantedSetupKind(bool benchTwin)
{
    return benchTwin ? "an x86-64 Windows GUI program" : "a 32-bit Windows GUI program";
}

bool isWindowsGuiProgram(const std::string &path, std::string *problem, bool benchTwin)
{
    std::string image, error;
    if (!readWholeFile(path, SETUP_PROGRAM_LIMIT, &image, &error)) {
        *problem = error;
        return false;
    }
    return isWindowsGuiImage(image, problem, benchTwin);
}

bool isAllowedUnsignedAttribute(const char *oid)
{
    static const char *const allowed[] = {
        "1.2.840.113549.1.9.6",   // counter-signature: a time stamp
        "1.3.6.1.4.1.311.3.3.1",  // RFC 3161 time stamp
        "1.3.6.1.4.1.311.2.4.1",  // nested signature
    };
    for (const char *name : allowed)
        if (std::strcmp(oid, name) == 0)
            return true;
    return false;
}

// Reads the layout of a PE file's signature. Returns true with *layout filled (signedFile clear
// when the file carries no certificate table); false with the reason in *problem when the file is
// no PE file (signedFile clear) or its certificate table lies outside the file (signedFile set).
bool readSignatureLayout(const std::string &path, SignatureLayout *layout, std::string *problem)
{
    *layout = SignatureLayout();
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *problem = "cannot open " + path + ": " + lastSystemError();
        return false;
    }
    bool ok = false;
    unsigned char bytes[PE_DIRECTORY_ENTRY_SIZE];
    unsigned char header[4 + PE_COFF_HEADER_SIZE + 2];  // signature, COFF header, optional header magic
    FileFacts facts;
    do {
        if (!readFileFacts(path, &facts) || facts.size > 0x7fffffffu) {
            *problem = "is not a file this tool reads (2 GiB at most)";
            break;
        }
        layout->fileSize = facts.size;
        if (!readAt(file, 0, bytes, 2) || std::memcmp(bytes, "MZ", 2) != 0 ||
            !readAt(file, PE_DOS_NEW_HEADER_FIELD, bytes, 4)) {
            *problem = "is not a Windows program (no MZ header)";
            break;
        }
        uint32_t peOffset = little32(bytes);
        if (!readAt(file, peOffset, header, sizeof header) || std::memcmp(header, "PE\0\0", 4) != 0) {
            *problem = "is not a Windows program (no PE header)";
            break;
        }
        uint32_t optional = peOffset + 4 + PE_COFF_HEADER_SIZE;
        uint16_t magic = little16(header + 4 + PE_COFF_HEADER_SIZE);
        if (magic != PE32_MAGIC && magic != PE32_PLUS_MAGIC) {
            *problem = "has an optional header of unknown kind";
            break;
        }
        uint32_t countField =
            optional + PE32_DIRECTORY_COUNT_FIELD + (magic == PE32_PLUS_MAGIC ? PE32_PLUS_WIDER_FIELDS : 0);
        if (!readAt(file, countField, bytes, 4) || little32(bytes) <= PE_SECURITY_DIRECTORY) {
            *problem = "has no certificate table entry in its headers";
            break;
        }
        layout->checksumOffset = optional + PE_CHECKSUM_FIELD;
        layout->securityEntryOffset = countField + 4 + PE_SECURITY_DIRECTORY * PE_DIRECTORY_ENTRY_SIZE;
        if (!readAt(file, layout->securityEntryOffset, bytes, PE_DIRECTORY_ENTRY_SIZE)) {
            *problem = "is cut short in its headers";
            break;
        }
        layout->tableOffset = little32(bytes);
        layout->tableSize = little32(bytes + 4);
        if (layout->tableSize == 0) {
            layout->tableOffset = static_cast<uint32_t>(facts.size);
            ok = true;
            break;
        }
        layout->signedFile = true;
        // The signed digest covers everything before the table, so the table must end the file;
        // the caller judges bytes after it (trailingBytes).
        uint64_t end = static_cast<uint64_t>(layout->tableOffset) + layout->tableSize;
        if (layout->tableOffset < layout->securityEntryOffset + PE_DIRECTORY_ENTRY_SIZE || end > facts.size) {
            *problem = "has a certificate table outside the file";
            break;
        }
        if (layout->tableOffset % WIN_CERT_ALIGNMENT != 0) {
            *problem = "has a certificate table at an offset that is no multiple of 8";
            break;
        }
        layout->trailingBytes = facts.size - end;
        ok = true;
    } while (false);
    std::fclose(file);
    return ok;
}

// Reads the PKCS#7 signed data of the table's certificate (with the padding its length may
// include). Returns false with the reason in *problem when the table holds no such certificate
// or more than it and its padding.
bool readSignatureBlob(const std::string &path, const SignatureLayout &layout, std::string *blob,
                       std::string *problem)
{
    if (layout.tableSize < WIN_CERT_HEADER_SIZE || layout.tableSize > SIGNATURE_TABLE_LIMIT) {
        *problem = "its certificate table has an impossible size (" + std::to_string(layout.tableSize) + " bytes)";
        return false;
    }
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *problem = "cannot open " + path + ": " + lastSystemError();
        return false;
    }
    std::string table(layout.tableSize, '\0');
    bool read = readAt(file, layout.tableOffset, &table[0], table.size());
    std::fclose(file);
    if (!read) {
        *problem = "cannot read its certificate table";
        return false;
    }
    const unsigned char *header = reinterpret_cast<const unsigned char *>(table.data());
    uint32_t length = little32(header);
    if (length <= WIN_CERT_HEADER_SIZE || length > layout.tableSize) {
        *problem = "its first certificate has an impossible length";
        return false;
    }
    // The table holds this one certificate and its padding to 8 bytes: anything more would be
    // bytes that no signature covers.
    if (layout.tableSize != ((length + WIN_CERT_ALIGNMENT - 1) & ~(WIN_CERT_ALIGNMENT - 1))) {
        *problem = "its certificate table holds " + std::to_string(layout.tableSize) + " bytes, its certificate " +
                   std::to_string(length);
        return false;
    }
    // The padding after the certificate is covered by no signature: zeros only.
    if (table.find_first_not_of('\0', length) != std::string::npos) {
        *problem = "the padding after its signed data holds bytes other than zero";
        return false;
    }
    if (little16(header + 4) != WIN_CERT_REVISION_2_0 || little16(header + 6) != WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
        *problem = "its first certificate is not Authenticode signed data";
        return false;
    }
    blob->assign(table, WIN_CERT_HEADER_SIZE, length - WIN_CERT_HEADER_SIZE);
    return true;
}

// Feeds the bytes that the Authenticode digest covers to consume, in order: the whole file up to
// the certificate table except the checksum field and the table's directory entry, which
// signing changes. Returns false when the file cannot be read.
bool forEachSignedRange(const std::string &path, const SignatureLayout &layout,
                        void (*consume)(void *context, const unsigned char *bytes, size_t size), void *context)
{
    struct Range {
        uint64_t from, to;
    };
    const Range ranges[] = {
        {0, layout.checksumOffset},
        {layout.checksumOffset + 4u, layout.securityEntryOffset},
        {layout.securityEntryOffset + 8u, layout.tableOffset},
    };
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    static unsigned char buffer[65536];
    bool ok = true;
    for (const Range &range : ranges) {
        if (range.to < range.from || std::fseek(file, static_cast<long>(range.from), SEEK_SET) != 0) {
            ok = false;
            break;
        }
        for (uint64_t left = range.to - range.from; left > 0 && ok;) {
            size_t want = left < sizeof buffer ? static_cast<size_t>(left) : sizeof buffer;
            if (std::fread(buffer, 1, want, file) != want)
                ok = false;
            else
                consume(context, buffer, want);
            left -= want;
        }
        if (!ok)
            break;
    }
    std::fclose(file);
    return ok;
}

bool loadSignatureBlob(const std::string &path, SignatureLayout *layout, SignatureReport *report,
                       std::string *blob)
{
    std::string problem;
    if (!readSignatureLayout(path, layout, &problem)) {
        report->state = layout->signedFile ? SIGNATURE_DAMAGED : SIGNATURE_NONE;
        report->detail = problem;
        return false;
    }
    if (!layout->signedFile)
        return false;
    report->state = SIGNATURE_DAMAGED;
    return readSignatureBlob(path, *layout, blob, &report->detail);
}

long derEnter(const unsigned char **at, const unsigned char *end, unsigned char expectedTag)
{
    const unsigned char *p = *at;
    if (end - p < 2 || p[0] != expectedTag)
        return -1;
    p++;
    size_t length = *p++;
    if (length & 0x80) {
        int count = static_cast<int>(length & 0x7f);
        if (count == 0 || count > 4 || end - p < count)
            return -1;
        length = 0;
        for (int i = 0; i < count; i++)
            length = (length << 8) | *p++;
    }
    if (length > static_cast<size_t>(end - p))
        return -1;
    *at = p;
    return static_cast<long>(length);
}

bool readIndirectData(const unsigned char *data, size_t size, IndirectData *indirect)
{
    const unsigned char *at = data;
    const unsigned char *end = data + size;
    long length = derEnter(&at, end, DER_SEQUENCE);
    if (length < 0)
        return false;
    indirect->content = at;
    indirect->contentSize = static_cast<size_t>(length);
    end = at + length;
    if ((length = derEnter(&at, end, DER_SEQUENCE)) < 0)  // SpcAttributeTypeAndOptionalValue
        return false;
    at += length;
    if (derEnter(&at, end, DER_SEQUENCE) < 0)  // DigestInfo
        return false;
    if ((length = derEnter(&at, end, DER_SEQUENCE)) < 0)  // AlgorithmIdentifier
        return false;
    indirect->algorithm = at;
    indirect->algorithmSize = static_cast<size_t>(length);
    at += length;
    if ((length = derEnter(&at, end, DER_OCTET_STRING)) < 0)
        return false;
    indirect->digest.assign(reinterpret_cast<const char *>(at), static_cast<size_t>(length));
    return true;
}
