// qndist as a user runs it: test and extract on tool-made archives, pack and verify of a
// distribution folder, read back by Info-ZIP and Python as independent readers.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <fcntl.h>
#include <unistd.h>

#include <libdeflate.h>

#include "build_settings.h"
#include "crosscheck_support.h"
#include "generated_contents.h"
#include "member_compressor.h"
#include "platform.h"

namespace {

std::string qndist(const std::string &arguments)
{
    return shellQuote(qndistPath()) + " " + arguments;
}

class QndistCommands : public ::testing::Test {
protected:
    TempFolder temp;
    void SetUp() override
    {
        runShell("mkdir " + shellQuote(temp.at("corpus")));
        writeCorpus(temp.at("corpus"));
    }
    std::string make(const std::string &name, const std::string &command)
    {
        EXPECT_EQ(runShell("cd " + shellQuote(temp.at("corpus")) + " && " + command + " " +
                           shellQuote(temp.at(name)) + " text.txt program.bin empty.txt window.bin >/dev/null"),
                  0);
        return temp.at(name);
    }
};

// test lists every member and succeeds; extract writes them byte-exact, with a password too.
TEST_F(QndistCommands, TestAndExtractToolArchives)
{
    struct Case {
        const char *name, *command, *options;
    };
    const Case cases[] = {
        {"zip9.zip", "zip -q -X -9", ""},
        {"7z.zip", "7z a -bd -tzip -mx=9 -mfb=258 -mpass=15", ""},
        {"crypt.zip", "7z a -bd -tzip -pBlue.Moon -mem=ZipCrypto", "--password Blue.Moon"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string archive = make(c.name, c.command);
        std::string output;
        EXPECT_EQ(runShellCapture(qndist("test " + shellQuote(archive) + " " + c.options), &output), 0) << output;
        for (const char *member : {"text.txt", "program.bin", "empty.txt", "window.bin"})
            EXPECT_NE(output.find(std::string("testing: ") + member), std::string::npos) << output;
        std::string folder = temp.at(std::string("x-") + c.name);
        EXPECT_EQ(runShellCapture(qndist("extract " + shellQuote(archive) + " " + shellQuote(folder) + " " + c.options),
                                  &output),
                  0)
            << output;
        for (const char *member : {"text.txt", "program.bin", "empty.txt", "window.bin"})
            EXPECT_TRUE(readWholeFile(folder + "/" + member) == corpusFile(member).bytes) << member;
    }
}

// Failures end with exit code 2 and the engine's message; a partial member never stays.
TEST_F(QndistCommands, FailuresShowTheEnginesMessage)
{
    std::string archive = make("a.zip", "zip -q -X -6 -P Blue.Moon");
    std::string output;
    EXPECT_EQ(runShellCapture(qndist("test " + shellQuote(archive) + " --password Red.Sun"), &output), 2);
    EXPECT_NE(output.find("INCORRECT PASSWORD"), std::string::npos) << output;

    std::string bytes = readWholeFile(archive);
    writeWholeFile(temp.at("cut.zip"), bytes.substr(0, bytes.size() / 2));
    std::string folder = temp.at("cut");
    EXPECT_EQ(runShellCapture(qndist("extract " + shellQuote(temp.at("cut.zip")) + " " + shellQuote(folder) +
                                     " --password Blue.Moon"),
                              &output),
              2);
    EXPECT_NE(output.find("Error reading"), std::string::npos) << output;
    for (const std::string &name : listFolder(folder))
        EXPECT_TRUE(readWholeFile(folder + "/" + name) == corpusFile(name).bytes) << name << " is partial";

    EXPECT_EQ(runShellCapture(qndist("test " + shellQuote(temp.at("none.zip"))), &output), 2);
    EXPECT_NE(output.find("Can't open input file"), std::string::npos) << output;
    EXPECT_EQ(runShellCapture(qndist("frobnicate x"), &output), 2);
    EXPECT_EQ(runShellCapture(qndist("--help"), &output), 0);
    EXPECT_NE(output.find("pack PRODUCT_DIR SETUP_EXE DIST_DIR"), std::string::npos);
}

// --keep-paths recreates the stored folders below the output folder.
TEST_F(QndistCommands, ExtractKeepsPaths)
{
    runShell("cd " + shellQuote(temp.at("corpus")) + " && mkdir -p a/b && cp small.txt a/b/ && cp one.bin a/");
    ASSERT_EQ(runShell("cd " + shellQuote(temp.at("corpus")) + " && zip -q -r " + shellQuote(temp.at("p.zip")) +
                       " a text.txt"),
              0);
    std::string folder = temp.at("kept"), output;
    EXPECT_EQ(runShellCapture(qndist("extract " + shellQuote(temp.at("p.zip")) + " " + shellQuote(folder) +
                                     " --keep-paths"),
                              &output),
              0)
        << output;
    EXPECT_TRUE(readWholeFile(folder + "/a/b/small.txt") == corpusFile("small.txt").bytes);
    EXPECT_TRUE(readWholeFile(folder + "/a/one.bin") == corpusFile("one.bin").bytes);
    EXPECT_TRUE(readWholeFile(folder + "/text.txt") == corpusFile("text.txt").bytes);
}

// Ctrl-C during a run: the archive holds one stored member of 1 GiB (a sparse file, so it
// costs no disk), far more than a run gets through before SIGINT follows the member's line.
// Exit 99, no message from the engine, and the partly written member is removed.
TEST_F(QndistCommands, CtrlCCancelsWithExitCode99)
{
    std::string archivePath = temp.at("big.zip");
    const uint32_t size = 1u << 30;
    const uint8_t header[] = {0x50, 0x4b, 0x03, 0x04, 10, 0, 0, 0, 0, 0, 0, 0, 0x21, 0,
                              0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0x40, 0, 0, 0, 0x40, 7, 0, 0, 0};
    static_assert(sizeof header == 30, "local header");
    int file = open(archivePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, header, sizeof header), static_cast<ssize_t>(sizeof header));
    ASSERT_EQ(write(file, "big.bin", 7), 7);
    ASSERT_EQ(ftruncate(file, static_cast<off_t>(sizeof header + 7 + size)), 0);
    close(file);

    for (const char *command : {"test", "extract"}) {
        SCOPED_TRACE(command);
        std::string folder = temp.at(std::string("out-") + command);
        int output[2];
        ASSERT_EQ(pipe(output), 0);
        pid_t child = fork();
        if (child == 0) {
            dup2(output[1], 1);
            dup2(output[1], 2);
            close(output[0]);
            bool extract = !std::strcmp(command, "extract");
            execl(qndistPath().c_str(), "qndist", command, archivePath.c_str(),
                  extract ? folder.c_str() : static_cast<char *>(nullptr), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(output[1]);
        std::string seen;
        char buffer[256];
        while (seen.find(": big.bin") == std::string::npos) {
            ssize_t got = read(output[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            seen.append(buffer, static_cast<size_t>(got));
        }
        kill(child, SIGINT);
        for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;)
            seen.append(buffer, static_cast<size_t>(got));
        close(output[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << seen;
        EXPECT_EQ(WEXITSTATUS(status), 99) << seen;
        EXPECT_NE(seen.find("cancelled"), std::string::npos) << seen;
        EXPECT_TRUE(listFolder(folder).empty()) << "the partly written member stayed";
    }
}

const char *const QN_LOOSE[] = {"README.TXT", "QUARNO.TXT", "LICENSE.TXT", "VENDOR.TXT",
                                "WHATSNEW.TXT", "FILE_ID.DIZ", "ORDER.TXT"};

// Nanoseconds of a file's last-write time.
long long mtimeNanos(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

void setMtimeNanos(const std::string &path, long long nanos)
{
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(nanos / 1000000000LL);
    times[0].tv_nsec = static_cast<long>(nanos % 1000000000LL);
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class QndistPack : public ::testing::Test {
protected:
    // Setup programs made once by mingw-w64: a 32-bit Windows GUI program, the same program as a
    // console program and as a library, for the refusals of what is no setup program, and as an
    // x86-64 GUI program (the install benchmark's twin).
    static TempFolder *programs;
    static void SetUpTestSuite()
    {
        programs = new TempFolder();
        std::string output;
        ASSERT_EQ(runShellCapture("cd " + shellQuote(programs->path) +
                                      " && printf '#include <windows.h>\nint WINAPI WinMain(HINSTANCE a, HINSTANCE b, "
                                      "LPSTR c, int d) { return 0; }\n' > gui.c"
                                      " && i686-w64-mingw32-gcc -O1 -s -mwindows -o SETUP.EXE gui.c"
                                      " && printf 'int main(void) { return 0; }\n' > console.c"
                                      " && i686-w64-mingw32-gcc -O1 -s -o CONSOLE.EXE console.c"
                                      " && i686-w64-mingw32-gcc -O1 -s -shared -o LIBRARY.DLL console.c"
                                      " && x86_64-w64-mingw32-gcc -O1 -s -mwindows -o SETUP64.EXE gui.c",
                                  &output),
                  0)
            << output;
    }
    static void TearDownTestSuite()
    {
        delete programs;
        programs = nullptr;
    }

    TempFolder temp;
    std::string product, setup, dist;
    const long long setupTime = 1700000000LL * 1000000000LL + 123456789LL;  // not on a 100-ns step

    void SetUp() override
    {
        product = temp.at("product");
        setup = temp.at("SETUP.EXE");
        dist = temp.at("dist");
        runShell("mkdir -p " + shellQuote(product + "/help"));
        writeWholeFile(product + "/QUARNO32.EXE", corpusFile("program.bin").bytes);
        writeWholeFile(product + "/qnshlex1.dll", corpusFile("random.bin").bytes);
        writeWholeFile(product + "/help/quarno.hlp", corpusFile("text.txt").bytes);
        writeWholeFile(product + "/empty.dat", "");
        for (const char *name : QN_LOOSE)
            writeWholeFile(product + "/" + name, std::string("loose file ") + name + "\r\n");
        writeWholeFile(setup, readWholeFile(programs->at("SETUP.EXE")));
        setMtimeNanos(setup, setupTime);
    }

    int pack(const std::string &extra, std::string *output)
    {
        return runShellCapture(qndist("pack " + shellQuote(product) + " " + shellQuote(setup) + " " + shellQuote(dist) +
                                      " " + extra),
                               output);
    }
};

TempFolder *QndistPack::programs = nullptr;

// A packed distribution: the archive holds the product (main executable renamed, loose files
// left out), an independent reader accepts it, the loose files carry SETUP.EXE's time to the
// 100-ns unit, and verify passes.
TEST_F(QndistPack, PackThenVerify)
{
    for (bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt ? "encrypted" : "plain");
        runShell("rm -rf " + shellQuote(dist));
        std::string output;
        ASSERT_EQ(pack(encrypt ? "--encrypt" : "", &output), 0) << output;
        EXPECT_EQ(output.find(QN_DEFAULT_PASSWORD), std::string::npos) << "the password was printed";

        std::string archive = dist + "/setup.qn";
        std::string listing;
        ASSERT_EQ(runShellCapture("unzip -Z -l " + shellQuote(archive), &listing), 0) << listing;
        EXPECT_NE(listing.find("quarno32.ex_"), std::string::npos) << listing;
        EXPECT_NE(listing.find("help/quarno.hlp"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("QUARNO32.EXE"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("README.TXT"), std::string::npos) << listing;
        EXPECT_NE(listing.find("stor"), std::string::npos) << "random data must be stored: " << listing;
        EXPECT_NE(listing.find("defX"), std::string::npos) << "text must be deflated at maximum: " << listing;

        // Python's zipfile as an independent reader; the password goes through standard input.
        const char *reader =
            "import sys, zipfile, hashlib\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "pwd = sys.stdin.read().encode()\n"
            "for i in z.infolist():\n"
            "    data = z.read(i, pwd=pwd or None)\n"
            "    print(i.filename, len(data), hashlib.sha256(data).hexdigest())\n";
        writeWholeFile(temp.at("read.py"), reader);
        std::string expected;
        runShellCapture("cd " + shellQuote(product) +
                            " && for f in QUARNO32.EXE empty.dat help/quarno.hlp qnshlex1.dll; do printf '%s %s %s\\n' "
                            "\"$f\" $(stat -c %s \"$f\") $(sha256sum < \"$f\" | cut -d' ' -f1); done",
                        &expected);
        size_t at = expected.find("QUARNO32.EXE");
        expected.replace(at, 12, "quarno32.ex_");
        writeWholeFile(temp.at("pwd"), encrypt ? QN_DEFAULT_PASSWORD : "");
        std::string read;
        ASSERT_EQ(runShellCapture("python3 " + shellQuote(temp.at("read.py")) + " " + shellQuote(archive) + " < " +
                                      shellQuote(temp.at("pwd")) + " | sort",
                                  &read),
                  0)
            << read;
        std::string sortedExpected;
        runShellCapture("printf '%s' " + shellQuote(expected) + " | sort", &sortedExpected);
        EXPECT_EQ(read, sortedExpected);

        long long stamp = mtimeNanos(dist + "/SETUP.EXE");
        EXPECT_EQ(stamp, setupTime / 100 * 100) << "SETUP.EXE keeps its time, to the 100-ns unit";
        for (const char *name : QN_LOOSE) {
            EXPECT_EQ(mtimeNanos(dist + "/" + name), stamp) << name;
            EXPECT_EQ(readWholeFile(dist + "/" + name), readWholeFile(product + "/" + name));
        }
        EXPECT_TRUE(readWholeFile(dist + "/SETUP.EXE") == readWholeFile(setup));
        EXPECT_EQ(runShellCapture(qndist("verify " + shellQuote(dist)), &output), 0) << output;
    }
}

// verify finds what the setup would refuse, and says what it is.
TEST_F(QndistPack, VerifyReportsEachFault)
{
    std::string output;
    ASSERT_EQ(pack("--encrypt", &output), 0) << output;
    runShell("cp -a " + shellQuote(dist) + " " + shellQuote(temp.at("good")));
    struct Fault {
        const char *label;
        std::string command;  // damages the copy in $D
        const char *says;
    };
    const Fault faults[] = {
        {"stamp 100 ns off", "touch -d \"$(date -d @1700000000.1234568 '+%F %T.%N')\" \"$D/VENDOR.TXT\"", "VENDOR.TXT was last written"},
        {"loose file missing", "rm \"$D/ORDER.TXT\"", "ORDER.TXT is missing"},
        {"archive missing", "rm \"$D/setup.qn\"", "setup.qn is missing"},
        {"archive damaged", "printf 'XXXX' | dd of=\"$D/setup.qn\" bs=1 seek=5000 conv=notrunc 2>/dev/null", "ZIP damaged"},
        {"no main executable", "rm \"$D/setup.qn\" && cd " + shellQuote(product) + " && zip -q -P " +
                                   shellQuote(QN_DEFAULT_PASSWORD) + " \"$D/setup.qn\" empty.dat qnshlex1.dll",
         "has no member quarno32.ex_"},
    };
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.label);
        std::string copy = temp.at("bad");
        runShell("rm -rf " + shellQuote(copy) + " && cp -a " + shellQuote(temp.at("good")) + " " + shellQuote(copy));
        ASSERT_EQ(runShell("D=" + shellQuote(copy) + "; " + fault.command), 0);
        EXPECT_EQ(runShellCapture(qndist("verify " + shellQuote(copy)), &output), 2);
        EXPECT_NE(output.find(fault.says), std::string::npos) << output;
    }
}

// Every file below a folder with its bytes: what a failed pack must leave.
std::string treeOf(const std::string &folder)
{
    std::string tree;
    runShellCapture("cd " + shellQuote(folder) + " && find . -print | sort && find . -type f | sort | xargs -r sha256sum",
                    &tree);
    return tree;
}

// pack refuses what the setup could not install, before it writes anything.
TEST_F(QndistPack, PackRefusals)
{
    struct Refusal {
        const char *label;
        std::string command;  // changes the product folder in $P
        const char *says;
        std::string distDir;  // DIST_DIR when not the usual one
    };
    const std::string longPath = "deep/" + std::string(200, 'n') + "/" + std::string(60, 'm');
    const Refusal refusals[] = {
        {"loose file missing", "rm \"$P/LICENSE.TXT\"", "no LICENSE.TXT", ""},
        {"main executable missing", "rm \"$P/QUARNO32.EXE\"", "no main executable QUARNO32.EXE", ""},
        {"device name", "touch \"$P/aux.txt\"", "DOS device name", ""},
        {"device name with blanks", "touch \"$P/COM1 .dat\"", "DOS device name", ""},
        {"trailing dot", "touch \"$P/name.\"", "ends with a dot", ""},
        {"control character", "touch \"$P/tab$(printf '\\t')name\"", "printable ASCII", ""},
        {"not ASCII", "touch \"$P/caf$(printf '\\303\\251').txt\"", "printable ASCII", ""},
        {"colon", "touch \"$P/a:b\"", "cannot hold", ""},
        {"too long", "mkdir -p \"$(dirname \"$P/" + longPath + "\")\" && touch \"$P/" + longPath + "\"", "longer than", ""},
        {"duplicate base name", "mkdir -p \"$P/x\" \"$P/y\" && touch \"$P/x/same.dll\" \"$P/y/same.dll\"", "same file name", ""},
        {"member named like a loose file", "mkdir -p \"$P/doc\" && touch \"$P/doc/readme.txt\"", "same file name", ""},
        // Links lead outside the product: a linked folder would ship another folder's files.
        {"linked folder", "mkdir -p \"$P/../outside\" && echo key > \"$P/../outside/private.key\" && ln -s "
                          "\"$P/../outside\" \"$P/docs\"",
         "docs is a symbolic link", ""},
        {"linked loose file", "echo key > \"$P/../private.key\" && rm \"$P/ORDER.TXT\" && ln -s \"$P/../private.key\" "
                              "\"$P/ORDER.TXT\"",
         "ORDER.TXT is a symbolic link", ""},
        // pack would write over the product and ship its own output the next time.
        {"into the product folder", ":", "lies in the product folder", product},
        {"below the product folder", "mkdir \"$P/out\"", "lies in the product folder", product + "/out/new"},
        {"into the product through a link", "ln -s \"$P\" \"$P/../via\"", "lies in the product folder",
         temp.at("via/dist")},
    };
    for (const char *threads : {"--threads 0", "--threads 257", "--threads x", "--threads", "--threads ' 2'",
                                "--threads +2", "--threads 01", "--threads 99999999999999999999"}) {
        std::string output;
        EXPECT_EQ(pack(threads, &output), 2) << threads;
        EXPECT_NE(output.find("--threads takes a number of threads from 1 to 256"), std::string::npos) << output;
    }
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.label);
        runShell("rm -rf " + shellQuote(dist) + " " + shellQuote(temp.at("saved")) + " && cp -a " + shellQuote(product) +
                 " " + shellQuote(temp.at("saved")));
        ASSERT_EQ(runShell("P=" + shellQuote(product) + "; " + refusal.command), 0);
        const std::string usualDist = dist;
        if (!refusal.distDir.empty())
            dist = refusal.distDir;
        const std::string productBefore = treeOf(product);
        std::string output;
        EXPECT_EQ(pack("", &output), 2);
        EXPECT_NE(output.find(refusal.says), std::string::npos) << output;
        EXPECT_FALSE(fileExists(dist + "/setup.qn"));
        if (!refusal.distDir.empty()) {
            EXPECT_EQ(treeOf(product), productBefore) << "the product folder was changed";
        }
        dist = usualDist;
        runShell("rm -rf " + shellQuote(product) + " " + shellQuote(temp.at("via")) + " && mv " +
                 shellQuote(temp.at("saved")) + " " + shellQuote(product));
    }
}

// Every file of a distribution folder, by name.
std::map<std::string, std::string> distributionFiles(const std::string &folder)
{
    std::string names;
    runShellCapture("cd " + shellQuote(folder) + " && ls -A", &names);
    std::map<std::string, std::string> files;
    size_t start = 0;
    for (size_t end; (end = names.find('\n', start)) != std::string::npos; start = end + 1)
        files[names.substr(start, end - start)] = readWholeFile(folder + "/" + names.substr(start, end - start));
    return files;
}

// The same product packed with one thread and with several, twice each, gives the same bytes in
// setup.qn and every other file of the distribution, plain and encrypted. The product has more
// members than the workers' window, of sizes that make later members finish before earlier ones.
TEST_F(QndistPack, SameBytesWhateverTheThreads)
{
    const std::string program = corpusFile("program.bin").bytes, text = corpusFile("text.txt").bytes;
    for (int i = 0; i < 40; i++) {
        const std::string &source = i % 3 ? text : program;
        size_t size = std::min(source.size(), (i % 7 ? 500 : 90000) + static_cast<size_t>(i) * 997);
        writeWholeFile(product + "/help/part" + std::to_string(i) + ".dat", source.substr(0, size));
    }
    for (const char *mode : {"", "--encrypt "}) {
        SCOPED_TRACE(*mode ? "encrypted" : "plain");
        std::map<std::string, std::string> first;
        for (const char *threads : {"--threads 1", "--threads 5", "--threads 1", "--threads 5", ""}) {
            SCOPED_TRACE(threads);
            runShell("rm -rf " + shellQuote(dist));
            std::string output;
            ASSERT_EQ(pack(mode + std::string(threads), &output), 0) << output;
            std::map<std::string, std::string> files = distributionFiles(dist);
            EXPECT_EQ(files.size(), 9u);
            if (first.empty()) {
                first = files;
                continue;
            }
            for (const auto &file : first)
                EXPECT_TRUE(files[file.first] == file.second) << file.first << " differs";
        }
        EXPECT_EQ(runShell(qndist("test --quiet " + shellQuote(dist + "/setup.qn")) + " >/dev/null"), 0);
    }
}

// On a terminal, pack and test draw a progress line on standard error and clear it at the end;
// on a pipe, in CI and with --quiet nothing but their usual output appears.
TEST_F(QndistPack, ProgressLineOnlyOnATerminal)
{
    struct Run {
        const char *label;
        std::string command;
        bool terminal;
        bool shows;
    };
    const std::string packCommand = qndist("pack " + shellQuote(product) + " " + shellQuote(setup) + " " + shellQuote(dist));
    const std::string testCommand = qndist("test " + shellQuote(dist + "/setup.qn"));
    const Run runs[] = {
        {"pack on a terminal", packCommand, true, true},
        {"test on a terminal", testCommand, true, true},
        {"pack --quiet on a terminal", packCommand + " --quiet", true, false},
        {"pack in CI on a terminal", "CI=true " + packCommand, true, false},
        {"pack on a pipe", packCommand, false, false},
        {"test on a pipe", testCommand, false, false},
    };
    for (const Run &run : runs) {
        SCOPED_TRACE(run.label);
        std::string output;
        // script(1) gives the command a terminal and copies what it wrote there.
        std::string command = run.terminal ? "env -u CI script -qec " + shellQuote(run.command) + " /dev/null"
                                           : "env -u CI " + run.command + " 2>&1";
        if (run.command.find("CI=true") == 0)
            command = "script -qec " + shellQuote(run.command) + " /dev/null";
        ASSERT_EQ(runShellCapture(command, &output), 0) << output;
        bool shown = output.find(" MB (") != std::string::npos && output.find("members") != std::string::npos;
        EXPECT_EQ(shown, run.shows) << output;
        if (!run.terminal) {
            EXPECT_EQ(output.find('\r'), std::string::npos) << "a carriage return on a pipe: " << output;
        }
        if (shown) {
            // The line is overwritten with spaces and the cursor put back before the last output.
            size_t line = output.rfind(" MB (");
            size_t cleared = output.find("\r", line);
            ASSERT_NE(cleared, std::string::npos) << output;
            size_t back = output.find_first_not_of(' ', cleared + 1);
            ASSERT_NE(back, std::string::npos) << output;
            EXPECT_EQ(output[back], '\r') << "the progress line was not cleared: " << output;
        }
    }
}

// Bytes the process has read so far (its rchar), or -1 once it is gone.
long long bytesReadBy(pid_t process)
{
    std::ifstream io("/proc/" + std::to_string(process) + "/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// Processor seconds that libdeflate at pack's level takes for a piece of text, scaled to size.
double secondsToDeflate(const std::string &piece, uint64_t size)
{
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(QND_DEFLATE_LEVEL);
    std::string out(piece.size(), '\0');
    timespec start, end;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    size_t made = libdeflate_deflate_compress(compressor, piece.data(), piece.size(), &out[0], out.size());
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    libdeflate_free_compressor(compressor);
    EXPECT_GT(made, 0u);
    double seconds = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    return seconds * static_cast<double>(size) / static_cast<double>(piece.size());
}

// SIGTERM while a large member is being compressed: pack exits as interrupted without waiting
// for deflate (it has used far less processor time than deflating that member takes), the work
// folder is gone, and no member after the stop was opened (watched with inotify, which root's
// permissions do not get around). The members after the large one fill the window that two
// workers take ahead, so that the next one is held back by the window and not by the memory
// budget: the stop frees a place in the window, and only the stop keeps a worker from taking it.
TEST_F(QndistPack, StopDoesNotWaitForTheMemberBeingCompressed)
{
    const uint32_t bigSize = 100u << 20;  // under half the 256 MB budget: it leaves room for others
    const int windowAfterBig = 2 * 4 - 1;  // members taken ahead with --threads 2, after the large one
    const uint32_t seed = 26;
    const std::string later = product + "/big/later";  // sorted right after big/a.txt and big/bN.txt
    runShell("mkdir -p " + shellQuote(later));
    double bigDeflateSeconds = 0;
    {
        std::string text = generatedText(bigSize, seed);
        writeWholeFile(product + "/big/a.txt", text);
        text.resize(8u << 20);
        bigDeflateSeconds = secondsToDeflate(text, bigSize);
    }
    for (int i = 0; i < windowAfterBig; i++)
        writeWholeFile(product + "/big/b" + std::to_string(i) + ".txt", generatedText(5000, seed + 10 + i));
    for (int i = 0; i < 3; i++)
        writeWholeFile(later + "/part" + std::to_string(i) + ".txt", generatedText(5000, seed + i));
    int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, later.c_str(), IN_OPEN), 0);

    const std::string outputPath = temp.at("pack-output.txt");
    pid_t child = fork();
    if (child == 0) {
        int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(output, 1);
        dup2(output, 2);
        execl(qndistPath().c_str(), "qndist", "pack", product.c_str(), setup.c_str(), dist.c_str(), "--threads", "2",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // The work folder is there and the large member read: it is being compressed now.
    auto workFolders = [this] {
        std::vector<std::string> found;
        for (const std::string &name : listFolder(temp.path))
            if (name.find("dist.qndist-") == 0)
                found.push_back(name);
        return found;
    };
    // An early end is seen without reaping the child, so that it is reaped below with its output.
    auto ended = [child] {
        siginfo_t info = {};
        return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
    };
    bool compressing = false;
    for (int polls = 0; polls < 60000 && !compressing && !ended(); polls++) {  // a bound against a hang only
        compressing = !workFolders().empty() && bytesReadBy(child) >= static_cast<long long>(bigSize);
        if (!compressing)
            usleep(1000);
    }
    kill(child, SIGTERM);  // an ended child is not reaped yet: its pid is still its own
    // A pack that does not end on the stop is killed, not waited for until the suite's time-out.
    bool endedOnStop = ended();
    for (int polls = 0; polls < 120000 && !endedOnStop; polls++) {  // a bound against a hang only
        usleep(1000);
        endedOnStop = ended();
    }
    if (!endedOnStop)
        kill(child, SIGKILL);
    int status = 0;
    rusage usage;
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    std::string output = readWholeFile(outputPath);
    ASSERT_TRUE(endedOnStop) << "pack did not end within two minutes of the stop: " << output;
    ASSERT_TRUE(compressing) << "pack ended (status " << status << ") or never got to the large member: " << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 99) << output;
    EXPECT_NE(output.find("interrupted"), std::string::npos) << output;
    EXPECT_TRUE(workFolders().empty()) << "the work folder was left behind";
    EXPECT_FALSE(fileExists(dist));

    double usedSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    EXPECT_LT(usedSeconds, bigDeflateSeconds / 2)
        << "pack used about as much processor time as deflating the large member takes: it waited for it";

    std::vector<std::string> opened;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
        for (char *at = events; at < events + got;) {
            const inotify_event *event = reinterpret_cast<const inotify_event *>(at);
            if (event->len)  // a file in the folder, not the folder listed
                opened.push_back(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_TRUE(opened.empty()) << "a member after the stop was read: " << opened.front();
}

// A product file, or a folder it lies in, replaced after the listing while pack is held at its
// first progress drawing (beyond the workers' window of members, or a loose file): by a symbolic
// link, by a link to a folder outside holding a file of the same name and size, or by a hard link
// to an outside file of the same size. pack packs nothing from outside, refuses by name and leaves
// nothing beside the distribution.
TEST_F(QndistPack, FileSwappedAfterTheListingIsNotPacked)
{
    const std::string outside = temp.at("outside");
    runShell("mkdir -p " + shellQuote(outside) + " " + shellQuote(product + "/zzdocs"));
    for (int i = 0; i < 6; i++)  // after the first four members, beyond one worker's window of four
        writeWholeFile(product + "/zz" + std::to_string(i) + ".dat", "member " + std::to_string(i));
    writeWholeFile(product + "/zzdocs/zzformats.txt", "product text");
    writeWholeFile(outside + "/zzformats.txt", "outside text");  // the same size
    writeWholeFile(outside + "/zz5.dat", "outside!");             // as large as "member 5"
    struct Swap {
        const char *label, *path, *swap, *restore, *says;
    };
    const Swap swaps[] = {
        {"member by a symbolic link", "zz5.dat", "ln -sf \"$O/zz5.dat\" \"$P/zz5.dat\"", "rm \"$P/zz5.dat\"",
         "has become a symbolic link since the product folder was listed"},
        {"loose file by a symbolic link", "README.TXT", "ln -sf \"$O/zz5.dat\" \"$P/README.TXT\"",
         "rm \"$P/README.TXT\"", "has become a symbolic link since the product folder was listed"},
        {"its folder by a link", "zzdocs/zzformats.txt",
         "mv \"$P/zzdocs\" \"$P/zzdocs.real\" && ln -s \"$O\" \"$P/zzdocs\"",
         "rm \"$P/zzdocs\" && mv \"$P/zzdocs.real\" \"$P/zzdocs\"", "is no longer the file that was listed"},
        {"member by a hard link", "zz5.dat", "ln -f \"$O/zz5.dat\" \"$P/zz5.dat\"", "rm \"$P/zz5.dat\"",
         "is no longer the file that was listed"},
    };
    for (const Swap &swap : swaps) {
        SCOPED_TRACE(swap.label);
        const std::string path = product + "/" + swap.path;
        const std::string kept = readWholeFile(path);
        const std::string variables = "P=" + shellQuote(product) + " O=" + shellQuote(outside) + "; ";
        const std::vector<std::string> names = listFolder(temp.path);
        HeldRun run;
        ASSERT_TRUE(startHeld({"pack", product, setup, dist, "--threads", "1"}, &run));
        bool held = waitForHold(run);
        EXPECT_EQ(runShell(variables + swap.swap), 0);
        std::string output;
        EXPECT_EQ(releaseHeld(&run, &output), 2) << output;
        EXPECT_TRUE(held) << output;
        EXPECT_NE(output.find(path + " " + swap.says), std::string::npos) << output;
        EXPECT_EQ(listFolder(temp.path), names) << "something was left beside the distribution";
        EXPECT_EQ(runShell(variables + swap.restore), 0);
        writeWholeFile(path, kept);
    }
}

// pack's interruption handler passes the signal on to the running child with kill(2), and keeps
// errno as it found it for the code it interrupted, also when that kill fails (no such process).
TEST(QndistInterruption, HandlerKeepsErrno)
{
    // A process id above the system's highest: no process can have it, so the kill fails safely.
    long pidMax = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
    ASSERT_GT(pidMax, 0);
    const pid_t gone = static_cast<pid_t>(pidMax + 1);
    ASSERT_NE(kill(gone, 0), 0);
    ASSERT_EQ(errno, ESRCH);
    pid_t child = fork();
    if (child == 0) {
        watchForInterruption();
        passInterruptionTo(gone);
        errno = EDOM;
        raise(SIGTERM);
        _exit(!interruptionRequested() ? 2 : errno == EDOM ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 2 ? "the signal was not noted" : "errno was changed");
}

// Packing over an earlier distribution: a target that cannot be replaced is refused before the
// first file moves, and old names that differ from the new ones only in case are replaced too.
TEST_F(QndistPack, PackOverAnEarlierDistribution)
{
    std::string output;
    ASSERT_EQ(pack("", &output), 0) << output;
    writeWholeFile(product + "/README.TXT", "a newer readme\r\n");

    // A folder where the last loose file belongs.
    runShell("cp -a " + shellQuote(dist) + " " + shellQuote(temp.at("saved")));
    runShell("rm " + shellQuote(dist + "/ORDER.TXT") + " && mkdir " + shellQuote(dist + "/ORDER.TXT") + " && touch " +
             shellQuote(dist + "/ORDER.TXT/kept"));
    const std::string before = treeOf(dist);
    const std::vector<std::string> beside = listFolder(temp.path);
    EXPECT_EQ(pack("", &output), 2) << output;
    EXPECT_NE(output.find("ORDER.TXT is a folder"), std::string::npos) << output;
    EXPECT_EQ(output.find("copied, stamped"), std::string::npos) << "success was printed: " << output;
    EXPECT_EQ(treeOf(dist), before) << "the earlier distribution was changed";
    EXPECT_EQ(listFolder(temp.path), beside) << "something was left beside the distribution";

    // The earlier files under names in other case: the new distribution replaces them.
    runShell("rm -rf " + shellQuote(dist) + " && mv " + shellQuote(temp.at("saved")) + " " + shellQuote(dist) +
             " && cd " + shellQuote(dist) + " && mv README.TXT readme.txt && mv SETUP.EXE Setup.exe");
    ASSERT_EQ(pack("", &output), 0) << output;
    std::vector<std::string> expected = {"FILE_ID.DIZ", "LICENSE.TXT", "ORDER.TXT", "QUARNO.TXT", "README.TXT",
                                         "SETUP.EXE",   "VENDOR.TXT",  "WHATSNEW.TXT", "setup.qn"};
    EXPECT_EQ(listFolder(dist), expected);
    EXPECT_EQ(readWholeFile(dist + "/README.TXT"), "a newer readme\r\n");
    EXPECT_EQ(runShellCapture(qndist("verify " + shellQuote(dist)), &output), 0) << output;
}

// A library that makes the renames whose numbers (counted from 1) are listed in
// QN_FAILING_RENAMES fail with EIO, loaded into qndist with LD_PRELOAD.
const char RENAME_FAULTS_SOURCE[] =
    "#define _GNU_SOURCE\n"
    "#include <dlfcn.h>\n#include <errno.h>\n#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n"
    "static int calls;\n"
    "int rename(const char *from, const char *to)\n"
    "{\n"
    "    int (*real)(const char *, const char *) = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, \"rename\");\n"
    "    const char *list = getenv(\"QN_FAILING_RENAMES\");\n"
    "    char wanted[32], listed[256];\n"
    "    snprintf(wanted, sizeof wanted, \",%d,\", ++calls);\n"
    "    snprintf(listed, sizeof listed, \",%s,\", list ? list : \"\");\n"
    "    if (strstr(listed, wanted)) {\n"
    "        errno = EIO;\n"
    "        return -1;\n"
    "    }\n"
    "    return real(from, to);\n"
    "}\n";

// A move into DIST_DIR that fails: pack says DIST_DIR was left as it was only when every earlier
// file went back. Over an earlier distribution pack renames, in order: an empty folder into
// DIST_DIR (1), the 9 earlier files aside (2-10), the 9 new files in (11-19); after a failed move
// in, the new files already in go back out, then the earlier files back in.
TEST_F(QndistPack, FailedMoveSaysWhatWasLeft)
{
    std::string output;
    writeWholeFile(temp.at("faults.c"), RENAME_FAULTS_SOURCE);
    ASSERT_EQ(runShellCapture("cc -shared -fPIC -o " + shellQuote(temp.at("faults.so")) + " " +
                                  shellQuote(temp.at("faults.c")) + " -ldl",
                              &output),
              0)
        << output;
    ASSERT_EQ(pack("", &output), 0) << output;
    writeWholeFile(product + "/README.TXT", "a newer readme\r\n");
    runShell("cp -a " + shellQuote(dist) + " " + shellQuote(temp.at("saved")));
    const std::string before = treeOf(dist);
    struct Fault {
        const char *label;
        const char *renames;  // the renames that fail
        bool leftAsItWas;
    };
    const Fault faults[] = {
        {"a set-aside", "3", true},
        {"a move in", "12", true},
        {"a set-aside, then its put-back", "3,4", false},
        {"a move in, then a new file's move back out", "12,13", false},
        {"a move in, then an earlier file's put-back", "12,14", false},
    };
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.label);
        runShell("rm -rf " + shellQuote(dist) + " " + shellQuote(dist) + ".qndist-* && cp -a " +
                 shellQuote(temp.at("saved")) + " " + shellQuote(dist));
        EXPECT_EQ(runShellCapture("env LD_PRELOAD=" + shellQuote(temp.at("faults.so")) + " QN_FAILING_RENAMES=" +
                                      fault.renames + " " +
                                      qndist("pack " + shellQuote(product) + " " + shellQuote(setup) + " " +
                                             shellQuote(dist)),
                                  &output),
                  2)
            << output;
        EXPECT_NE(output.find("Input/output error"), std::string::npos) << output;
        EXPECT_EQ(output.find("copied, stamped"), std::string::npos) << "success was printed: " << output;
        bool saidLeft = output.find("was left as it was") != std::string::npos;
        EXPECT_EQ(saidLeft, fault.leftAsItWas) << output;
        if (fault.leftAsItWas) {
            EXPECT_EQ(treeOf(dist), before) << "the earlier distribution was changed";
        } else {
            EXPECT_NE(output.find("cannot"), output.rfind("cannot")) << "only one failure named: " << output;
        }
    }
}

// DIST_DIR on another mount than its parent, in a private mount namespace: a tmpfs (another file
// system) and a bind mount of a folder on the same file system (one device, yet a move across
// the mounts fails). pack works there and leaves nothing beside or inside.
TEST_F(QndistPack, PackIntoAMountPoint)
{
    std::string output;
    if (runShellCapture("unshare --user --map-root-user true", &output) != 0)
        GTEST_SKIP() << "no unprivileged user namespaces here (unshare --user --map-root-user fails): " << output;
    ASSERT_EQ(pack("", &output), 0) << output;
    runShell("mv " + shellQuote(dist) + " " + shellQuote(temp.at("earlier")) + " && mkdir " + shellQuote(dist) + " " +
             shellQuote(temp.at("real")));
    struct Mount {
        const char *label;
        const char *command;  // mounts a folder on $D
    };
    const Mount mounts[] = {
        {"tmpfs", "mount -t tmpfs tmpfs \"$D\"; [ \"$(stat -c %d \"$D\")\" != \"$(stat -c %d \"$D/..\")\" ]"},
        {"bind mount", "mount --bind \"$R\" \"$D\"; [ \"$(stat -c %d \"$D\")\" = \"$(stat -c %d \"$D/..\")\" ]"},
    };
    for (const Mount &mount : mounts) {
        SCOPED_TRACE(mount.label);
        const std::string script = "set -e; " + std::string(mount.command) + "; cp -a \"$E\"/. \"$D\"; " +
                                   qndist("pack " + shellQuote(product) + " " + shellQuote(setup) + " \"$D\"") +
                                   "; echo listing: $(ls -A \"$D\"); " + qndist("verify \"$D\"");
        EXPECT_EQ(runShellCapture("D=" + shellQuote(dist) + " E=" + shellQuote(temp.at("earlier")) + " R=" +
                                      shellQuote(temp.at("real")) + " unshare --user --map-root-user --mount sh -c " +
                                      shellQuote(script),
                                  &output),
                  0)
            << output;
        EXPECT_NE(output.find("listing: FILE_ID.DIZ LICENSE.TXT ORDER.TXT QUARNO.TXT README.TXT SETUP.EXE VENDOR.TXT "
                              "WHATSNEW.TXT setup.qn\n"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("passes every check of the setup"), std::string::npos) << output;
        std::vector<std::string> expected = {"SETUP.EXE", "dist", "earlier", "product", "real"};
        EXPECT_EQ(listFolder(temp.path), expected) << "something was left beside the distribution";
        runShell("rm -rf " + shellQuote(temp.at("real")) + "/*");
    }
}

// A setup program that is no Windows GUI program of the kind asked for (32-bit, or x86-64 with
// --bench-twin) is refused by pack before it writes anything, and by verify in a distribution,
// with what it is instead.
TEST_F(QndistPack, SetupThatIsNoWindowsProgramIsRefused)
{
    std::string output;
    ASSERT_EQ(pack("", &output), 0) << output;
    runShell("mv " + shellQuote(dist) + " " + shellQuote(temp.at("good")));
    // A command that copies one of the programs to $S and writes `bytes` (printf's escapes) at
    // `offset` from its "PE\0\0".
    auto patched = [&](const char *program, int offset, const char *bytes) {
        return "cp " + shellQuote(programs->at(program)) + " \"$S\" && printf '" + bytes +
               "' | dd of=\"$S\" bs=1 seek=$(( $(od -An -tu4 -j60 -N4 \"$S\") + " + std::to_string(offset) +
               " )) conv=notrunc 2>/dev/null";
    };
    const char *const ANY = "";
    const char *const TWIN = "--bench-twin";
    const std::string NOT_32 = "is not a 32-bit Windows GUI program: ", NOT_64 = "is not an x86-64 Windows GUI program: ";
    struct Candidate {
        const char *label;
        std::string command;  // writes $S
        const char *option;   // pack's and verify's
        std::string refusal;
    };
    const Candidate candidates[] = {
        {"empty file", ": > \"$S\"", ANY, NOT_32 + "it has no MZ header"},
        {"MZ alone", "printf MZ > \"$S\"", ANY, NOT_32 + "it has no MZ header"},
        {"a text", "printf 'not a program\\r\\n' > \"$S\"", ANY, NOT_32 + "it has no MZ header"},
        {"a console program", "cp " + shellQuote(programs->at("CONSOLE.EXE")) + " \"$S\"", ANY,
         NOT_32 + "it is a console program"},
        {"a library", "cp " + shellQuote(programs->at("LIBRARY.DLL")) + " \"$S\"", ANY,
         NOT_32 + "it is a library, not a program"},
        // Cut short, as by a broken copy or download: the section table, or a section's data,
        // lies beyond the end of the file.
        {"section table cut off", "head -c 400 " + shellQuote(programs->at("SETUP.EXE")) + " > \"$S\"", ANY,
         NOT_32 + "it is cut short: its section table lies beyond the end of the file"},
        {"a section cut short", "head -c 2048 " + shellQuote(programs->at("SETUP.EXE")) + " > \"$S\"", ANY,
         NOT_32 + "it is cut short: section "},
        // SizeOfOptionalHeader (COFF header + 16) too small to hold the subsystem field.
        {"optional header too small", patched("SETUP.EXE", 20, "\\100\\0"), ANY,
         NOT_32 + "its optional header is too small (64 bytes)"},
        // The machine field (COFF header + 0) against the optional header's kind: each program
        // refused by the option it does not belong to, and each crossed header by both.
        {"the x86-64 program", "cp " + shellQuote(programs->at("SETUP64.EXE")) + " \"$S\"", ANY,
         NOT_32 + "it is made for another processor (machine 0x8664)"},
        {"the 32-bit program", "cp " + shellQuote(programs->at("SETUP.EXE")) + " \"$S\"", TWIN,
         NOT_64 + "it is made for another processor (machine 0x014c)"},
        {"PE32 claiming AMD64", patched("SETUP.EXE", 4, "\\144\\206"), ANY,
         NOT_32 + "it is made for another processor (machine 0x8664)"},
        {"PE32 claiming AMD64, --bench-twin", patched("SETUP.EXE", 4, "\\144\\206"), TWIN,
         NOT_64 + "its optional header is PE32, not PE32+"},
        {"PE32+ claiming i386", patched("SETUP64.EXE", 4, "\\114\\001"), ANY,
         NOT_32 + "its optional header is PE32+, not PE32"},
        {"PE32+ claiming i386, --bench-twin", patched("SETUP64.EXE", 4, "\\114\\001"), TWIN,
         NOT_64 + "it is made for another processor (machine 0x014c)"},
        // PE32+'s certificate table entry (optional header + 112 + 4 * 8) naming 16 bytes at
        // 0x400, where the first section's data begins: bytes that no signature would cover.
        {"PE32+: a section in its certificate table", patched("SETUP64.EXE", 24 + 144, "\\0\\004\\0\\0\\020\\0\\0\\0"),
         TWIN, NOT_64 + "section 1 reaches into its certificate table"},
    };
    for (const Candidate &candidate : candidates) {
        SCOPED_TRACE(candidate.label);
        std::string copy = temp.at("copy");
        runShell("rm -rf " + shellQuote(copy) + " && cp -a " + shellQuote(temp.at("good")) + " " + shellQuote(copy));
        ASSERT_EQ(runShell("S=" + shellQuote(setup) + "; " + candidate.command), 0);
        EXPECT_EQ(pack(candidate.option, &output), 2) << output;
        EXPECT_NE(output.find("qndist pack: the setup program " + setup + " " + candidate.refusal), std::string::npos)
            << output;
        EXPECT_FALSE(fileExists(dist)) << "pack wrote a distribution";

        ASSERT_EQ(runShell("cp " + shellQuote(setup) + " " + shellQuote(copy + "/SETUP.EXE") + " && touch -r " +
                           shellQuote(copy + "/README.TXT") + " " + shellQuote(copy + "/SETUP.EXE")),
                  0);
        EXPECT_EQ(runShellCapture(qndist("verify " + std::string(candidate.option) + " " + shellQuote(copy)), &output),
                  2)
            << output;
        EXPECT_NE(output.find("SETUP.EXE " + candidate.refusal), std::string::npos) << output;
    }
}

// --bench-twin takes the install benchmark's x86-64 setup program: pack makes its distribution and
// verify passes it with the option, and refuses it without. (Each program refused by the option
// it does not belong to: in the table above.)
TEST_F(QndistPack, BenchTwinTakesOnlyAnX86_64Setup)
{
    std::string output;
    writeWholeFile(setup, readWholeFile(programs->at("SETUP64.EXE")));
    setMtimeNanos(setup, setupTime);
    ASSERT_EQ(pack("--bench-twin", &output), 0) << output;
    EXPECT_EQ(readWholeFile(dist + "/SETUP.EXE"), readWholeFile(programs->at("SETUP64.EXE")));
    EXPECT_EQ(runShellCapture(qndist("verify --bench-twin " + shellQuote(dist)), &output), 0) << output;
    EXPECT_EQ(runShellCapture(qndist("verify " + shellQuote(dist)), &output), 2) << output;
    EXPECT_NE(output.find("SETUP.EXE is not a 32-bit Windows GUI program: it is made for another processor "
                          "(machine 0x8664)"),
              std::string::npos)
        << output;
}

}  // namespace
