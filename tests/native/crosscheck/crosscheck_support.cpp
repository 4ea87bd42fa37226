// Shared helpers of the cross-checks: temporary folders, the corpus, shell tools, engine runs.
#include "crosscheck_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <zlib.h>

// Uses TMPDIR when it is set and not empty, else /tmp. mkdtemp overwrites the six X's in place, so
// the pattern is copied into a writable, NUL-terminated buffer rather than passed from the string.
TempFolder::TempFolder()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qn-crosscheck-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    // A failure is only recorded, not fatal: construction goes on and the path keeps the
    // unreplaced pattern.
    if (!mkdtemp(buffer.data()))
        ADD_FAILURE() << "mkdtemp failed";
    path = buffer.data();
}

TempFolder::~TempFolder()
{
    // The path is quoted so that spaces or quotes inside TMPDIR reach rm as one argument.
    if (!path.empty())
        runShell("rm -rf " + shellQuote(path));
}

std::string readWholeFile(const std::string &path)
{
    // Binary mode keeps CR LF and NUL bytes as they are. A file that cannot be opened yields an
    // empty string, which systemExecutable and corpus take as "absent".
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeWholeFile(const std::string &path, const std::string &bytes)
{
    // The stream state is checked after the write, so a failed open and a short write are both
    // reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        ADD_FAILURE() << "cannot write " << path;
}

bool fileExists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> listFolder(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return names;
    // Skipping "." and ".." and sorting the rest makes the result independent of the file system's
    // order.
    while (struct dirent *entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
            names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string shellQuote(const std::string &text)
{
    // Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped
    // quote, reopen). For example, it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

int runShell(const std::string &command)
{
    // system gives -1 when no shell could start, and a signal death makes WIFEXITED false. Both
    // map to -1; otherwise the command's exit code is returned.
    int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runShellCapture(const std::string &command, std::string *output)
{
    output->clear();
    // "2>&1" is appended because popen reads only standard output; this way error messages land in
    // *output too.
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output->append(buffer, got);
    // pclose returns a waitpid-style status, decoded the same way as in runShell.
    int status = pclose(pipe);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Text made from a fixed word list with a fixed seed: compresses like prose.
static std::string makeText(size_t size, uint32_t seed)
{
    static const char *const words[] = {
        "the", "archive", "setup", "window", "member", "folder", "copy", "of", "and", "to", "a", "in",
        "file", "is", "that", "for", "it", "with", "as", "was", "on", "be", "at", "by", "this", "from",
        "program", "install", "shell", "extension", "registry", "key", "value", "message", "box",
        "progress", "meter", "dialog", "button", "cancel", "quarno", "deflate", "stored", "length",
        "distance", "literal", "block", "table", "code", "symbol", "buffer", "read", "write", "error",
        "result", "time", "stamp", "version", "windows", "system", "user", "path", "name", "data",
    };
    // A fixed seed makes the same text on every run. column counts the characters since the last
    // line break, including the following space; past 70 a CR LF replaces the space. About one
    // word in 17 gets a period.
    std::mt19937 random(seed);
    std::string text;
    size_t column = 0;
    while (text.size() < size) {
        const char *word = words[random() % (sizeof words / sizeof words[0])];
        text += word;
        column += std::strlen(word) + 1;
        if (random() % 17 == 0) {
            text += ".";
            column++;
        }
        if (column > 70) {
            text += "\r\n";
            column = 0;
        } else {
            text += ' ';
        }
    }
    // The loop overshoots by up to one word and its separator; resize cuts to the exact size,
    // possibly mid-word.
    text.resize(size);
    return text;
}

static std::string makeRandom(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// An executable of the system: real machine code, as the product's programs are.
static std::string systemExecutable()
{
    // The candidates are tried in order, and the first that reads as non-empty wins.
    for (const char *path : {"/bin/bash", "/usr/bin/zip", "/bin/ls"}) {
        std::string bytes = readWholeFile(path);
        if (!bytes.empty())
            return bytes;
    }
    ADD_FAILURE() << "no system executable found";
    return "";
}

const std::vector<CorpusFile> &corpus()
{
    // Built on the first call and returned as it is afterwards. text.txt is always pushed, so once
    // built the vector is never empty again. license.txt exists only where that file is installed,
    // so the corpus size can differ between machines.
    static std::vector<CorpusFile> files;
    if (!files.empty())
        return files;
    files.push_back({"text.txt", makeText(300000, 1)});
    std::string license = readWholeFile("/usr/share/common-licenses/GPL-3");
    if (!license.empty())
        files.push_back({"license.txt", license});
    files.push_back({"program.bin", systemExecutable()});
    files.push_back({"random.bin", makeRandom(150000, 2)});
    files.push_back({"empty.txt", ""});
    files.push_back({"one.bin", "Q"});
    files.push_back({"small.txt", "hello, setup\r\n"});
    files.push_back({"window.bin", makeText(32768, 3)});
    files.push_back({"zeros.bin", std::string(300000, '\0')});
    // Many windows of mixed content: text, random pieces and runs, so that blocks change kind.
    std::string mixed;
    // Each round appends prose, random bytes and a run of one letter, all growing with i. Round 0
    // gives 20000 + 3000 + 500 'a' bytes. The loop stops once 1,500,000 bytes are reached, so the
    // last round may overshoot.
    for (uint32_t i = 0; mixed.size() < 1500000; i++) {
        mixed += makeText(20000 + i * 37, 10 + i);
        mixed += makeRandom(3000 + i * 11, 100 + i);
        mixed += std::string(500 + i, static_cast<char>('a' + i % 26));
    }
    files.push_back({"mixed.bin", mixed});
    return files;
}

const CorpusFile &corpusFile(const std::string &name)
{
    for (const CorpusFile &file : corpus())
        if (file.name == name)
            return file;
    // This aborts the whole program rather than failing a test, because the function returns a
    // reference and has nothing to return.
    std::fprintf(stderr, "no corpus file %s\n", name.c_str());
    std::abort();
}

void writeCorpus(const std::string &folder)
{
    for (const CorpusFile &file : corpus())
        writeWholeFile(folder + "/" + file.name, file.bytes);
}

// The native host with the member names recorded.
static void recordStatus(void *context, const char *name)
{
    // The context is the EngineOutcome registered as callbackContext, so names are appended in the
    // order the engine reports them.
    static_cast<EngineOutcome *>(context)->status.push_back(name);
}

// This copies the request's result and the host's error state into the outcome after
// runExtraction, and returns the outcome by value.
static EngineOutcome finishRun(NativeHost &host, ExtractRequest &request, EngineOutcome &outcome)
{
    outcome.result = request.result;
    outcome.errorCount = host.errorCount;
    outcome.lastError = host.lastError;
    return outcome;
}

EngineOutcome runEngineOnFile(const std::string &archive, const EngineRun &run)
{
    NativeHost host;
    host.quiet = true;
    EngineOutcome outcome;
    host.onStatus = recordStatus;
    host.callbackContext = &outcome;
    // The host must be bound before runExtraction. The request is value-initialised, so every
    // field not set below is zero.
    bindExtractHost(&host);
    ExtractRequest request = ExtractRequest();
    request.crcMode = run.crcMode;
    // This points into the caller's string, which stays alive for the whole run.
    request.archivePath = archive.c_str();
    request.outputFolder = run.outputFolder;
    request.keepStoredPaths = run.keepPaths ? 1 : 0;
    if (run.password) {
        request.hasPassword = 1;
        request.password = run.password;
    }
    outcome.ran = runExtraction(&request);
    // liveBlocks is read after the run: a nonzero count means blocks the engine allocated were not
    // freed.
    EXPECT_EQ(host.liveBlocks, 0) << "the run left memory allocated";
    return finishRun(host, request, outcome);
}

// The native host with member files kept in memory.
class CaptureHost : public NativeHost {
public:
    std::vector<std::string> *outputs = nullptr;
    // The host's own address serves as the handle of every member file it creates. Writes on that
    // handle go to the most recently created output, and any other handle is passed on to
    // NativeHost.
    HostFile handle() const { return reinterpret_cast<HostFile>(this); }

    HostFile createFile(const char *) override
    {
        outputs->emplace_back();
        return handle();
    }
    long writeFile(HostFile file, const void *buffer, unsigned count) override
    {
        if (file != handle())
            return NativeHost::writeFile(file, buffer, count);
        outputs->back().append(static_cast<const char *>(buffer), count);
        return count;
    }
    bool closeFile(HostFile file) override
    {
        return file == handle() || NativeHost::closeFile(file);
    }
    // This drops the last captured output, which is the member created most recently, so a member
    // the engine deletes leaves no entry.
    void deleteFile(const char *) override { outputs->pop_back(); }
    void setFileTime(HostFile, uint16_t, uint16_t) override {}
};

EngineOutcome runEngineInMemory(const std::string &archive, std::vector<std::string> *outputs,
                                const char *password)
{
    CaptureHost host;
    host.quiet = true;
    host.outputs = outputs;
    outputs->clear();
    EngineOutcome outcome;
    host.onStatus = recordStatus;
    host.callbackContext = &outcome;
    host.setArchiveMemory(archive.data(), archive.size());
    bindExtractHost(&host);
    ExtractRequest request = ExtractRequest();
    // The in-memory run always uses CRC mode 1 and has no stored-path option.
    request.crcMode = 1;
    request.archivePath = "memory.zip";
    request.outputFolder = "memory";
    if (password) {
        request.hasPassword = 1;
        request.password = password;
    }
    outcome.ran = runExtraction(&request);
    EXPECT_EQ(host.liveBlocks, 0) << "the run left memory allocated";
    return finishRun(host, request, outcome);
}

uint32_t referenceCrc(const std::string &bytes)
{
    // crc32(0, Z_NULL, 0) returns zlib's initial CRC value, so the result is the plain CRC-32 of
    // the bytes.
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string qndistPath()
{
    return QNDIST_PATH;
}

bool startHeld(const std::vector<std::string> &arguments, HeldRun *run)
{
    // This opens the master side of a pseudo-terminal. The slave side is opened twice: side
    // becomes the child's output, and filler, non-blocking, is written until EAGAIN so that the
    // child's first write there blocks until releaseHeld reads the master.
    int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
        if (terminal >= 0)
            close(terminal);
        return false;
    }
    std::string name = ptsname(terminal);
    int side = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int filler = open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    bool full = false;
    if (side >= 0 && filler >= 0) {
        const std::string block(4096, 'x');
        for (int i = 0; i < 65536 && !full; i++)  // a bound against a terminal that takes everything
            full = write(filler, block.data(), block.size()) < 0 && errno == EAGAIN;
        // The kernel moves written bytes on to the terminal's reading side a moment later, which
        // makes room again: fill until a pass after a pause finds none.
        for (int pass = 0; full && pass < 100; pass++) {  // a bound against a hang only
            usleep(10000);
            bool tookMore = false;
            // Single-byte writes top up whatever room the kernel freed since the last pass; a pass
            // that takes none ends the filling.
            while (write(filler, block.data(), 1) == 1)
                tookMore = true;
            if (!tookMore)
                break;
        }
    }
    if (filler >= 0)
        close(filler);
    // Without a full terminal the child would not be held, so the run is not started.
    if (!full) {
        if (side >= 0)
            close(side);
        close(terminal);
        return false;
    }
    // argv[0] is "qndist". The c_str pointers stay valid because arguments outlives the fork and
    // exec.
    std::vector<const char *> argv = {"qndist"};
    for (const std::string &argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    std::string program = qndistPath();
    pid_t child = fork();
    if (child == 0) {
        // Standard output and standard error both go to the filled terminal. O_CLOEXEC closes the
        // original descriptors at exec, and _exit(127) reports an exec failure.
        dup2(side, 1);
        dup2(side, 2);
        unsetenv("CI");
        execv(program.c_str(), const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    // The parent drops its slave descriptor, so that reads on the master end with EIO once the
    // child and everything it started have closed theirs.
    close(side);
    if (child < 0) {
        close(terminal);
        return false;
    }
    run->process = child;
    run->terminal = terminal;
    return true;
}

bool waitForEntry(const HeldRun &run, const std::string &folder, const std::string &prefix)
{
    // This polls about once a millisecond, up to 120000 times. WNOWAIT leaves the child waitable
    // so that releaseHeld can still reap it; a nonzero si_pid means it has exited.
    for (int polls = 0; polls < 120000; polls++) {  // a bound against a hang only
        for (const std::string &name : listFolder(folder))
            if (name.rfind(prefix, 0) == 0)
                return true;
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(run.process), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid)
            return false;  // ended: it never got there
        usleep(1000);
    }
    return false;
}

bool waitForHold(const HeldRun &run)
{
    // /proc/PID/syscall names the call a blocked thread is in: write(2) to standard error.
    char held[32];
    // The prefix is the write call number followed by its first argument, file descriptor 2, as
    // /proc prints it. On x86-64 this is "1 0x2 ".
    std::snprintf(held, sizeof held, "%ld 0x2 ", static_cast<long>(SYS_write));
    const std::string path = "/proc/" + std::to_string(run.process) + "/syscall";
    for (int polls = 0; polls < 120000; polls++) {  // a bound against a hang only
        std::ifstream in(path);
        std::string line;
        if (std::getline(in, line) && line.rfind(held, 0) == 0)
            return true;
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(run.process), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid)
            return false;  // ended: it never got there
        usleep(1000);
    }
    return false;
}

int releaseHeld(HeldRun *run, std::string *output)
{
    output->clear();
    char buffer[4096];
    // Reading the master drains the filled terminal, which lets the child's blocked write finish.
    // EINTR is retried, and end of file or any other error ends the loop.
    for (ssize_t got; (got = read(run->terminal, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;  // EIO: the run and everything it started closed the terminal
        output->append(buffer, static_cast<size_t>(got));
    }
    close(run->terminal);
    // This removes the leading x's written by the filler. When only x's were read,
    // find_first_not_of returns npos and the whole output is cleared.
    output->erase(0, output->find_first_not_of('x'));
    int status = 0;
    // This blocks until the child ends, then resets both fields to -1 so the run cannot be
    // released twice.
    pid_t waited = waitpid(run->process, &status, 0);
    run->process = -1;
    run->terminal = -1;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
