// Damaged copies of tool-made archives: truncated, bit-flipped, wrong password. Each ends in
// one engine message, result 2, and never leaves a partial member behind.
#include <gtest/gtest.h>

#include "crosscheck_support.h"

namespace {

// Where one member's data lies in an archive, found by walking its local headers.
struct MemberSpan {
    std::string name;
    size_t dataStart;
    size_t dataSize;  // compressed, with the encryption header
    bool encrypted;
};

uint32_t get32(const std::string &bytes, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
                                 static_cast<uint8_t>(bytes[at + 2]) << 16 |
                                 static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
}

uint16_t get16(const std::string &bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

std::vector<MemberSpan> memberSpans(const std::string &zip)
{
    std::vector<MemberSpan> spans;
    size_t at = 0;
    while (at + 30 <= zip.size() && get32(zip, at) == 0x04034b50) {
        uint16_t flags = get16(zip, at + 6);
        MemberSpan span;
        span.dataSize = get32(zip, at + 18);
        uint16_t nameLength = get16(zip, at + 26), extraLength = get16(zip, at + 28);
        span.name = zip.substr(at + 30, nameLength);
        span.dataStart = at + 30 + nameLength + extraLength;
        span.encrypted = flags & 1;
        spans.push_back(span);
        at = span.dataStart + span.dataSize + ((flags & 8) ? 16 : 0);
    }
    return spans;
}

const std::vector<std::string> QN_MEMBERS = {"text.txt", "small.txt", "program.bin", "window.bin", "random.bin"};

class DamagedArchives : public ::testing::TestWithParam<bool> {
protected:
    TempFolder temp;
    std::string original;               // the intact archive's bytes
    std::vector<MemberSpan> spans;
    const char *password = nullptr;

    void SetUp() override
    {
        bool encrypted = GetParam();
        runShell("mkdir " + shellQuote(temp.at("corpus")));
        writeCorpus(temp.at("corpus"));
        std::string names;
        for (const std::string &name : QN_MEMBERS)
            names += " " + name;
        password = encrypted ? "swordfish" : nullptr;
        std::string command = std::string("zip -q -X -6 ") + (encrypted ? "-P swordfish " : "") +
                              shellQuote(temp.at("a.zip")) + names;
        ASSERT_EQ(runShell("cd " + shellQuote(temp.at("corpus")) + " && " + command), 0);
        original = readWholeFile(temp.at("a.zip"));
        spans = memberSpans(original);
        ASSERT_EQ(spans.size(), QN_MEMBERS.size());
    }

    // Runs the engine with output on a damaged copy into a fresh folder; returns the outcome.
    EngineOutcome extractCopy(const std::string &bytes, const std::string &folder, const char *pass)
    {
        writeWholeFile(temp.at("damaged.zip"), bytes);
        runShell("rm -rf " + shellQuote(folder) + " && mkdir " + shellQuote(folder));
        EngineRun run;
        run.outputFolder = folder.c_str();
        run.password = pass;
        return runEngineOnFile(temp.at("damaged.zip"), run);
    }

    // Members before index are complete and exact; nothing from index on stays, not even a
    // member whose CRC failed.
    void expectNoPartialMember(const std::string &folder, size_t index, const EngineOutcome &outcome)
    {
        for (size_t i = 0; i < spans.size(); i++) {
            std::string path = folder + "/" + spans[i].name;
            if (i < index) {
                EXPECT_TRUE(readWholeFile(path) == corpusFile(spans[i].name).bytes) << spans[i].name;
            } else {
                EXPECT_FALSE(fileExists(path)) << spans[i].name << " stayed after: " << outcome.lastError;
            }
        }
    }
};

// Cut inside each member's data: message 1037, the cut member removed, earlier ones kept.
TEST_P(DamagedArchives, TruncatedInsideAMember)
{
    for (size_t i = 0; i < spans.size(); i++) {
        for (size_t keep : {spans[i].dataStart + spans[i].dataSize / 2, spans[i].dataStart + spans[i].dataSize - 1}) {
            SCOPED_TRACE(spans[i].name + " cut at " + std::to_string(keep));
            std::string folder = temp.at("out");
            EngineOutcome outcome = extractCopy(original.substr(0, keep), folder, password);
            EXPECT_EQ(outcome.result, EXTRACT_FAILED);
            EXPECT_EQ(outcome.errorCount, 1);
            EXPECT_EQ(outcome.lastError.rfind("Error reading", 0), 0u) << outcome.lastError;
            expectNoPartialMember(folder, i, outcome);
            if (spans[i].dataSize > 1) {
                EXPECT_FALSE(fileExists(folder + "/" + spans[i].name));
            }
        }
    }
}

// Cut after the last member's data: every member is written, then the missing central
// directory ends the run with 1037.
TEST_P(DamagedArchives, TruncatedBeforeTheCentralDirectory)
{
    const MemberSpan &last = spans.back();
    size_t end = last.dataStart + last.dataSize;
    if (original.size() >= end + 16 && get32(original, end) == 0x08074b50)
        end += 16;  // the data descriptor belongs to the member
    std::string folder = temp.at("out");
    EngineOutcome outcome = extractCopy(original.substr(0, end), folder, password);
    EXPECT_EQ(outcome.result, EXTRACT_FAILED);
    EXPECT_EQ(outcome.lastError.rfind("Error reading", 0), 0u) << outcome.lastError;
    expectNoPartialMember(folder, spans.size(), outcome);
}

// One bit flipped in each member's data, at several places: either the flip was harmless and
// every member is exact, or one message names the damage and no partial member stays.
TEST_P(DamagedArchives, BitFlippedInsideAMember)
{
    int failures = 0;
    for (size_t i = 0; i < spans.size(); i++) {
        size_t first = spans[i].dataStart + (spans[i].encrypted ? 12 : 0);
        size_t size = spans[i].dataStart + spans[i].dataSize - first;
        if (size == 0)
            continue;
        for (size_t offset : {size_t(0), size / 3, size / 2, size - 1}) {
            for (int bit : {0, 5}) {
                SCOPED_TRACE(spans[i].name + " byte " + std::to_string(offset) + " bit " + std::to_string(bit));
                std::string copy = original;
                copy[first + offset] = static_cast<char>(copy[first + offset] ^ (1 << bit));
                std::string folder = temp.at("out");
                EngineOutcome outcome = extractCopy(copy, folder, password);
                if (outcome.result == EXTRACT_OK) {
                    expectNoPartialMember(folder, spans.size(), outcome);
                    continue;
                }
                failures++;
                EXPECT_EQ(outcome.result, EXTRACT_FAILED);
                EXPECT_EQ(outcome.errorCount, 1);
                EXPECT_EQ(outcome.lastError.rfind("ZIP damaged: file ", 0), 0u) << outcome.lastError;
                EXPECT_NE(outcome.lastError.find(spans[i].name), std::string::npos) << outcome.lastError;
                expectNoPartialMember(folder, i, outcome);
            }
        }
    }
    EXPECT_GT(failures, 30) << "nearly every flip must be caught";
}

// A wrong password, and the build's default where the archive needs another: the first
// encrypted member fails its check before anything of it is created. A password given for an
// archive without encrypted members changes nothing.
TEST_P(DamagedArchives, WrongPassword)
{
    for (const char *wrong : {"swordfisH", static_cast<const char *>(nullptr)}) {
        std::string folder = temp.at("out");
        EngineOutcome outcome = extractCopy(original, folder, wrong);
        if (!GetParam()) {
            EXPECT_EQ(outcome.result, EXTRACT_OK) << outcome.lastError;
            expectNoPartialMember(folder, spans.size(), outcome);
            continue;
        }
        EXPECT_EQ(outcome.result, EXTRACT_FAILED);
        EXPECT_EQ(outcome.errorCount, 1);
        EXPECT_EQ(outcome.lastError, "INCORRECT PASSWORD");
        EXPECT_TRUE(listFolder(folder).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(ZipMinus6, DamagedArchives, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param) {
                             return param.param ? std::string("Encrypted") : std::string("Plain");
                         });

}  // namespace
