// SHA-256 (FIPS 180-4) of the project's own, with no library: a portable block routine and one on
// the processor's SHA extensions, chosen at run time.
//
//   Sha256 hash;
//   sha256Begin(&hash);
//   sha256Add(&hash, bytes, count);   // as often as needed
//   sha256End(&hash, digest);
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
    SHA256_DIGEST_BYTES = 32,
    SHA256_BLOCK_BYTES = 64,
};

// Which block routine a digest runs.
enum Sha256Path {
    SHA256_AUTO,        // the extensions where the processor and the system have them, else portable
    SHA256_PORTABLE,    // plain C++, on every processor
    SHA256_EXTENSIONS,  // the SHA extensions; only where sha256HasExtensions() is true
};

// Compresses `count` whole 64-byte blocks at `blocks` into the chaining value `state`.
typedef void (*Sha256Blocks)(uint32_t state[8], const uint8_t* blocks, size_t count);

// One digest in progress.
struct Sha256 {
    uint32_t state[8];                   // chaining value
    uint64_t length;                     // bytes added so far
    uint8_t pending[SHA256_BLOCK_BYTES]; // the start of a block not yet whole
    unsigned pendingCount;               // bytes in pending, 0..63
    Sha256Blocks blocks;                 // the block routine this digest runs
};

// Starts a digest on `path`'s block routine. SHA256_EXTENSIONS where the processor lacks them
// runs the portable routine (callers that must know ask sha256HasExtensions first).
void sha256Begin(Sha256* hash, Sha256Path path = SHA256_AUTO);
// Adds `count` bytes.
void sha256Add(Sha256* hash, const void* bytes, size_t count);
// Pads, and writes the digest; the record is spent afterwards.
void sha256End(Sha256* hash, uint8_t digest[SHA256_DIGEST_BYTES]);

// True when this processor has the SHA extensions (with SSSE3 and SSE4.1, which the routine also
// uses) and the system keeps the vector registers across task switches. Asked once; safe on a
// processor without the CPUID instruction (a 386 or an early 486), which counts as "no".
bool sha256HasExtensions();
