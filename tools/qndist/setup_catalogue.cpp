// The catalogue in a SETUP.EXE file: read it, fill it in place, and digest the files it lists.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qndist.h"

// Reads a whole file into *bytes; false with the reason.
static bool readWhole(const std::string &path, std::string *bytes, std::string *problem)
{
    // Binary mode keeps the bytes unchanged on Windows, where the resource offsets found later
    // must index them exactly.
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *problem = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes->clear();
    char buffer[65536];
    size_t got;
    // Reads 64 KiB chunks until fread returns 0, which happens both at end of file and on an
    // error; ferror below tells the two apart.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->append(buffer, got);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        *problem = "cannot read " + path;
    return !failed;
}

bool readSetupCatalogue(const std::string &path, SetupCatalogue *found, std::string *problem)
{
    *found = SetupCatalogue();
    std::string bytes;
    if (!readWhole(path, &bytes, problem))
        return false;
    uint32_t size = 0;
    // Only a found resource sets found->fileOffset and size, the room's place and length in the
    // whole bytes.
    switch (findNamedResource(bytes, CATALOGUE_RESOURCE_TYPE, CATALOGUE_RESOURCE_NAME, &found->fileOffset, &size)) {
    case RESOURCE_DAMAGED:
        *problem = "has a damaged resource directory";
        return false;
    // Both keep reserved false and state CATALOGUE_EMPTY from the reset above, yet count as
    // success.
    case RESOURCE_NOT_A_PROGRAM:  // no room, as in a program built before catalogues; the
    case RESOURCE_ABSENT:         // signature check says what it is
        return true;
    case RESOURCE_FOUND:
        break;
    }
    found->reserved = true;
    // The room's bytes start at the found offset; readCatalogue judges what they hold and fills
    // found->catalogue.
    found->state = readCatalogue(reinterpret_cast<const uint8_t *>(bytes.data()) + found->fileOffset, size,
                                 &found->catalogue);
    return true;
}

bool writeSetupCatalogue(const std::string &path, const SetupCatalogue &room, const Catalogue &catalogue,
                         std::string *problem)
{
    // The whole room is encoded before the file is opened, so a catalogue that does not fit writes
    // nothing.
    uint8_t bytes[CATALOGUE_BYTES];
    if (!room.reserved || !writeCatalogue(&catalogue, bytes)) {
        *problem = "no catalogue of this kind fits " + path;
        return false;
    }
    // "r+b" writes over existing bytes in place without truncating the file.
    FILE *file = std::fopen(path.c_str(), "r+b");
    if (!file) {
        *problem = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // The bound keeps the offset within a long where long has 32 bits; the && chain stops at the
    // first failing step.
    bool ok = room.fileOffset <= 0x7fffffffu && std::fseek(file, static_cast<long>(room.fileOffset), SEEK_SET) == 0 &&
              std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
    // fclose flushes the buffered write, so its failure means the catalogue may not be on disk.
    if (std::fclose(file) != 0)
        ok = false;
    if (!ok)
        *problem = "cannot write the catalogue into " + path + ": " + std::strerror(errno);
    return ok;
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
    // On a read error the digest is never finished and *digest stays unset.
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
    std::string hex;
    // Each byte gives two upper-case digits, high half first: 0x3A becomes "3A".
    for (size_t i = 0; i < size; i++) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}
