// SHA-256 micro-benchmark: the catalogue's digest on its portable routine and on the SHA
// extensions, against OpenSSL's SHA-256 (its own choice of routine) in the same run.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "bench.h"
#include "sha256.h"

// The bytes, the piece size each routine is fed with (the setup reads 64 KiB at a time), the
// routine and the digest it gave.
struct DigestRun {
    const std::string *bytes;
    size_t piece;
    Sha256Path path;
    unsigned char digest[SHA256_DIGEST_BYTES];
};

static void ownDigest(void *context)
{
    DigestRun *run = static_cast<DigestRun *>(context);
    Sha256 hash;
    sha256Begin(&hash, run->path);
    for (size_t done = 0; done < run->bytes->size(); done += run->piece)
        sha256Add(&hash, run->bytes->data() + done, std::min(run->piece, run->bytes->size() - done));
    sha256End(&hash, run->digest);
}

static void opensslDigest(void *context)
{
    DigestRun *run = static_cast<DigestRun *>(context);
    EVP_MD_CTX *hash = EVP_MD_CTX_new();
    EVP_DigestInit_ex(hash, EVP_sha256(), nullptr);
    for (size_t done = 0; done < run->bytes->size(); done += run->piece)
        EVP_DigestUpdate(hash, run->bytes->data() + done, std::min(run->piece, run->bytes->size() - done));
    unsigned int size = 0;
    EVP_DigestFinal_ex(hash, run->digest, &size);
    EVP_MD_CTX_free(hash);
}

// Prints the table: MB per second of each routine, the ratios, and what a setup archive of the
// install benchmark's size (10.8 MB) costs on each.
void benchSha256(size_t size, double minSeconds)
{
    std::string bytes(size, '\0');
    std::mt19937 random(5);
    for (char &c : bytes)
        c = static_cast<char>(random());
    std::printf("SHA-256, MB per second over %zu MiB in 64 KiB pieces (best of repeated runs); SHA extensions "
                "on this processor: %s\n",
                size >> 20, sha256HasExtensions() ? "yes" : "no");
    DigestRun run = {&bytes, 65536, SHA256_PORTABLE, {}};
    double portable = megabytesPerSecond(size, bestSeconds(minSeconds, ownDigest, &run));
    unsigned char portableDigest[SHA256_DIGEST_BYTES];
    std::memcpy(portableDigest, run.digest, sizeof portableDigest);
    double extensions = 0;
    bool agree = true;
    if (sha256HasExtensions()) {
        run.path = SHA256_EXTENSIONS;
        extensions = megabytesPerSecond(size, bestSeconds(minSeconds, ownDigest, &run));
        agree = std::memcmp(run.digest, portableDigest, sizeof portableDigest) == 0;
    }
    double openssl = megabytesPerSecond(size, bestSeconds(minSeconds, opensslDigest, &run));
    agree = agree && std::memcmp(run.digest, portableDigest, sizeof portableDigest) == 0;
    std::printf("%10s %10s %10s %10s %10s\n", "portable", "extensions", "openssl", "port/ossl", "ext/ossl");
    if (extensions > 0)
        std::printf("%10.1f %10.1f %10.1f %9.2fx %9.2fx%s\n", portable, extensions, openssl, portable / openssl,
                    extensions / openssl, agree ? "" : "  (DIGESTS DIFFER)");
    else
        std::printf("%10.1f %10s %10.1f %9.2fx %10s%s\n", portable, "-", openssl, portable / openssl, "-",
                    agree ? "" : "  (DIGESTS DIFFER)");
    const double archive = 10.8e6;
    std::printf("a 10.8 MB setup.qn: %.1f ms portable", archive / portable / 1e3);
    if (extensions > 0)
        std::printf(", %.1f ms on the extensions", archive / extensions / 1e3);
    std::printf("\n\n");
}
