// pack's member compressor: members handed on in order whatever the workers and the memory
// budget, each one deflate stream that zlib reads back or stored; a failure stops the run.
#include <gtest/gtest.h>

#include <zlib.h>

#include "crosscheck_support.h"
#include "member_compressor.h"
#include "zipwriter.h"

namespace {

// What the sink saw, and where it refuses to go on.
struct Handed {
    std::vector<size_t> order;
    std::vector<PackedMember> members;
    size_t refuseAt = SIZE_MAX;
};

bool keepMember(void *context, size_t index, PackedMember *member, std::string *error)
{
    Handed *handed = static_cast<Handed *>(context);
    if (index == handed->refuseAt) {
        *error = "refused";
        return false;
    }
    handed->order.push_back(index);
    handed->members.push_back(*member);
    return true;
}

// Raw inflate with zlib, as an independent reader of the deflated data.
std::string inflateRaw(const MemberBytes &data, size_t size)
{
    std::string out(size, '\0');
    z_stream z = {};
    inflateInit2(&z, -15);
    z.next_in = const_cast<uint8_t *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    int status = inflate(&z, Z_FINISH);
    bool whole = status == Z_STREAM_END && z.avail_in == 0 && z.total_out == size;
    inflateEnd(&z);
    return whole ? out : "(not one whole deflate stream)";
}

class MemberCompressor : public ::testing::Test {
protected:
    TempFolder temp;
    std::vector<MemberInput> inputs;
    std::vector<std::string> contents;

    void SetUp() override
    {
        const std::string text = corpusFile("text.txt").bytes, random = corpusFile("random.bin").bytes;
        for (int i = 0; i < 30; i++) {
            std::string bytes = i == 3 ? "" : i == 4 ? "x" : i % 5 == 1 ? random.substr(0, 1000 + i * 300)
                                                                    : text.substr(static_cast<size_t>(i) * 100,
                                                                                  i % 4 ? 2000 : 120000);
            add(bytes);
        }
    }
    void add(const std::string &bytes)
    {
        MemberInput input;
        input.sourcePath = temp.at("m" + std::to_string(inputs.size()));
        input.size = bytes.size();
        writeWholeFile(input.sourcePath, bytes);
        inputs.push_back(input);
        contents.push_back(bytes);
    }
};

// Every number of workers and every budget (down to one member at a time) hands the members on
// in order with the same bytes; deflated members read back, the rest are stored as they are.
TEST_F(MemberCompressor, InOrderAndTheSameWhateverTheWorkersAndBudget)
{
    struct Setting {
        unsigned threads;
        uint64_t budget;
    };
    const Setting settings[] = {{1, 256u << 20}, {3, 256u << 20}, {3, 1}, {8, 64u << 10}};
    std::vector<PackedMember> first;
    for (const Setting &setting : settings) {
        SCOPED_TRACE(std::to_string(setting.threads) + " threads, budget " + std::to_string(setting.budget));
        CompressionSettings compression;
        compression.threads = setting.threads;
        compression.memoryBudget = setting.budget;
        Handed handed;
        std::string error;
        ASSERT_TRUE(compressMembers(inputs, compression, keepMember, &handed, &error)) << error;
        ASSERT_EQ(handed.order.size(), inputs.size());
        for (size_t i = 0; i < inputs.size(); i++) {
            SCOPED_TRACE("member " + std::to_string(i));
            const PackedMember &member = handed.members[i];
            EXPECT_EQ(handed.order[i], i);
            EXPECT_EQ(member.size, contents[i].size());
            EXPECT_EQ(member.crc, crc32(0, reinterpret_cast<const Bytef *>(contents[i].data()),
                                        static_cast<uInt>(contents[i].size())));
            if (member.method == 8) {
                EXPECT_LT(member.data.size(), contents[i].size());
                EXPECT_TRUE(inflateRaw(member.data, contents[i].size()) == contents[i]);
            } else {
                EXPECT_EQ(member.method, 0);
                EXPECT_TRUE(std::string(member.data.begin(), member.data.end()) == contents[i]);
            }
            if (!first.empty()) {
                EXPECT_TRUE(member.data == first[i].data && member.method == first[i].method);
            }
        }
        EXPECT_EQ(handed.members[0].method, 8) << "text is deflated";
        EXPECT_EQ(handed.members[1].method, 0) << "random bytes are stored";
        EXPECT_EQ(handed.members[3].method, 0) << "an empty file is stored";
        EXPECT_EQ(handed.members[4].method, 0) << "one byte is stored";
        if (first.empty())
            first = handed.members;
    }
}

// A file that is gone, one whose size changed since it was listed, or a sink that refuses: the
// run stops there with the reason, having handed on only the members before it.
TEST_F(MemberCompressor, FailureStopsTheRunAtThatMember)
{
    const size_t at = 17;
    struct Fault {
        const char *label;
        int kind;  // 0 file gone, 1 file grew, 2 file shrank, 3 sink refuses
        const char *says;
    };
    const Fault faults[] = {{"file gone", 0, "cannot open"},
                            {"file grew", 1, "changed while it was being packed"},
                            {"file shrank", 2, "changed while it was being packed"},
                            {"sink refuses", 3, "refused"}};
    for (const Fault &fault : faults) {
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(fault.label) + ", " + std::to_string(threads) + " threads");
            std::vector<MemberInput> changed = inputs;
            if (fault.kind == 0)
                changed[at].sourcePath += ".gone";
            else if (fault.kind == 1 || fault.kind == 2)
                changed[at].size += fault.kind == 1 ? -1 : 1;
            Handed handed;
            if (fault.kind == 3)
                handed.refuseAt = at;
            CompressionSettings compression;
            compression.threads = threads;
            std::string error;
            EXPECT_FALSE(compressMembers(changed, compression, keepMember, &handed, &error));
            EXPECT_NE(error.find(fault.says), std::string::npos) << error;
            EXPECT_EQ(handed.order.size(), at);
        }
    }
}

// Memory for a member, as in a 32-bit process: without room for its deflated form the member is
// stored (its bytes were read already); without room for its bytes the run stops, naming it.
TEST_F(MemberCompressor, WithoutMemoryStoredOrRefusedByName)
{
    ASSERT_EQ(contents[0].size(), 120000u);
    CompressionSettings compression;
    compression.threads = 2;
    compression.memberMemoryLimit = 180000;  // 120000 bytes read, not 119999 more for deflate
    Handed handed;
    std::string error;
    ASSERT_TRUE(compressMembers(inputs, compression, keepMember, &handed, &error)) << error;
    ASSERT_EQ(handed.members.size(), inputs.size());
    for (size_t i : {0u, 8u}) {
        SCOPED_TRACE("member " + std::to_string(i));
        const PackedMember &member = handed.members[i];
        EXPECT_EQ(member.method, 0);
        EXPECT_TRUE(std::string(member.data.begin(), member.data.end()) == contents[i]);
        EXPECT_EQ(member.crc, crc32(0, reinterpret_cast<const Bytef *>(contents[i].data()),
                                    static_cast<uInt>(contents[i].size())));
    }
    EXPECT_EQ(handed.members[2].method, 8) << "a small text member still has room to deflate";

    compression.memberMemoryLimit = 100000;
    handed = Handed();
    EXPECT_FALSE(compressMembers(inputs, compression, keepMember, &handed, &error));
    EXPECT_EQ(error, "not enough memory to read " + inputs[0].sourcePath + " (120000 bytes)");
    EXPECT_TRUE(handed.members.empty());
}

}  // namespace

namespace {

// The twelve bytes of a member's encryption header as the password decrypts them.
std::vector<uint8_t> decryptedEncryptionHeader(const std::string &archive, const std::string &name,
                                               const char *password)
{
    const z_crc_t *table = get_crc_table();
    uint32_t keys[3] = {0x12345678, 0x23456789, 0x34567890};
    auto update = [&](uint8_t plain) {
        keys[0] = table[(keys[0] ^ plain) & 0xff] ^ (keys[0] >> 8);
        keys[1] = (keys[1] + (keys[0] & 0xff)) * 134775813 + 1;
        keys[2] = table[(keys[2] ^ (keys[1] >> 24)) & 0xff] ^ (keys[2] >> 8);
    };
    for (const char *p = password; *p; p++)
        update(static_cast<uint8_t>(*p));
    std::vector<uint8_t> header(archive.begin() + 30 + name.size(), archive.begin() + 30 + name.size() + 12);
    for (uint8_t &byte : header) {
        uint16_t temp = static_cast<uint16_t>(keys[2] | 2);
        byte ^= static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
        update(byte);
    }
    return header;
}

}  // namespace

// The random part of an encryption header repeats from pack to pack, yet only the password tells
// what it is: known, it would hand over twelve bytes of plaintext, enough for the cipher's keys.
TEST(ZipWriterEncryption, HeaderBytesRepeatButNeedThePassword)
{
    TempFolder temp;
    const std::string name = "quarno.hlp";
    const uint8_t bytes[] = "stored bytes of a member";
    ZipMemberData data = {0, static_cast<uint32_t>(crc32(0, bytes, sizeof bytes)), sizeof bytes, bytes, sizeof bytes};
    auto pack = [&](const char *password, const std::string &file) {
        ZipWriter writer;
        EXPECT_TRUE(beginZip(&writer, temp.at(file), password)) << writer.error;
        EXPECT_TRUE(addZipMember(&writer, name, 0x5a21, 0x6000, data)) << writer.error;
        EXPECT_TRUE(finishZip(&writer)) << writer.error;
        return decryptedEncryptionHeader(readWholeFile(temp.at(file)), name, password);
    };
    std::vector<uint8_t> first = pack("one password", "a.zip"), again = pack("one password", "b.zip"),
                         other = pack("another password", "c.zip");
    EXPECT_EQ(first[11], data.crc >> 24) << "the check byte did not decrypt: the test's cipher is wrong";
    EXPECT_EQ(first, again);
    EXPECT_NE(std::vector<uint8_t>(first.begin(), first.begin() + 11),
              std::vector<uint8_t>(other.begin(), other.begin() + 11));
}
