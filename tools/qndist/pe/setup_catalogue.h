// The distribution catalogue in SETUP.EXE: read it, fill it in, and digest the files it lists.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue_format.h"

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
