// Wraps a raw DEFLATE stream into the smallest archive the engine reads, for tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>

#include <zlib.h>

// A local header (method 8, the original's CRC and sizes, name "m"), the stream, and an end of
// central directory record whose counts are all 0 (the engine does not read them).
inline std::string wrapRawDeflate(const std::string &stream, const std::string &original)
{
    std::string zip;
    auto put16 = [&zip](uint32_t value) {
        zip.push_back(static_cast<char>(value));
        zip.push_back(static_cast<char>(value >> 8));
    };
    auto put32 = [&put16](uint32_t value) {
        put16(value & 0xFFFF);
        put16(value >> 16);
    };
    uint32_t crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                               reinterpret_cast<const Bytef *>(original.data()),
                                               static_cast<uInt>(original.size())));
    put32(0x04034b50);  // local file header
    put16(20);          // version needed
    put16(0);           // flags
    put16(8);           // deflated
    put16(0);           // time 00:00:00
    put16(0x21);        // date 1980-01-01
    put32(crc);
    put32(static_cast<uint32_t>(stream.size()));
    put32(static_cast<uint32_t>(original.size()));
    put16(1);           // name length
    put16(0);           // extra length
    zip += "m";
    zip += stream;
    put32(0x06054b50);  // end of central directory record
    zip.append(18, '\0');
    return zip;
}
