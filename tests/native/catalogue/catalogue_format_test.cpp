// The catalogue's bytes: what pack writes, the setup reads back; the room as the build reserves
// it reads as empty; anything else that is not exactly a sound catalogue reads as malformed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "catalogue_format.h"

namespace {

// A catalogue as pack makes it: setup.qn and the seven loose files, sizes and digests made up.
Catalogue distributionCatalogue()
{
    const char* const names[] = {"setup.qn",     "README.TXT",  "QUARNO.TXT", "LICENSE.TXT",
                                 "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT",  "VENDOR.TXT"};
    Catalogue catalogue = {};
    for (const char* name : names) {
        CatalogueEntry& entry = catalogue.entries[catalogue.count];
        std::strcpy(entry.name, name);
        entry.size = 0x100000000ull * catalogue.count + 1000 + catalogue.count;  // high words used too
        for (int i = 0; i < SHA256_DIGEST_BYTES; ++i)
            entry.digest[i] = static_cast<uint8_t>(catalogue.count * 32 + i);
        catalogue.count++;
    }
    return catalogue;
}

// A catalogue that fills the room: the distribution's files and as many more.
Catalogue fullCatalogue()
{
    Catalogue catalogue = distributionCatalogue();
    while (catalogue.count < CATALOGUE_CAPACITY) {
        catalogue.entries[catalogue.count] = catalogue.entries[catalogue.count - 8];
        std::snprintf(catalogue.entries[catalogue.count].name, CATALOGUE_NAME_BYTES, "EXTRA%u.TXT",
                      catalogue.count);
        catalogue.count++;
    }
    return catalogue;
}

// Writes the full catalogue, then another count over it (little-endian).
void writeFullWithCount(uint8_t* bytes, uint32_t count)
{
    Catalogue full = fullCatalogue();
    ASSERT_TRUE(writeCatalogue(&full, bytes));
    for (int i = 0; i < 4; ++i)
        bytes[8 + i] = static_cast<uint8_t>(count >> (8 * i));
}

TEST(CatalogueFormat, WrittenCatalogueReadsBackAlike)
{
    Catalogue written = distributionCatalogue();
    uint8_t bytes[CATALOGUE_BYTES];
    ASSERT_TRUE(writeCatalogue(&written, bytes));
    Catalogue read;
    ASSERT_EQ(readCatalogue(bytes, sizeof bytes, &read), CATALOGUE_FILLED);
    ASSERT_EQ(read.count, written.count);
    for (unsigned i = 0; i < read.count; ++i) {
        EXPECT_STREQ(read.entries[i].name, written.entries[i].name);
        EXPECT_EQ(read.entries[i].size, written.entries[i].size);
        EXPECT_EQ(0, std::memcmp(read.entries[i].digest, written.entries[i].digest, SHA256_DIGEST_BYTES));
    }
    // The layout the setup and older or newer tools agree on: magic, count, little-endian size.
    EXPECT_EQ(0, std::memcmp(bytes, "QNCATLG1\x08\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(0, std::memcmp(bytes + 16, "setup.qn\0\0\0\0\0\0\0\0\xe8\x03\0\0\0\0\0\0", 24));
}

TEST(CatalogueFormat, ReservedRoomReadsAsEmpty)
{
    uint8_t bytes[CATALOGUE_BYTES] = {};
    Catalogue read;
    EXPECT_EQ(readCatalogue(bytes, sizeof bytes, &read), CATALOGUE_EMPTY);
    EXPECT_EQ(read.count, 0u);
}

// Each change to a sound catalogue that no writer makes: the reader refuses it whole.
TEST(CatalogueFormat, EverythingElseIsMalformed)
{
    const Catalogue sound = distributionCatalogue();
    struct Damage {
        const char* label;
        std::function<void(uint8_t* bytes)> change;
        size_t size;
    };
    const size_t entry1 = CATALOGUE_HEADER_BYTES + CATALOGUE_ENTRY_BYTES;  // README.TXT
    const Damage damages[] = {
        {"another magic", [](uint8_t* b) { b[7] = '2'; }, CATALOGUE_BYTES},
        {"count 0", [](uint8_t* b) { b[8] = 0; }, CATALOGUE_BYTES},
        {"count beyond the room", [](uint8_t* b) { b[8] = CATALOGUE_CAPACITY + 1; }, CATALOGUE_BYTES},
        {"count past the entries in use", [](uint8_t* b) { b[8] = 9; }, CATALOGUE_BYTES},
        // Every entry of the room sound: only the count itself can refuse these.
        {"count one above a full room", [](uint8_t* b) { writeFullWithCount(b, CATALOGUE_CAPACITY + 1); },
         CATALOGUE_BYTES},
        {"count 0xFFFFFFFF over a full room", [](uint8_t* b) { writeFullWithCount(b, 0xFFFFFFFFu); },
         CATALOGUE_BYTES},
        {"header's zero word set", [](uint8_t* b) { b[12] = 1; }, CATALOGUE_BYTES},
        {"a name without its terminator", [=](uint8_t* b) { std::memset(b + entry1, 'A', 16); }, CATALOGUE_BYTES},
        {"a name with a folder", [=](uint8_t* b) { std::memcpy(b + entry1, "..\\WIN.INI", 10); }, CATALOGUE_BYTES},
        {"a name with a drive", [=](uint8_t* b) { b[entry1 + 1] = ':'; }, CATALOGUE_BYTES},
        {"the name ..", [=](uint8_t* b) { std::memcpy(b + entry1, "..\0\0\0\0\0\0\0\0\0", 11); }, CATALOGUE_BYTES},
        {"an empty name", [=](uint8_t* b) { b[entry1] = 0; }, CATALOGUE_BYTES},
        {"bytes after a name's terminator", [=](uint8_t* b) { b[entry1 + 14] = 'X'; }, CATALOGUE_BYTES},
        {"two names alike but for case", [=](uint8_t* b) { std::memcpy(b + entry1, "Setup.QN\0\0\0", 11); },
         CATALOGUE_BYTES},
        {"an entry's zero tail set", [=](uint8_t* b) { b[entry1 + 60] = 1; }, CATALOGUE_BYTES},
        {"an unused entry not zero", [](uint8_t* b) { b[CATALOGUE_BYTES - 1] = 1; }, CATALOGUE_BYTES},
        {"one byte short", [](uint8_t*) {}, CATALOGUE_BYTES - 1},
    };
    uint8_t full[CATALOGUE_BYTES];
    writeFullWithCount(full, CATALOGUE_CAPACITY);
    Catalogue fullRead;
    ASSERT_EQ(readCatalogue(full, sizeof full, &fullRead), CATALOGUE_FILLED);  // with its own count
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.label);
        uint8_t bytes[CATALOGUE_BYTES];
        ASSERT_TRUE(writeCatalogue(&sound, bytes));
        damage.change(bytes);
        Catalogue read;
        EXPECT_EQ(readCatalogue(bytes, damage.size, &read), CATALOGUE_MALFORMED);
        EXPECT_EQ(read.count, 0u);
    }
}

// What the reader would refuse, the writer does not write.
TEST(CatalogueFormat, WriterRefusesWhatTheReaderWould)
{
    uint8_t bytes[CATALOGUE_BYTES];
    Catalogue none = {};
    EXPECT_FALSE(writeCatalogue(&none, bytes));
    const char* const badNames[] = {"", "a/b", "c:x", "x?", "..", "A NAME WITH 16CH"};
    for (const char* name : badNames) {
        Catalogue catalogue = distributionCatalogue();
        std::memset(catalogue.entries[3].name, 0, CATALOGUE_NAME_BYTES);
        std::memcpy(catalogue.entries[3].name, name, std::strlen(name));
        EXPECT_FALSE(writeCatalogue(&catalogue, bytes)) << "\"" << name << "\"";
    }
    Catalogue twice = distributionCatalogue();
    std::strcpy(twice.entries[5].name, "readme.txt");
    EXPECT_FALSE(writeCatalogue(&twice, bytes));
}

}  // namespace
