// The catalogue of a distribution inside its SETUP.EXE: for each file beside the setup (setup.qn
// and the loose files) its name, size and SHA-256 digest. The build reserves it as a resource of
// fixed size, all zero bytes (empty); "qndist pack --sign" fills it in place before it signs, so
// that the signature covers it.
//
// Layout, numbers little-endian:
//   header, 16 bytes:  magic "QNCATLG1" (8), entry count (4), zero (4)
//   CATALOGUE_CAPACITY entries of 64 bytes, the first `count` in use, the rest zero:
//                      name (16, NUL-padded), size (8), SHA-256 digest (32), zero (8)
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sha256.h"

enum {
    CATALOGUE_HEADER_BYTES = 16,
    CATALOGUE_ENTRY_BYTES = 64,
    CATALOGUE_NAME_BYTES = 16,  // a name of at most 15 characters and its terminator
    CATALOGUE_CAPACITY = 16,    // entries the reservation has room for
    CATALOGUE_BYTES = CATALOGUE_HEADER_BYTES + CATALOGUE_CAPACITY * CATALOGUE_ENTRY_BYTES,
};
static_assert(CATALOGUE_BYTES == 1040, "resources/catalogue_reserved.rc reserves 260 zero longs");

// The resource that holds the catalogue (resources/catalogue_reserved.rc): type and name.
#define CATALOGUE_RESOURCE_TYPE "QNCATALOG"
#define CATALOGUE_RESOURCE_NAME "QN_CAT"

// One file of the distribution.
struct CatalogueEntry {
    char name[CATALOGUE_NAME_BYTES];      // file name in the distribution folder, NUL-terminated
    uint64_t size;                        // its size in bytes
    uint8_t digest[SHA256_DIGEST_BYTES];  // SHA-256 of its bytes
};

// A catalogue as read or to be written.
struct Catalogue {
    unsigned count;                               // entries in use; 0 for an empty catalogue
    CatalogueEntry entries[CATALOGUE_CAPACITY];
};

enum CatalogueState {
    CATALOGUE_EMPTY,      // all zero bytes: as the build reserved it
    CATALOGUE_FILLED,     // a catalogue of 1..CATALOGUE_CAPACITY files, every field sound
    CATALOGUE_MALFORMED,  // another size, another magic, a bad name, a count out of range...
};

// Reads the `size` bytes of a catalogue resource into *catalogue (count 0 unless filled).
CatalogueState readCatalogue(const uint8_t* bytes, size_t size, Catalogue* catalogue);

// Writes a catalogue of 1..CATALOGUE_CAPACITY files with sound names (isCatalogueName, no two
// alike when case is ignored) as CATALOGUE_BYTES bytes. Returns false, writing nothing, otherwise.
bool writeCatalogue(const Catalogue* catalogue, uint8_t bytes[CATALOGUE_BYTES]);

// True for a name the catalogue may hold: 1 to 15 printable ASCII characters naming a file in
// the distribution folder itself (no separator, drive colon, wildcard, quote or angle bracket;
// not "." or "..").
bool isCatalogueName(const char* name);

// True when the two names are the same when ASCII case is ignored (as the file system compares).
bool sameCatalogueName(const char* first, const char* second);

// True when one of the catalogue's entries names the file `name` (ASCII case ignored).
bool catalogueLists(const Catalogue* catalogue, const char* name);
