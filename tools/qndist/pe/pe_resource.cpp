// Where a named resource of a PE file lies in the file, read from its resource directory: pack
// fills the catalogue's room in place and verify reads it, with no resource editor.
#include <cctype>
#include <cstring>

#include "pe_image.h"

// Offsets in the PE headers and the resource directory (PE/COFF specification).
enum : uint32_t {
    PE_NEW_HEADER_FIELD = 0x3c,      // e_lfanew
    COFF_SECTION_COUNT = 6,          // from "PE\0\0"
    COFF_OPTIONAL_SIZE = 20,
    OPTIONAL_HEADER = 24,
    PE32_DIRECTORY_COUNT = 92,       // NumberOfRvaAndSizes; PE32+ 16 bytes later
    PE32_DIRECTORIES = 96,
    RESOURCE_DIRECTORY_INDEX = 2,
    SECTION_HEADER_SIZE = 40,
    SECTION_VIRTUAL_ADDRESS = 12,
    SECTION_RAW_SIZE = 16,
    SECTION_RAW_POINTER = 20,
    RESOURCE_TABLE_HEADER = 16,      // characteristics, time, version, named count, id count
    RESOURCE_NAMED_COUNT = 12,
    RESOURCE_ID_COUNT = 14,
    RESOURCE_ENTRY_SIZE = 8,         // name or id, offset of the data or of a subdirectory
    RESOURCE_DATA_ENTRY_SIZE = 16,   // data RVA, size, code page, reserved
};
constexpr uint32_t RESOURCE_HIGH_BIT = 0x80000000u;
constexpr uint16_t MAGIC_PE32 = 0x10b, MAGIC_PE32_PLUS = 0x20b;

// Little-endian reads inside the file's bytes; false when they would reach past its end.
static bool read16(const std::string &bytes, uint64_t at, uint16_t *value)
{
    if (at + 2 > bytes.size())
        return false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) + at;
    *value = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return true;
}

static bool read32(const std::string &bytes, uint64_t at, uint32_t *value)
{
    if (at + 4 > bytes.size())
        return false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) + at;
    *value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
             (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return true;
}

// The sections' mapping from addresses in memory (RVA) to offsets in the file.
struct SectionTable {
    uint64_t at = 0;      // file offset of the first section header
    uint16_t count = 0;
};

// The file offset of `size` bytes at `rva`, when they lie wholly in one section's file data.
static bool fileOffsetOf(const std::string &bytes, const SectionTable &sections, uint32_t rva, uint32_t size,
                         uint64_t *offset)
{
    for (uint16_t i = 0; i < sections.count; i++) {
        uint64_t header = sections.at + static_cast<uint64_t>(i) * SECTION_HEADER_SIZE;
        uint32_t address, rawSize, rawPointer;
        if (!read32(bytes, header + SECTION_VIRTUAL_ADDRESS, &address) ||
            !read32(bytes, header + SECTION_RAW_SIZE, &rawSize) ||
            !read32(bytes, header + SECTION_RAW_POINTER, &rawPointer))
            return false;
        if (rva < address || static_cast<uint64_t>(rva) + size > static_cast<uint64_t>(address) + rawSize)
            continue;
        *offset = static_cast<uint64_t>(rawPointer) + (rva - address);
        return *offset + size <= bytes.size();
    }
    return false;
}

// The resource directory: its file offset and size; offsets inside it count from its start.
struct ResourceTree {
    uint64_t at = 0;
    uint32_t size = 0;
};

// True when the directory string at `offset` (a count and UTF-16 units) spells `name`, ASCII case
// ignored (resource names are kept in capitals, and the lookup ignores case as Windows does).
static bool nameMatches(const std::string &bytes, const ResourceTree &tree, uint32_t offset, const char *name)
{
    uint16_t length;
    if (offset >= tree.size || !read16(bytes, tree.at + offset, &length) || length != std::strlen(name) ||
        offset + 2u + 2u * length > tree.size)
        return false;
    for (uint16_t i = 0; i < length; i++) {
        uint16_t unit = 0;
        read16(bytes, tree.at + offset + 2 + 2u * i, &unit);
        unsigned char wanted = static_cast<unsigned char>(name[i]);
        if (unit > 0x7f || std::toupper(unit) != std::toupper(wanted))
            return false;
    }
    return true;
}

// Finds in the table at `table` the entry named `name`, or with a null name the first entry of
// any kind. Fills *value with its offset word. Returns 1 found, 0 absent, -1 damaged.
static int findEntry(const std::string &bytes, const ResourceTree &tree, uint32_t table, const char *name,
                     uint32_t *value)
{
    uint16_t named, numbered;
    if (static_cast<uint64_t>(table) + RESOURCE_TABLE_HEADER > tree.size ||
        !read16(bytes, tree.at + table + RESOURCE_NAMED_COUNT, &named) ||
        !read16(bytes, tree.at + table + RESOURCE_ID_COUNT, &numbered))
        return -1;
    uint32_t entries = static_cast<uint32_t>(named) + numbered;
    if (static_cast<uint64_t>(table) + RESOURCE_TABLE_HEADER + static_cast<uint64_t>(entries) * RESOURCE_ENTRY_SIZE >
        tree.size)
        return -1;
    for (uint32_t i = 0; i < (name ? named : entries); i++) {
        uint64_t entry = tree.at + table + RESOURCE_TABLE_HEADER + static_cast<uint64_t>(i) * RESOURCE_ENTRY_SIZE;
        uint32_t nameField = 0;
        read32(bytes, entry, &nameField);
        if (name && (!(nameField & RESOURCE_HIGH_BIT) ||
                     !nameMatches(bytes, tree, nameField & ~RESOURCE_HIGH_BIT, name)))
            continue;
        read32(bytes, entry + 4, value);
        return 1;
    }
    return 0;
}

ResourceLookup findNamedResource(const std::string &bytes, const char *type, const char *name, uint64_t *offset,
                                 uint32_t *size)
{
    uint32_t peOffset;
    uint16_t sectionCount, optionalSize, magic;
    if (bytes.size() < 64 || bytes.compare(0, 2, "MZ") != 0 || !read32(bytes, PE_NEW_HEADER_FIELD, &peOffset) ||
        peOffset > bytes.size() || bytes.compare(peOffset, 4, std::string("PE\0\0", 4)) != 0 ||
        !read16(bytes, peOffset + COFF_SECTION_COUNT, &sectionCount) ||
        !read16(bytes, peOffset + COFF_OPTIONAL_SIZE, &optionalSize) ||
        !read16(bytes, peOffset + OPTIONAL_HEADER, &magic) || (magic != MAGIC_PE32 && magic != MAGIC_PE32_PLUS))
        return RESOURCE_NOT_A_PROGRAM;
    uint64_t optional = static_cast<uint64_t>(peOffset) + OPTIONAL_HEADER;
    uint64_t wider = magic == MAGIC_PE32_PLUS ? 16 : 0;
    uint32_t directoryCount, treeRva = 0, treeSize = 0;
    if (!read32(bytes, optional + PE32_DIRECTORY_COUNT + wider, &directoryCount))
        return RESOURCE_NOT_A_PROGRAM;
    uint64_t directory = optional + PE32_DIRECTORIES + wider + 8u * RESOURCE_DIRECTORY_INDEX;
    if (directoryCount <= RESOURCE_DIRECTORY_INDEX || !read32(bytes, directory, &treeRva) ||
        !read32(bytes, directory + 4, &treeSize) || treeSize == 0)
        return RESOURCE_ABSENT;
    SectionTable sections;
    sections.at = optional + optionalSize;
    sections.count = sectionCount;
    ResourceTree tree;
    tree.size = treeSize;
    if (!fileOffsetOf(bytes, sections, treeRva, treeSize, &tree.at))
        return RESOURCE_DAMAGED;

    // Three levels: type, name, language (the first language there is).
    uint32_t value = 0, table = 0;
    const char *levels[] = {type, name, nullptr};
    for (const char *level : levels) {
        int found = findEntry(bytes, tree, table, level, &value);
        if (found <= 0)
            return found == 0 ? RESOURCE_ABSENT : RESOURCE_DAMAGED;
        bool subdirectory = (value & RESOURCE_HIGH_BIT) != 0;
        if (subdirectory != (level != nullptr))
            return RESOURCE_DAMAGED;
        table = value & ~RESOURCE_HIGH_BIT;
    }
    uint32_t dataRva, dataSize;
    if (static_cast<uint64_t>(table) + RESOURCE_DATA_ENTRY_SIZE > tree.size ||
        !read32(bytes, tree.at + table, &dataRva) || !read32(bytes, tree.at + table + 4, &dataSize) ||
        !fileOffsetOf(bytes, sections, dataRva, dataSize, offset))
        return RESOURCE_DAMAGED;
    *size = dataSize;
    return RESOURCE_FOUND;
}
