// Compression of pack's members: each member read whole and deflated on one of several worker
// threads, handed back in the members' order, with a bound on the bytes held at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"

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
    bool (*stopRequested)() = nullptr;  // asked while waiting and before a member is taken; true
                                        // ends the run at once (see compressMembers)
    // Opens a member's file for reading, refusing any file but the one listed, or returns null
    // with the reason; null: std::fopen.
    FILE *(*openFile)(const std::string &path, const FileIdentity &listed, std::string *error) = nullptr;
    uint64_t memberMemoryLimit = UINT64_MAX;  // bytes one member's buffers may take together; a
                                        // buffer beyond it counts as not to be had, as in a full
                                        // 32-bit address space (tests set it)
};

// A file to compress, with the size and identity it had when the product folder was listed.
struct MemberInput {
    std::string sourcePath;
    uint64_t size = 0;
    FileIdentity identity;
};

// Leaves the bytes of a resized buffer unset: only the pages that reading or deflate reaches
// become resident, so a member's output room costs what the output takes.
template <class T>
struct UnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U> &) noexcept {}
    template <class U>
    void construct(U *at) noexcept { ::new (static_cast<void *>(at)) U; }
    template <class U, class... Args>
    void construct(U *at, Args &&...args) { ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...); }
};
using MemberBytes = std::vector<uint8_t, UnsetAllocator<uint8_t>>;

// One member as it goes into the archive (before any encryption).
struct PackedMember {
    uint16_t method = 0;         // 0 stored, 8 deflated
    uint32_t crc = 0;            // CRC-32 of the file's bytes
    uint64_t size = 0;           // the file's size
    MemberBytes data;            // the deflated bytes, or the file's bytes when stored
    bool storedForMemory = false;  // stored because there was no memory for its deflated form:
                                 // the archive's bytes then depend on the memory free
};

// Takes the members in their order on the calling thread; false, with *error set, stops the run.
using PackedMemberSink = bool (*)(void *context, size_t index, PackedMember *member, std::string *error);

// Compresses every input and passes each to sink, in the inputs' order, on the calling thread.
// A member is stored when deflate does not make it smaller, or when there is no memory for its
// deflated form. False with *error set when a file cannot be read, changed since it was listed,
// the sink refused one, or a stop was requested (*error "interrupted"). After any failure no
// worker takes another member and the call returns at once: workers still inside deflate finish
// that member on their own (they own what they use) or end with the process, so that neither
// the caller's clean-up nor a stop that comes during it waits for them.
bool compressMembers(const std::vector<MemberInput> &inputs, const CompressionSettings &settings,
                     PackedMemberSink sink, void *context, std::string *error);

// The number of workers that settings asks for on this machine.
unsigned workerCount(const CompressionSettings &settings);
