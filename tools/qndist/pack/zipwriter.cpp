// The ZIP writer of qndist pack: members as the compressor made them, written in order, no seeking back.
#include "zipwriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <zlib.h>

#include "sha256.h"

static const unsigned ZW_CHUNK = 65536;              // encryption piece size
static const uint32_t ZW_LOCAL_SIGNATURE = 0x04034b50;
static const uint32_t ZW_CENTRAL_SIGNATURE = 0x02014b50;
static const uint32_t ZW_END_SIGNATURE = 0x06054b50;
static const unsigned ZW_ENCRYPTION_HEADER = 12;     // 11 bytes of salt and the check byte
static const uint16_t ZW_FLAG_ENCRYPTED = 0x0001;
static const uint16_t ZW_FLAG_MAXIMUM = 0x0002;      // deflate option bits 1-2: 01 = maximum
static const uint32_t ZW_LIMIT = 0xFFFFFFFFu;        // sizes and offsets without zip64

// Traditional PKWARE encryption keys (the application note's key 0, 1 and 2).
struct CipherKeys {
    uint32_t key[3];
};

// One step of the CRC-32 register with a byte, as the key update defines it.
static uint32_t crcStep(uint32_t crc, uint8_t byte)
{
    static const z_crc_t *table = get_crc_table();
    return static_cast<uint32_t>(table[(crc ^ byte) & 0xFF]) ^ (crc >> 8);
}

// The key update with one plain byte.
static void updateKeys(CipherKeys *keys, uint8_t plain)
{
    keys->key[0] = crcStep(keys->key[0], plain);
    keys->key[1] = (keys->key[1] + (keys->key[0] & 0xFF)) * 134775813u + 1;
    keys->key[2] = crcStep(keys->key[2], static_cast<uint8_t>(keys->key[1] >> 24));
}

// Sets the keys from a password.
static void initKeys(CipherKeys *keys, const char *password)
{
    keys->key[0] = 0x12345678u;
    keys->key[1] = 0x23456789u;
    keys->key[2] = 0x34567890u;
    for (const char *p = password; *p; p++)
        updateKeys(keys, static_cast<uint8_t>(*p));
}

// Encrypts bytes in place: cipher = plain XOR key-stream byte; the keys advance with the plain.
static void encryptBytes(CipherKeys *keys, uint8_t *bytes, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        uint32_t temp = (keys->key[2] | 2) & 0xFFFF;
        uint8_t stream = static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
        uint8_t plain = bytes[i];
        bytes[i] = plain ^ stream;
        updateKeys(keys, plain);
    }
}

// Stores a little-endian 16-bit field.
static void put16(uint8_t *at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// Stores a little-endian 32-bit field.
static void put32(uint8_t *at, uint32_t value)
{
    put16(at, static_cast<uint16_t>(value));
    put16(at + 2, static_cast<uint16_t>(value >> 16));
}

// Writes bytes to the archive and counts them; false with error set on a short write.
static bool writeBytes(ZipWriter *writer, const void *bytes, size_t count)
{
    if (count && std::fwrite(bytes, 1, count, writer->file) != count) {
        writer->error = "cannot write " + writer->path + ": " + std::strerror(errno);
        return false;
    }
    writer->offset += count;
    return true;
}

// Creates the archive file.
bool beginZip(ZipWriter *writer, const std::string &path, const char *password)
{
    writer->path = path;
    writer->offset = 0;
    writer->entries.clear();
    writer->password = password;
    writer->file = std::fopen(path.c_str(), "wb");
    if (!writer->file) {
        writer->error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The 11 bytes that precede the check byte in a member's encryption header. They must differ
// between members of different contents and must not be known to whoever lacks the password
// (known plaintext of twelve bytes would give the cipher's keys away); an HMAC-SHA-256 keyed with
// the password over the member's name, size and CRC is both, and keeps an encrypted pack the same
// from run to run.
static void encryptionHeaderBytes(const char *password, const std::string &storedName, uint32_t crc, uint32_t size,
                                  uint8_t *bytes)
{
    static const char purpose[] = "qndist encryption header";
    uint8_t key[64] = {};
    size_t passwordLength = std::strlen(password);
    if (passwordLength > sizeof key) {
        Sha256 keyHash;
        sha256Begin(&keyHash);
        sha256Add(&keyHash, password, passwordLength);
        sha256End(&keyHash, key);
    } else {
        std::memcpy(key, password, passwordLength);
    }
    uint8_t pad[sizeof key];
    uint8_t facts[8];
    put32(facts, crc);
    put32(facts + 4, size);
    uint8_t inner[SHA256_DIGEST_BYTES];
    Sha256 hash;
    for (size_t i = 0; i < sizeof key; i++)
        pad[i] = key[i] ^ 0x36;
    sha256Begin(&hash);
    sha256Add(&hash, pad, sizeof pad);
    sha256Add(&hash, purpose, sizeof purpose);
    sha256Add(&hash, storedName.data(), storedName.size());
    sha256Add(&hash, facts, sizeof facts);
    sha256End(&hash, inner);
    for (size_t i = 0; i < sizeof key; i++)
        pad[i] = key[i] ^ 0x5c;
    uint8_t digest[SHA256_DIGEST_BYTES];
    sha256Begin(&hash);
    sha256Add(&hash, pad, sizeof pad);
    sha256Add(&hash, inner, sizeof inner);
    sha256End(&hash, digest);
    std::memset(key, 0, sizeof key);
    std::memset(pad, 0, sizeof pad);
    std::memcpy(bytes, digest, ZW_ENCRYPTION_HEADER - 1);
}

// Adds one member: its local header, the encryption header when the writer has a password, and
// the data as made by the compressor.
bool addZipMember(ZipWriter *writer, const std::string &storedName, uint16_t dosDate, uint16_t dosTime,
                  const ZipMemberData &data)
{
    if (writer->entries.size() >= 0xFFFF) {
        writer->error = "too many members for a ZIP archive without zip64";
        return false;
    }
    const unsigned extra = writer->password ? ZW_ENCRYPTION_HEADER : 0;
    if (data.size > ZW_LIMIT - extra || data.count > ZW_LIMIT - extra) {
        writer->error = storedName + " is too large for a ZIP archive without zip64";
        return false;
    }
    if (writer->offset > ZW_LIMIT) {
        writer->error = "the archive grows beyond 4 GiB, which a ZIP archive without zip64 cannot address";
        return false;
    }
    ZipEntry entry = {};
    entry.name = storedName;
    entry.method = data.method;
    entry.flags = static_cast<uint16_t>((writer->password ? ZW_FLAG_ENCRYPTED : 0) |
                                        (entry.method == 8 ? ZW_FLAG_MAXIMUM : 0));
    entry.dosDate = dosDate;
    entry.dosTime = dosTime;
    entry.crc = data.crc;
    entry.size = static_cast<uint32_t>(data.size);
    entry.compressedSize = static_cast<uint32_t>(data.count + extra);
    entry.headerOffset = static_cast<uint32_t>(writer->offset);

    uint8_t header[30];
    put32(header, ZW_LOCAL_SIGNATURE);
    put16(header + 4, entry.method == 8 ? 20 : 10);  // version needed: 2.0 deflate, 1.0 stored
    put16(header + 6, entry.flags);
    put16(header + 8, entry.method);
    put16(header + 10, entry.dosTime);
    put16(header + 12, entry.dosDate);
    put32(header + 14, entry.crc);
    put32(header + 18, entry.compressedSize);
    put32(header + 22, entry.size);
    put16(header + 26, static_cast<uint16_t>(storedName.size()));
    put16(header + 28, 0);
    if (!writeBytes(writer, header, sizeof header) || !writeBytes(writer, storedName.data(), storedName.size()))
        return false;
    if (!writer->password) {
        if (!writeBytes(writer, data.bytes, data.count))
            return false;
    } else {
        // Encryption header: 11 bytes and the check byte, the CRC's high byte; then the data,
        // encrypted piece by piece.
        CipherKeys keys;
        initKeys(&keys, writer->password);
        uint8_t encryptionHeader[ZW_ENCRYPTION_HEADER];
        encryptionHeaderBytes(writer->password, storedName, entry.crc, entry.size, encryptionHeader);
        encryptionHeader[ZW_ENCRYPTION_HEADER - 1] = static_cast<uint8_t>(entry.crc >> 24);
        encryptBytes(&keys, encryptionHeader, sizeof encryptionHeader);
        if (!writeBytes(writer, encryptionHeader, sizeof encryptionHeader))
            return false;
        std::vector<uint8_t> piece(ZW_CHUNK);
        for (size_t at = 0; at < data.count; at += ZW_CHUNK) {
            size_t count = std::min<size_t>(ZW_CHUNK, data.count - at);
            std::memcpy(piece.data(), data.bytes + at, count);
            encryptBytes(&keys, piece.data(), count);
            if (!writeBytes(writer, piece.data(), count))
                return false;
        }
    }
    writer->entries.push_back(entry);
    return true;
}

// Writes the central directory and the end record and closes the file.
bool finishZip(ZipWriter *writer)
{
    uint64_t directoryStart = writer->offset;
    bool ok = true;
    for (const ZipEntry &entry : writer->entries) {
        uint8_t record[46];
        put32(record, ZW_CENTRAL_SIGNATURE);
        put16(record + 4, 20);  // made by: MS-DOS attributes, version 2.0
        put16(record + 6, entry.method == 8 ? 20 : 10);
        put16(record + 8, entry.flags);
        put16(record + 10, entry.method);
        put16(record + 12, entry.dosTime);
        put16(record + 14, entry.dosDate);
        put32(record + 16, entry.crc);
        put32(record + 20, entry.compressedSize);
        put32(record + 24, entry.size);
        put16(record + 28, static_cast<uint16_t>(entry.name.size()));
        put16(record + 30, 0);     // extra field length
        put16(record + 32, 0);     // comment length
        put16(record + 34, 0);     // disk number start
        put16(record + 36, 0);     // internal attributes
        put32(record + 38, 0x20);  // external attributes: FILE_ATTRIBUTE_ARCHIVE
        put32(record + 42, entry.headerOffset);
        ok = writeBytes(writer, record, sizeof record) && writeBytes(writer, entry.name.data(), entry.name.size());
        if (!ok)
            break;
    }
    uint64_t directorySize = writer->offset - directoryStart;
    if (ok && (directoryStart > ZW_LIMIT || writer->offset > ZW_LIMIT)) {
        writer->error = "the archive grows beyond 4 GiB, which a ZIP archive without zip64 cannot address";
        ok = false;
    }
    if (ok) {
        uint8_t end[22];
        put32(end, ZW_END_SIGNATURE);
        put16(end + 4, 0);  // this disk
        put16(end + 6, 0);  // disk of the central directory
        put16(end + 8, static_cast<uint16_t>(writer->entries.size()));
        put16(end + 10, static_cast<uint16_t>(writer->entries.size()));
        put32(end + 12, static_cast<uint32_t>(directorySize));
        put32(end + 16, static_cast<uint32_t>(directoryStart));
        put16(end + 20, 0);  // comment length
        ok = writeBytes(writer, end, sizeof end);
    }
    if (!ok)
        return false;
    int closed = std::fclose(writer->file);
    writer->file = nullptr;
    if (closed != 0) {
        writer->error = "cannot write " + writer->path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Closes and deletes a partly written archive.
void abandonZip(ZipWriter *writer)
{
    if (writer->file)
        std::fclose(writer->file);
    writer->file = nullptr;
    std::remove(writer->path.c_str());
}
