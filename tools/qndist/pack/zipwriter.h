// The ZIP writer of qndist pack: local headers, deflate or stored data, central directory, end record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One member as the central directory describes it.
struct ZipEntry {
    std::string name;         // stored name, '/' between folders
    uint16_t flags;           // bit 0 encrypted, bit 1 maximum compression
    uint16_t method;          // 0 stored, 8 deflated
    uint16_t dosTime;         // last-write time, DOS format, local time
    uint16_t dosDate;
    uint32_t crc;             // CRC-32 of the uncompressed bytes
    uint32_t compressedSize;  // data as stored, with the 12-byte encryption header
    uint32_t size;            // uncompressed size
    uint32_t headerOffset;    // offset of the local header
};

// The archive being written.
struct ZipWriter {
    FILE *file = nullptr;          // open while writing
    std::string path;              // the archive's path (deleted when abandoned)
    uint64_t offset = 0;           // bytes written so far
    std::vector<ZipEntry> entries; // in the order of the local headers
    const char *password = nullptr;// traditional encryption when set (never printed)
    std::string error;             // why the last call failed
};

// Creates the archive file. password: null for none. False with writer->error set on failure.
bool beginZip(ZipWriter *writer, const std::string &path, const char *password);
// One member's data as the compressor made it.
struct ZipMemberData {
    uint16_t method;        // 0 stored, 8 deflated
    uint32_t crc;           // CRC-32 of the uncompressed bytes
    uint64_t size;          // uncompressed size
    const uint8_t *bytes;   // the stored or deflated bytes
    size_t count;
};

// Adds one member under storedName with the given DOS time, encrypted when the writer has a
// password. False with writer->error set (the archive is then unusable; abandon it).
bool addZipMember(ZipWriter *writer, const std::string &storedName, uint16_t dosDate, uint16_t dosTime,
                  const ZipMemberData &data);
// Writes the central directory and the end record and closes the file. False with error set.
bool finishZip(ZipWriter *writer);
// Closes and deletes a partly written archive.
void abandonZip(ZipWriter *writer);
