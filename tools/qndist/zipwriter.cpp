// The ZIP writer of qndist pack: two passes per member (measure, then write), no seeking back.
#include "zipwriter.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <zlib.h>

static const unsigned ZW_CHUNK = 65536;              // read and write piece size
static const uint32_t ZW_LOCAL_SIGNATURE = 0x04034b50;
static const uint32_t ZW_CENTRAL_SIGNATURE = 0x02014b50;
static const uint32_t ZW_END_SIGNATURE = 0x06054b50;
static const unsigned ZW_ENCRYPTION_HEADER = 12;     // random bytes and the check byte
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

// Where the compressed bytes of a deflate pass go: counted only, or encrypted and written.
struct DeflateSink {
    ZipWriter *writer;     // null: count only
    CipherKeys *keys;      // null: no encryption
    uint64_t produced;     // compressed bytes so far
};

// Passes compressed bytes on to the sink; false on a write failure.
static bool sinkBytes(DeflateSink *sink, uint8_t *bytes, size_t count)
{
    sink->produced += count;
    if (!sink->writer)
        return true;
    if (sink->keys)
        encryptBytes(sink->keys, bytes, count);
    return writeBytes(sink->writer, bytes, count);
}

// Measures or writes one member's data: reads the source from its start, computes size and CRC,
// and sends the data (deflated when compress is set) to the sink. False with error set.
static bool runDataPass(ZipWriter *writer, FILE *source, const std::string &sourcePath, bool compress,
                        DeflateSink *sink, uint64_t *size, uint32_t *crc)
{
    std::vector<uint8_t> input(ZW_CHUNK), output(ZW_CHUNK);
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (compress && deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        writer->error = "zlib refused to start deflate";
        return false;
    }
    std::rewind(source);
    *size = 0;
    uLong running = crc32(0L, Z_NULL, 0);
    bool ok = true;
    for (bool last = false; ok && !last;) {
        size_t got = std::fread(input.data(), 1, input.size(), source);
        if (got < input.size()) {
            if (std::ferror(source)) {
                writer->error = "cannot read " + sourcePath + ": " + std::strerror(errno);
                ok = false;
                break;
            }
            last = true;
        }
        *size += got;
        running = crc32(running, input.data(), static_cast<uInt>(got));
        if (!compress) {
            ok = sinkBytes(sink, input.data(), got);
            continue;
        }
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(got);
        int status;
        do {
            z.next_out = output.data();
            z.avail_out = static_cast<uInt>(output.size());
            status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) {
                writer->error = "zlib failed while compressing " + sourcePath;
                ok = false;
                break;
            }
            ok = sinkBytes(sink, output.data(), output.size() - z.avail_out);
        } while (ok && (z.avail_out == 0 || (last && status != Z_STREAM_END)));
    }
    if (compress)
        deflateEnd(&z);
    *crc = static_cast<uint32_t>(running);
    return ok;
}

// Adds one file as a member.
bool addZipMember(ZipWriter *writer, const std::string &sourcePath, const std::string &storedName,
                  uint16_t dosDate, uint16_t dosTime)
{
    if (writer->entries.size() >= 0xFFFF) {
        writer->error = "too many members for a ZIP archive without zip64";
        return false;
    }
    FILE *source = std::fopen(sourcePath.c_str(), "rb");
    if (!source) {
        writer->error = "cannot open " + sourcePath + ": " + std::strerror(errno);
        return false;
    }
    // Pass 1: size, CRC and the deflated size, to choose the method before anything is written.
    DeflateSink counter = {nullptr, nullptr, 0};
    uint64_t size = 0;
    uint32_t crc = 0;
    bool ok = runDataPass(writer, source, sourcePath, true, &counter, &size, &crc);
    const unsigned extra = writer->password ? ZW_ENCRYPTION_HEADER : 0;
    if (ok && size > ZW_LIMIT - extra) {
        writer->error = sourcePath + " is too large for a ZIP archive without zip64";
        ok = false;
    }
    ZipEntry entry = {};
    entry.name = storedName;
    entry.method = counter.produced < size ? 8 : 0;  // stored where deflate does not pay
    entry.flags = static_cast<uint16_t>((writer->password ? ZW_FLAG_ENCRYPTED : 0) |
                                        (entry.method == 8 ? ZW_FLAG_MAXIMUM : 0));
    entry.dosDate = dosDate;
    entry.dosTime = dosTime;
    entry.crc = crc;
    entry.size = static_cast<uint32_t>(size);
    entry.compressedSize = static_cast<uint32_t>((entry.method == 8 ? counter.produced : size) + extra);
    if (ok && writer->offset > ZW_LIMIT) {
        writer->error = "the archive grows beyond 4 GiB, which a ZIP archive without zip64 cannot address";
        ok = false;
    }
    entry.headerOffset = static_cast<uint32_t>(writer->offset);

    if (ok) {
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
        ok = writeBytes(writer, header, sizeof header) && writeBytes(writer, storedName.data(), storedName.size());
    }
    CipherKeys keys;
    if (ok && writer->password) {
        // Encryption header: 11 random bytes and the check byte, the CRC's high byte.
        uint8_t encryptionHeader[ZW_ENCRYPTION_HEADER];
        std::random_device random;
        for (unsigned i = 0; i + 1 < ZW_ENCRYPTION_HEADER; i++)
            encryptionHeader[i] = static_cast<uint8_t>(random());
        encryptionHeader[ZW_ENCRYPTION_HEADER - 1] = static_cast<uint8_t>(crc >> 24);
        initKeys(&keys, writer->password);
        encryptBytes(&keys, encryptionHeader, sizeof encryptionHeader);
        ok = writeBytes(writer, encryptionHeader, sizeof encryptionHeader);
    }
    if (ok) {
        // Pass 2: the data itself. The file must not have changed since pass 1.
        DeflateSink sink = {writer, writer->password ? &keys : nullptr, 0};
        uint64_t size2 = 0;
        uint32_t crc2 = 0;
        ok = runDataPass(writer, source, sourcePath, entry.method == 8, &sink, &size2, &crc2);
        if (ok && (size2 != size || crc2 != crc || sink.produced + extra != entry.compressedSize)) {
            writer->error = sourcePath + " changed while it was being packed";
            ok = false;
        }
    }
    std::fclose(source);
    if (ok)
        writer->entries.push_back(entry);
    return ok;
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
