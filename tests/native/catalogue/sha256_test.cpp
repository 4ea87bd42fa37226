// SHA-256 of the project's own, on both block routines: the standard test vectors, lengths around
// the 64-byte block, input fed in pieces of every size, and (natively) OpenSSL's digest of random
// data. The Win32 build runs the same tests on the i686 code under Wine, the two routines against
// each other instead of against OpenSSL.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sha256.h"
#ifdef _WIN32
#include "system_calls.h"
#endif

#ifdef QN_SHA256_REFERENCE_OPENSSL
#include <openssl/sha.h>
#endif

namespace {

std::string hexOf(const uint8_t* digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < SHA256_DIGEST_BYTES; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

// The digest of `bytes` on `path`, added in pieces of at most `piece` bytes.
std::string digestOf(Sha256Path path, const std::string& bytes, size_t piece = SIZE_MAX)
{
    Sha256 hash;
    sha256Begin(&hash, path);
    for (size_t at = 0; at < bytes.size(); at += piece)
        sha256Add(&hash, bytes.data() + at, std::min(piece, bytes.size() - at));
    uint8_t digest[SHA256_DIGEST_BYTES];
    sha256End(&hash, digest);
    return hexOf(digest);
}

std::string randomBytes(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

// Both block routines; the extensions only where this processor has them.
class Sha256Paths : public ::testing::TestWithParam<Sha256Path> {
protected:
    void SetUp() override
    {
        if (GetParam() == SHA256_EXTENSIONS && !sha256HasExtensions())
            GTEST_SKIP() << "this processor (or system) has no SHA extensions";
    }
};

INSTANTIATE_TEST_SUITE_P(BothRoutines, Sha256Paths, ::testing::Values(SHA256_PORTABLE, SHA256_EXTENSIONS),
                         [](const ::testing::TestParamInfo<Sha256Path>& path) {
                             return path.param == SHA256_PORTABLE ? "Portable" : "Extensions";
                         });

// FIPS 180-2 appendix B and the NIST examples, and runs of 'a' whose lengths sit around the
// block: the padding fits the last block (55), just does not (56, 57), the message fills it (64)
// and spills over (65), likewise one block on (119 to 129). Digests of the runs computed apart
// with coreutils' sha256sum.
TEST_P(Sha256Paths, KnownAnswers)
{
    struct Vector {
        std::string message;
        const char* digest;
    };
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(1, 'a'), "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(57, 'a'), "f13b2d724659eb3bf47f2dd6af1accc87b81f09f59f2b75e5c0bed6589dfe8c6"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {std::string(127, 'a'), "c57e9278af78fa3cab38667bef4ce29d783787a2f731d4e12200270f0c32320a"},
        {std::string(128, 'a'), "6836cf13bac400e9105071cd6af47084dfacad4e5e302c94bfed24e013afb73e"},
        {std::string(129, 'a'), "c12cb024a2e5551cca0e08fce8f1c5e314555cc3fef6329ee994a3db752166ae"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE("a message of " + std::to_string(v.message.size()) + " bytes");
        EXPECT_EQ(digestOf(GetParam(), v.message), v.digest);
        // The same bytes in pieces that split blocks everywhere: the pending part must carry over.
        for (size_t piece : {1, 3, 63, 65})
            EXPECT_EQ(digestOf(GetParam(), v.message, piece), v.digest) << "in pieces of " << piece;
    }
}

#ifdef QN_SHA256_REFERENCE_OPENSSL
std::string referenceDigest(const std::string& bytes)
{
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return hexOf(digest);
}
#else
// Without OpenSSL (the Win32 build) the portable routine is the reference of the extensions';
// the known answers above tie it to the standard.
std::string referenceDigest(const std::string& bytes)
{
    return digestOf(SHA256_PORTABLE, bytes);
}
#endif

// Random data of every length up to three blocks and some long ones, whole and in random pieces.
TEST_P(Sha256Paths, MatchesTheReferenceOnRandomData)
{
    std::mt19937 pieces(7);
    std::vector<size_t> sizes;
    for (size_t size = 0; size <= 3 * SHA256_BLOCK_BYTES; ++size)
        sizes.push_back(size);
    for (size_t size : {1000, 4095, 65536, 65537, 1000003})
        sizes.push_back(size);
    for (size_t size : sizes) {
        std::string bytes = randomBytes(size, static_cast<uint32_t>(size) + 1);
        std::string expected = referenceDigest(bytes);
        EXPECT_EQ(digestOf(GetParam(), bytes), expected) << size << " bytes";
        Sha256 hash;
        sha256Begin(&hash, GetParam());
        for (size_t at = 0; at < size;) {
            size_t piece = std::min<size_t>(pieces() % 200, size - at);
            sha256Add(&hash, bytes.data() + at, piece);
            at += piece;
        }
        uint8_t digest[SHA256_DIGEST_BYTES];
        sha256End(&hash, digest);
        EXPECT_EQ(hexOf(digest), expected) << size << " bytes in random pieces";
    }
}

// SHA256_AUTO takes the extensions exactly where they are.
TEST(Sha256Choice, AutoTakesTheExtensionsWhereThereAreAny)
{
    Sha256 automatic, portable, extensions;
    sha256Begin(&automatic);
    sha256Begin(&portable, SHA256_PORTABLE);
    sha256Begin(&extensions, SHA256_EXTENSIONS);
    EXPECT_EQ(automatic.blocks, sha256HasExtensions() ? extensions.blocks : portable.blocks);
    EXPECT_EQ(sha256HasExtensions(), extensions.blocks != portable.blocks);
    std::printf("SHA extensions on this processor: %s\n", sha256HasExtensions() ? "yes" : "no");
}

#ifdef _WIN32
// Where the system cannot be asked whether it keeps the vector registers (Windows 95 lacks the
// call; run again with it refused), the extensions are never taken, even on a processor that has
// them. Only there does the choice reach the system's answer, so only there does this prove it.
TEST(Sha256Choice, NeverWithoutTheSystemsAnswer)
{
    if (findImportedCall("kernel32.dll", "IsProcessorFeaturePresent") != nullptr)
        GTEST_SKIP() << "the system answers here";
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("sha") || !__builtin_cpu_supports("sse4.1") || !__builtin_cpu_supports("ssse3"))
        GTEST_SKIP() << "this processor lacks the SHA extensions: the choice never asks the system";
    EXPECT_FALSE(sha256HasExtensions());
}
#endif

}  // namespace
