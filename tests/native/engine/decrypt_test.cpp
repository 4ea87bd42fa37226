// Tests of the traditional decryption: default and given passwords, the check byte, refusals.
#include "build_settings.h"
#include "engine_support.h"

namespace {

class DecryptTest : public EngineRun {
protected:
    // NoPasswordInForce empties the shared defaultPassword, so restoring it after every test keeps
    // the other tests on the build's default.
    void TearDown() override { defaultPassword = QN_DEFAULT_PASSWORD; }
};

ZipMember sealed(const std::string &name, const Bytes &data, const std::string &password,
                 uint16_t method = 8)
{
    // A non-empty password makes buildZip set flag bit 0 and put a 12-byte encryption header
    // before the payload; the compressed size then counts that header.
    ZipMember m = member(name, data, method);
    m.password = password;
    return m;
}

TEST_F(DecryptTest, DefaultPasswordOpensStoredAndDeflatedMembers)
{
    static_assert(sizeof(QN_DEFAULT_PASSWORD) == 45, "a 44-character default password");
    Bytes text = sampleData(60000, true), raw = sampleData(30000, false);
    ZipMember withDescriptor = sealed("d.txt", text, QN_DEFAULT_PASSWORD);
    // With bit 3 and a descriptor, the expected check byte is the high byte of the time, not of
    // the CRC, so this member checks the password the other way.
    withDescriptor.descriptor = true;
    std::string path = archive({sealed("s.bin", raw, QN_DEFAULT_PASSWORD, 0),
                                sealed("z.txt", text, QN_DEFAULT_PASSWORD), withDescriptor});
    RunOutcome r = extract(path);
    EXPECT_EQ(r.result, 0) << r.error;
    EXPECT_EQ(outFile("s.bin"), raw);
    EXPECT_EQ(outFile("z.txt"), text);
    EXPECT_EQ(outFile("d.txt"), text);
    // run passes no output folder, and the same archive must pass in that mode as well.
    EXPECT_EQ(run(path).result, 0) << "test only";
}

TEST_F(DecryptTest, RequestPasswordReplacesTheDefault)
{
    std::string path = archive({member("plain.txt", textBytes("plain")),
                                sealed("secret.txt", textBytes("secret"), "hunter2")});
    RunOptions given;
    given.password = "hunter2";
    EXPECT_EQ(extract(path, given).result, 0);
    EXPECT_EQ(outFile("secret.txt"), textBytes("secret"));

    // The empty string is still a given password, because a non-null pointer sets hasPassword, so
    // it is reported as incorrect, not as missing.
    for (const char *wrong : {"hunter3", ""}) {
        SCOPED_TRACE(wrong);
        // Removing the file from the successful run lets written() show whether a refused member
        // leaves anything behind.
        unlink((out + "/secret.txt").c_str());
        RunOptions options;
        options.password = wrong;
        RunOutcome r = extract(path, options);
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(r.error, "INCORRECT PASSWORD");
        EXPECT_EQ(written(), std::vector<std::string>{"plain.txt"}) << "nothing of the member";
    }
    RunOutcome r = extract(path);  // the default does not fit either
    EXPECT_EQ(r.error, "INCORRECT PASSWORD");
}

TEST_F(DecryptTest, NoPasswordInForce)
{
    defaultPassword = "";  // a build without a default password
    RunOutcome r = extract(archive({sealed("secret.txt", textBytes("secret"), "pw")}));
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.error, "NO PASSWORD");
    EXPECT_TRUE(written().empty());
}

TEST_F(DecryptTest, CheckByteComesFromTheTimeWhenADescriptorFollows)
{
    // Time and CRC differ in their high bytes; each member carries the other one's check byte.
    ZipMember m = sealed("d.txt", textBytes("descriptor member"), "pw");
    m.descriptor = true;
    // buildZip takes a descriptor member's check byte from dosTime >> 8, here 0x7A.
    m.dosTime = 0x7A00;
    uint32_t crc = crc32Of(m.data);
    // If the CRC's high byte were also 0x7A, the second extraction could not tell the two sources
    // apart.
    ASSERT_NE(crc >> 24, 0x7Au);
    RunOptions options;
    options.password = "pw";
    EXPECT_EQ(extract(archive({m}), options).result, 0);

    m.checkByte = static_cast<int>(crc >> 24);  // the CRC's byte: wrong for a descriptor member
    EXPECT_EQ(extract(archive({m}), options).error, "INCORRECT PASSWORD");
}

TEST_F(DecryptTest, WrongPasswordThatPassesTheCheckIsCaughtByTheCrc)
{
    // Find a wrong password whose decrypted check byte happens to fit (about 1 in 256).
    ZipMember m = sealed("lucky.txt", sampleData(5000, true), "right");
    Bytes zip = buildZip({m});
    // The local header is 30 bytes plus the name, and the member has no extra field, so the 12
    // encrypted header bytes start right after the name.
    const size_t headerAt = 30 + m.name.size();  // the encryption header's offset
    // A member without a descriptor is checked against its CRC's high byte.
    uint8_t check = static_cast<uint8_t>(crc32Of(m.data) >> 24);
    std::string lucky;
    for (int i = 0; i < 100000 && lucky.empty(); i++) {
        std::string candidate = "w" + std::to_string(i);
        TestCipher c(candidate);
        uint8_t plain = 0;
        for (size_t k = 0; k < 12; k++) {
            // This is the same keystream byte as TestCipher::encrypt; decrypting XORs it off and
            // updates the keys with the recovered plain byte, as encryption did.
            uint32_t t = (c.k2 & 0xFFFF) | 2;
            plain = static_cast<uint8_t>(zip[headerAt + k] ^ ((t * (t ^ 1)) >> 8));
            c.update(plain);
        }
        // Only the twelfth byte is compared, so this candidate passes the check while its keys
        // turn the payload into garbage.
        if (plain == check)
            lucky = candidate;
    }
    ASSERT_FALSE(lucky.empty());
    writeFileBytes(tmp.file("lucky.zip"), zip);
    RunOptions options;
    options.password = lucky.c_str();
    RunOutcome r = extract(tmp.file("lucky.zip"), options);
    EXPECT_EQ(r.result, 2);
    // rfind at position 0 tests for a prefix: the message must begin with the damage report for
    // this member's output path.
    EXPECT_EQ(r.error.rfind("ZIP damaged: file " + shownPath("lucky.txt"), 0), 0u) << r.error;
}

TEST_F(DecryptTest, TooShortForItsHeaderIsADamagedRecord)
{
    ZipMember m = sealed("short.txt", textBytes("x"), "pw", 0);
    m.sizeGiven = true;
    // Eleven bytes are one fewer than the encryption header alone needs.
    m.compressedSize = 11;
    ZipLayout layout;
    // The archive is written without a central directory, though the end record still points where
    // it would start.
    layout.central = false;
    RunOptions options;
    options.password = "pw";
    RunOutcome r = extract(archive({m}, layout), options);
    EXPECT_EQ(r.result, 2);
    EXPECT_EQ(r.error, "Invalid Zipfile Header");
    EXPECT_TRUE(written().empty());
}

TEST_F(DecryptTest, SkippedMembersAreNotChecked)
{
    FilterList filter({"plain.txt"});
    RunOptions options;
    options.filter = filter.head();
    // The password fits neither sealed member, so a result of 0 shows that members the filter
    // skips, the folder entry included, are never checked against it.
    options.password = "not the member's";
    RunOutcome r = extract(archive({sealed("secret.txt", textBytes("s"), "pw"),
                                    sealed("folder/", {}, "pw", 0),
                                    member("plain.txt", textBytes("p"))}),
                           options);
    EXPECT_EQ(r.result, 0) << r.error;
    EXPECT_EQ(written(), std::vector<std::string>{"plain.txt"});
}

TEST_F(DecryptTest, EncryptionHeaderIsNotCountedInProgress)
{
    // 20474 bytes of data are 6 bytes short of two ticks (20480): with the 12-byte header
    // counted, the report after the member's one read would say 2.
    RunOptions options;
    options.password = "pw";
    RunOutcome r = extract(archive({sealed("a.bin", sampleData(20474, false), "pw", 0)}), options);
    EXPECT_EQ(r.result, 0);
    // 20474 bytes reach one tick; counted with the 12-byte header they would be 20486, past the
    // 20480 of two ticks.
    EXPECT_EQ(r.ticks, (std::vector<unsigned>{0, 1}));
}

}  // namespace
