// The catalogue in a SETUP.EXE file: read it, fill it in place, and digest the files it lists.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pe_image.h"
#include "setup_catalogue.h"

// Reads in 64 KiB chunks and stops at the first chunk that would take the total past limit, so a
// file of exactly limit bytes is accepted and one of limit + 1 is refused.
bool readWholeFile(const std::string &path, uint64_t limit, std::string *bytes, std::string *problem)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *problem = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes->clear();
    char buffer[65536];
    size_t got;
    bool tooLarge = false;
    while (!tooLarge && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        tooLarge = bytes->size() + got > limit;
        if (!tooLarge)
            bytes->append(buffer, got);
    }
    // fread returning 0 ends the loop both at end of file and on an error; ferror tells the two
    // apart and must be asked before fclose.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        *problem = "cannot read " + path;
    else if (tooLarge)
        *problem = path + " is larger than " + std::to_string(limit) + " bytes, more than a setup program holds";
    // On any failure the caller gets no partial bytes.
    if (failed || tooLarge)
        bytes->clear();
    return !failed && !tooLarge;
}

bool readSetupCatalogueOf(const std::string &image, SetupCatalogue *found, std::string *problem)
{
    *found = SetupCatalogue();
    uint32_t size = 0;
    switch (findNamedResource(image, CATALOGUE_RESOURCE_TYPE, CATALOGUE_RESOURCE_NAME, &found->fileOffset, &size)) {
    case RESOURCE_DAMAGED:
        *problem = "has a damaged resource directory";
        return false;
    case RESOURCE_NOT_A_PROGRAM:  // no room, as in a program built before catalogues; the
    case RESOURCE_ABSENT:         // signature check says what it is
        return true;
    case RESOURCE_FOUND:
        break;
    }
    found->reserved = true;
    // The room is read in place at fileOffset within image; what it holds goes into state, not
    // into the return value, which only reports a damaged directory.
    found->state = readCatalogue(reinterpret_cast<const uint8_t *>(image.data()) + found->fileOffset, size,
                                 &found->catalogue);
    return true;
}

bool readSetupCatalogue(const std::string &path, SetupCatalogue *found, std::string *problem)
{
    *found = SetupCatalogue();
    std::string image;
    // The catalogue is looked for only once the whole file was read; otherwise *problem is the
    // reading error.
    return readWholeFile(path, SETUP_PROGRAM_LIMIT, &image, problem) && readSetupCatalogueOf(image, found, problem);
}

bool fillSetupCatalogue(std::string *image, const SetupCatalogue &room, const Catalogue &catalogue,
                        std::string *problem)
{
    uint8_t bytes[CATALOGUE_BYTES];
    // The size test subtracts only after checking fileOffset against the size, so it cannot wrap
    // around.
    if (!room.reserved || room.fileOffset > image->size() || image->size() - room.fileOffset < sizeof bytes ||
        !writeCatalogue(&catalogue, bytes)) {
        *problem = "no catalogue of this kind fits the setup program";
        return false;
    }
    // Exactly CATALOGUE_BYTES are replaced by as many, so the image keeps its length and every
    // offset found in it stays valid.
    image->replace(static_cast<size_t>(room.fileOffset), sizeof bytes, reinterpret_cast<const char *>(bytes),
                   sizeof bytes);
    return true;
}

bool sameCatalogue(const Catalogue &first, const Catalogue &second)
{
    uint8_t a[CATALOGUE_BYTES], b[CATALOGUE_BYTES];
    // Compares the written forms; a catalogue that cannot be written makes the result false even
    // for two equal catalogues.
    return writeCatalogue(&first, a) && writeCatalogue(&second, b) && std::memcmp(a, b, sizeof a) == 0;
}

bool digestFile(const std::string &path, uint8_t digest[SHA256_DIGEST_BYTES], uint64_t *size, std::string *problem)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *problem = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    Sha256 hash;
    sha256Begin(&hash);
    static unsigned char buffer[1 << 16];
    *size = 0;
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        sha256Add(&hash, buffer, got);
        *size += got;
    }
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    // On a read error the digest is left unwritten.
    if (failed) {
        *problem = "cannot read " + path;
        return false;
    }
    sha256End(&hash, digest);
    return true;
}

std::string hexOf(const unsigned char *bytes, size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    // High half of each byte first, in capitals: byte 0x3A gives "3A", so a 32-byte digest gives
    // 64 characters.
    std::string hex;
    for (size_t i = 0; i < size; i++) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}
