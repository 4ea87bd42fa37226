// Archives made at test time by Info-ZIP zip, 7-Zip and Python's zipfile, read by the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "crosscheck_support.h"

namespace {

const char *const QN_PASSWORD = "Tr0ub4dor&3";  // the tools' password in these archives

// The names of the whole corpus, sorted.
std::vector<std::string> corpusNames()
{
    std::vector<std::string> names;
    for (const CorpusFile &file : corpus())
        names.push_back(file.name);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Checks that every expected file stands in the folder with its corpus bytes, and nothing else.
void expectExtracted(const std::string &folder, const std::vector<std::string> &names)
{
    EXPECT_EQ(listFolder(folder), sorted(names));
    for (const std::string &name : names)
        EXPECT_TRUE(readWholeFile(folder + "/" + name) == corpusFile(name).bytes) << name << " differs";
}

// Makes an archive with a shell command run in the corpus folder; OUT in the command is the
// archive's path.
std::string makeArchive(const TempFolder &temp, const std::string &name, std::string command)
{
    std::string out = temp.at(name);
    size_t at = command.find("OUT");
    command.replace(at, 3, shellQuote(out));
    int status = runShell("cd " + shellQuote(temp.at("corpus")) + " && " + command + " >/dev/null");
    EXPECT_EQ(status, 0) << command;
    return out;
}

// A small Python script that writes a ZIP with zipfile: mode stored or deflated, a level, files.
const char *const QN_PYTHON_WRITER = R"(
import os, sys, zipfile
out, mode, level = sys.argv[1], sys.argv[2], int(sys.argv[3])
method = zipfile.ZIP_STORED if mode == 'stored' else zipfile.ZIP_DEFLATED
with zipfile.ZipFile(out, 'w', compression=method, compresslevel=level) as archive:
    for name in sys.argv[4:]:
        archive.write(name, os.path.basename(name))
)";

// One producer of whole-corpus archives.
struct ToolCase {
    const char *label;
    const char *command;   // run in the corpus folder; OUT is the archive
    const char *password;  // the password the archive needs, or none
};

const ToolCase QN_TOOL_CASES[] = {
    {"zip -0 (stored)", "zip -q -X -0 OUT *", nullptr},
    {"zip -1", "zip -q -X -1 OUT *", nullptr},
    {"zip -2", "zip -q -X -2 OUT *", nullptr},
    {"zip -3", "zip -q -X -3 OUT *", nullptr},
    {"zip -4", "zip -q -X -4 OUT *", nullptr},
    {"zip -5", "zip -q -X -5 OUT *", nullptr},
    {"zip -6", "zip -q -X -6 OUT *", nullptr},
    {"zip -7", "zip -q -X -7 OUT *", nullptr},
    {"zip -8", "zip -q -X -8 OUT *", nullptr},
    {"zip -9", "zip -q -X -9 OUT *", nullptr},
    {"zip -9 -P (encrypted, data descriptors)", "zip -q -X -9 -P Tr0ub4dor\\&3 OUT *", QN_PASSWORD},
    {"zip -0 -P (encrypted stored)", "zip -q -X -0 -P Tr0ub4dor\\&3 OUT *", QN_PASSWORD},
    {"7z stored", "7z a -bd -tzip -mx=0 OUT *", nullptr},
    {"7z -mx=9 -mfb=258 -mpass=15", "7z a -bd -tzip -mx=9 -mfb=258 -mpass=15 OUT *", nullptr},
    {"7z ZipCrypto", "7z a -bd -tzip -pTr0ub4dor\\&3 -mem=ZipCrypto -mx=9 OUT *", QN_PASSWORD},
    {"python zipfile stored", "python3 ../writer.py OUT stored 0 *", nullptr},
    {"python zipfile deflated 1", "python3 ../writer.py OUT deflated 1 *", nullptr},
    {"python zipfile deflated 9", "python3 ../writer.py OUT deflated 9 *", nullptr},
};

class ToolArchives : public ::testing::TestWithParam<ToolCase> {
protected:
    TempFolder temp;
    void SetUp() override
    {
        runShell("mkdir " + shellQuote(temp.at("corpus")));
        writeCorpus(temp.at("corpus"));
        writeWholeFile(temp.at("writer.py"), QN_PYTHON_WRITER);
    }
};

// Every producer's archive tests clean (crcMode 1) and extracts byte-exact.
TEST_P(ToolArchives, TestsCleanAndExtractsExactly)
{
    const ToolCase &tool = GetParam();
    std::string archive = makeArchive(temp, "a.zip", tool.command);

    EngineRun test;
    test.password = tool.password;
    EngineOutcome tested = runEngineOnFile(archive, test);
    EXPECT_EQ(tested.ran, 1);
    EXPECT_EQ(tested.result, EXTRACT_OK) << tested.lastError;
    EXPECT_EQ(tested.errorCount, 0);
    EXPECT_EQ(sorted(tested.status), corpusNames());

    std::string out = temp.at("out");
    runShell("mkdir " + shellQuote(out));
    EngineRun extract = test;
    extract.outputFolder = out.c_str();
    EngineOutcome extracted = runEngineOnFile(archive, extract);
    EXPECT_EQ(extracted.result, EXTRACT_OK) << extracted.lastError;
    expectExtracted(out, corpusNames());

    // qndist extract on the same archive: exit code 0 and the same bytes.
    std::string viaTool = temp.at("tool");
    std::string command = shellQuote(qndistPath()) + " extract " + shellQuote(archive) + " " + shellQuote(viaTool);
    if (tool.password)
        command += " --password " + shellQuote(tool.password);
    std::string output;
    EXPECT_EQ(runShellCapture(command, &output), 0) << output;
    expectExtracted(viaTool, corpusNames());
}

INSTANTIATE_TEST_SUITE_P(Producers, ToolArchives, ::testing::ValuesIn(QN_TOOL_CASES),
                         [](const ::testing::TestParamInfo<ToolCase> &param) {
                             std::string name;
                             for (const char *p = param.param.label; *p; p++)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name + "_" + std::to_string(param.index);
                         });

class ToolShapes : public ::testing::Test {
protected:
    TempFolder temp;
    void SetUp() override
    {
        runShell("mkdir " + shellQuote(temp.at("corpus")));
        writeCorpus(temp.at("corpus"));
    }
    std::string out(const char *name = "out")
    {
        std::string folder = temp.at(name);
        runShell("mkdir -p " + shellQuote(folder));
        return folder;
    }
};

// Input streamed through a pipe with -fz-: a member named "-" that carries a data descriptor.
TEST_F(ToolShapes, StreamedInputWithoutZip64Extracts)
{
    std::string archive = makeArchive(temp, "s.zip", "cat mixed.bin | zip -q -fz- OUT -");
    std::string folder = out();
    EngineRun run;
    run.outputFolder = folder.c_str();
    EngineOutcome outcome = runEngineOnFile(archive, run);
    EXPECT_EQ(outcome.result, EXTRACT_OK) << outcome.lastError;
    EXPECT_EQ(listFolder(folder), std::vector<std::string>{"-"});
    EXPECT_TRUE(readWholeFile(folder + "/-") == corpusFile("mixed.bin").bytes);
}

// Streamed input without -fz- makes a zip64 entry, whose sizes stand in an extra field that the
// engine does not read: the run ends with "Invalid Zipfile Header" and result 2, nothing stays.
TEST_F(ToolShapes, Zip64EntryIsRefusedCleanly)
{
    std::string archive = makeArchive(temp, "z.zip", "cat text.txt | zip -q OUT -");
    for (bool testOnly : {true, false}) {
        std::string folder = out(testOnly ? "t" : "x");
        EngineRun run;
        run.outputFolder = testOnly ? nullptr : folder.c_str();
        EngineOutcome outcome = runEngineOnFile(archive, run);
        EXPECT_EQ(outcome.result, EXTRACT_FAILED);
        EXPECT_EQ(outcome.errorCount, 1);
        EXPECT_EQ(outcome.lastError, "Invalid Zipfile Header");
        EXPECT_TRUE(listFolder(folder).empty());
    }
}

// Folder entries create nothing; members below folders land by file name, or below the output
// folder with their stored folders when paths are kept (the folders exist beforehand).
TEST_F(ToolShapes, FolderEntriesAndStoredPaths)
{
    runShell("cd " + shellQuote(temp.at("corpus")) + " && mkdir -p docs/sub && cp small.txt docs/ && "
             "cp window.bin docs/sub/ && cp one.bin docs/sub/");
    std::string archive = makeArchive(temp, "f.zip", "zip -q -r OUT docs text.txt");
    std::string listing;
    runShellCapture("unzip -Z1 " + shellQuote(archive), &listing);
    ASSERT_NE(listing.find("docs/sub/\n"), std::string::npos) << "zip wrote no folder entries";

    EngineOutcome tested = runEngineOnFile(archive, EngineRun());
    EXPECT_EQ(tested.result, EXTRACT_OK) << tested.lastError;
    EXPECT_EQ(sorted(tested.status), (std::vector<std::string>{"one.bin", "small.txt", "text.txt", "window.bin"}));

    std::string flat = out("flat");
    EngineRun run;
    run.outputFolder = flat.c_str();
    EngineOutcome outcome = runEngineOnFile(archive, run);
    EXPECT_EQ(outcome.result, EXTRACT_OK) << outcome.lastError;
    expectExtracted(flat, {"one.bin", "small.txt", "text.txt", "window.bin"});

    std::string kept = out("kept");
    runShell("mkdir -p " + shellQuote(kept + "/docs/sub"));
    run.outputFolder = kept.c_str();
    run.keepPaths = true;
    outcome = runEngineOnFile(archive, run);
    EXPECT_EQ(outcome.result, EXTRACT_OK) << outcome.lastError;
    EXPECT_TRUE(readWholeFile(kept + "/docs/small.txt") == corpusFile("small.txt").bytes);
    EXPECT_TRUE(readWholeFile(kept + "/docs/sub/window.bin") == corpusFile("window.bin").bytes);
    EXPECT_TRUE(readWholeFile(kept + "/docs/sub/one.bin") == corpusFile("one.bin").bytes);
    EXPECT_EQ(listFolder(kept), (std::vector<std::string>{"docs", "text.txt"}));
}

// An archive comment after the end record, and a stub in front of the first local header.
TEST_F(ToolShapes, CommentAndPrefixStub)
{
    std::string archive = makeArchive(temp, "c.zip", "zip -q -X -6 OUT text.txt empty.txt program.bin");
    ASSERT_EQ(runShell("echo 'Quarno distribution, built for the cross-check' | zip -q -z " + shellQuote(archive)), 0);
    writeWholeFile(temp.at("stub.bin"), corpusFile("window.bin").bytes.substr(0, 5000));
    ASSERT_EQ(runShell("cat " + shellQuote(temp.at("stub.bin")) + " " + shellQuote(archive) + " > " +
                       shellQuote(temp.at("b.zip"))), 0);
    for (const char *name : {"c.zip", "b.zip"}) {
        SCOPED_TRACE(name);
        std::string folder = out(name[0] == 'c' ? "oc" : "ob");
        EngineRun run;
        run.outputFolder = folder.c_str();
        EngineOutcome outcome = runEngineOnFile(temp.at(name), run);
        EXPECT_EQ(outcome.result, EXTRACT_OK) << outcome.lastError;
        expectExtracted(folder, {"empty.txt", "program.bin", "text.txt"});
    }
}

// Python's zipfile writing to a stream that cannot seek: members with data descriptors and local
// headers without sizes, stored or deflated. The engine reads sizes from local headers only, so it
// refuses such a member as damaged instead of writing an empty file; nothing stays. An empty
// member written the same way is a real empty file and extracts.
TEST_F(ToolShapes, MembersWithoutLocalSizesAreRefused)
{
    writeWholeFile(temp.at("unseekable.py"), R"(
import sys, zipfile
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
method = zipfile.ZIP_DEFLATED if sys.argv[2] == 'deflated' else zipfile.ZIP_STORED
with open(sys.argv[1], 'wb') as f:
    with zipfile.ZipFile(Unseekable(f), 'w', compression=method) as z:
        z.write('text.txt')
        z.writestr('empty.txt', b'')
)");
    for (const char *method : {"deflated", "stored"}) {
        SCOPED_TRACE(method);
        std::string archive = makeArchive(temp, std::string(method) + ".zip",
                                          std::string("python3 ../unseekable.py OUT ") + method);
        std::string folder = out();
        EngineRun run;
        run.outputFolder = folder.c_str();
        EngineOutcome outcome = runEngineOnFile(archive, run);
        EXPECT_EQ(outcome.result, EXTRACT_FAILED);
        EXPECT_EQ(outcome.errorCount, 1);
        EXPECT_NE(outcome.lastError.find("text.txt"), std::string::npos) << outcome.lastError;
        EXPECT_TRUE(listFolder(folder).empty());
    }
}

// Methods and encryptions the engine does not read: Deflate64, bzip2 and LZMA end the run with
// "unknown compression"; an AES-encrypted member fails before its data is read. Nothing stays.
TEST_F(ToolShapes, UnsupportedMethodsAreRefused)
{
    struct Case {
        const char *options;
        const char *message;
    };
    const Case cases[] = {
        {"-mm=Deflate64", "unknown compression"},
        {"-mm=BZip2", "unknown compression"},
        {"-mm=LZMA", "unknown compression"},
        {"-pTr0ub4dor -mem=AES256", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        runShell("rm -f " + shellQuote(temp.at("u.zip")));
        std::string archive = makeArchive(temp, "u.zip", std::string("7z a -bd -tzip ") + c.options + " OUT text.txt");
        std::string folder = out(c.message ? "u" : "aes");
        EngineRun run;
        run.outputFolder = folder.c_str();
        run.password = "Tr0ub4dor";
        EngineOutcome outcome = runEngineOnFile(archive, run);
        EXPECT_EQ(outcome.result, EXTRACT_FAILED);
        EXPECT_EQ(outcome.errorCount, 1);
        if (c.message) {
            EXPECT_EQ(outcome.lastError, c.message);
        }
        EXPECT_TRUE(listFolder(folder).empty()) << outcome.lastError;
    }
}

}  // namespace
