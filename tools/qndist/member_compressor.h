// Compression of pack's members: each member read whole and deflated on one of several worker
// threads, handed back in the members' order, with a bound on the bytes held at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The deflate level of pack: the smallest archive of the benchmark payloads that several cores
// still make faster than one core made with zlib's level 9 (README, "Pack speed and size").
constexpr int QND_DEFLATE_LEVEL = 10;

enum MemberCoder {
    CODER_LIBDEFLATE,  // what pack uses
    CODER_ZLIB_9       // zlib's level 9, as pack made archives before: the benchmark's reference
};

struct CompressionSettings {
    unsigned threads = 0;               // 0: one per processor
    MemberCoder coder = CODER_LIBDEFLATE;
    int level = QND_DEFLATE_LEVEL;      // libdeflate's level
    uint64_t memoryBudget = 256u << 20; // bytes of members (read and compressed) held at once
    bool (*stopRequested)() = nullptr;  // asked while waiting; true ends the run (members being
                                        // compressed are finished first)
};

// A file to compress, with the size it had when the product folder was listed.
struct MemberInput {
    std::string sourcePath;
    uint64_t size = 0;
};

// One member as it goes into the archive (before any encryption).
struct PackedMember {
    uint16_t method = 0;         // 0 stored, 8 deflated
    uint32_t crc = 0;            // CRC-32 of the file's bytes
    uint64_t size = 0;           // the file's size
    std::vector<uint8_t> data;   // the deflated bytes, or the file's bytes when stored
};

// Takes the members in their order on the calling thread; false, with *error set, stops the run.
using PackedMemberSink = bool (*)(void *context, size_t index, PackedMember *member, std::string *error);

// Compresses every input and passes each to sink, in the inputs' order, on the calling thread.
// A member is stored when deflate does not make it smaller. False with *error set when a file
// cannot be read, changed since it was listed, the sink refused one, or a stop was requested
// (*error "interrupted"); the workers are stopped and joined before it returns.
bool compressMembers(const std::vector<MemberInput> &inputs, const CompressionSettings &settings,
                     PackedMemberSink sink, void *context, std::string *error);

// The number of workers that settings asks for on this machine.
unsigned workerCount(const CompressionSettings &settings);
