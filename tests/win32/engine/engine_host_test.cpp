// Tests of the engine's Win32 host: files, times, the notify window, the error box, share modes.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine_internal.h"
#include "engine_messages.h"
#include "format_text.h"
#include "host_win32.h"
#include "install_context.h"
#include "messages.h"
#include "system_calls.h"

namespace {

using Bytes = std::vector<unsigned char>;

uint32_t crcOf(const Bytes &data)
{
    uint32_t c = 0xFFFFFFFF;
    for (unsigned char b : data) {
        c ^= b;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

void put16(Bytes &b, unsigned v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(Bytes &b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

struct Entry {
    std::string name;
    Bytes content;     // what the member holds
    unsigned method;   // 0 stored, 8 deflated
    Bytes stored;      // its data as stored
};

const uint16_t DOS_DATE = ((2019 - 1980) << 9) | (7 << 5) | 14;  // 2019-07-14
const uint16_t DOS_TIME = (9 << 11) | (41 << 5) | (36 / 2);       // 09:41:36

// Local headers, central directory and end record of the ZIP format.
Bytes zipOf(const std::vector<Entry> &entries)
{
    Bytes zip, central;
    for (const Entry &e : entries) {
        uint32_t offset = static_cast<uint32_t>(zip.size());
        for (int pass = 0; pass < 2; pass++) {
            Bytes &b = pass == 0 ? zip : central;
            put32(b, pass == 0 ? 0x04034b50 : 0x02014b50);
            if (pass == 1)
                put16(b, 20);
            put16(b, 20);
            put16(b, 0);
            put16(b, e.method);
            put16(b, DOS_TIME);
            put16(b, DOS_DATE);
            put32(b, crcOf(e.content));
            put32(b, static_cast<uint32_t>(e.stored.size()));
            put32(b, static_cast<uint32_t>(e.content.size()));
            put16(b, static_cast<unsigned>(e.name.size()));
            put16(b, 0);
            if (pass == 1) {
                put16(b, 0);
                put16(b, 0);
                put16(b, 0);
                put32(b, 0);
                put32(b, offset);
            }
            b.insert(b.end(), e.name.begin(), e.name.end());
            if (pass == 0)
                b.insert(b.end(), e.stored.begin(), e.stored.end());
        }
    }
    uint32_t centralAt = static_cast<uint32_t>(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, static_cast<unsigned>(entries.size()));
    put16(zip, static_cast<unsigned>(entries.size()));
    put32(zip, static_cast<uint32_t>(central.size()));
    put32(zip, centralAt);
    put16(zip, 0);
    return zip;
}

// "abcabcabc...": one fixed-code block, literals a b c then length 27 at distance 3, written
// bit field by bit field (fixed literal codes are 0x30 + byte, 8 bits, most significant first).
Bytes fixedBlockAbc(Bytes *content)
{
    Bytes out;
    unsigned pending = 0, count = 0;
    auto bits = [&](unsigned value, unsigned n) {  // LSB first
        for (unsigned i = 0; i < n; i++) {
            pending |= ((value >> i) & 1u) << count;
            if (++count == 8) {
                out.push_back(static_cast<unsigned char>(pending));
                pending = count = 0;
            }
        }
    };
    auto code = [&](unsigned value, unsigned n) {  // MSB first
        for (unsigned i = n; i-- > 0;)
            bits((value >> i) & 1u, 1);
    };
    bits(1, 1);                  // BFINAL
    bits(1, 2);                  // fixed codes
    for (char c : {'a', 'b', 'c'})
        code(0x30 + c, 8);       // literal
    code(271 - 256, 7);          // length symbol 271: 27..30 with 2 extra bits
    bits(0, 2);                  // + 0 = 27
    code(2, 5);                  // distance code 2: distance 3
    code(0, 7);                  // end of block (256)
    if (count)
        out.push_back(static_cast<unsigned char>(pending));
    content->clear();
    for (int i = 0; i < 30; i++)
        content->push_back(static_cast<unsigned char>("abc"[i % 3]));
    return out;
}

// What the test window saw.
struct Seen {
    std::vector<std::string> statuses;
    std::vector<WPARAM> progress;
    int cancelAt = -1;  // answer non-zero to this MSG_PROGRESS (0-based)
    bool postAtReports = false;        // post WM_APP (wParam: the report's index) at each report
    unsigned clock = 0;                // the host's clock in the tests that swap it in
    unsigned ticksPerReport = 0;       // each report moves the clock this far
    std::vector<std::pair<WPARAM, size_t>> dispatched;  // WM_APP's index, the report it ran at
};
Seen seen;

LRESULT CALLBACK notifyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == MSG_SET_STATUS) {
        seen.statuses.push_back(reinterpret_cast<const char *>(lParam));
        return 0;
    }
    if (message == WM_APP) {
        seen.dispatched.push_back({wParam, seen.progress.size() - 1});
        return 0;
    }
    if (message == MSG_PROGRESS) {
        seen.clock += seen.ticksPerReport;
        if (seen.postAtReports)
            PostMessageA(window, WM_APP, seen.progress.size(), 0);
        seen.progress.push_back(wParam);
        return static_cast<int>(seen.progress.size()) - 1 == seen.cancelAt ? 1 : 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int composeCalls = 0;

const char *composeFromTable(int id)
{
    composeCalls++;
    return engineMessageText(id);
}

// Reads and closes the first message box of this process that appears within the time.
struct BoxWatch {
    HANDLE thread = nullptr;
    std::string text, caption;
    HWND owner = nullptr;
    std::atomic<bool> found{false};

    static BOOL CALLBACK visit(HWND window, LPARAM context)
    {
        auto *watch = reinterpret_cast<BoxWatch *>(context);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        char cls[64] = {};
        GetClassNameA(window, cls, sizeof cls);
        if (process != GetCurrentProcessId() || lstrcmpA(cls, "#32770") != 0 ||
            !IsWindowVisible(window))
            return TRUE;
        char buffer[1024] = {};
        GetDlgItemTextA(window, 0xFFFF, buffer, sizeof buffer);  // the box's text control
        watch->text = buffer;
        GetWindowTextA(window, buffer, sizeof buffer);
        watch->caption = buffer;
        watch->owner = GetWindow(window, GW_OWNER);
        watch->found = true;
        PostMessageA(window, WM_COMMAND, IDOK, 0);
        return FALSE;
    }

    static DWORD WINAPI poll(void *context)
    {
        auto *watch = static_cast<BoxWatch *>(context);
        for (int i = 0; i < 400 && !watch->found; i++) {
            Sleep(25);
            EnumWindows(visit, reinterpret_cast<LPARAM>(watch));
        }
        return 0;
    }

    void start() { thread = CreateThread(nullptr, 0, poll, this, 0, nullptr); }
    void finish()
    {
        found = true;  // stops the poll if no box came
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
};

class Win32HostTest : public ::testing::Test {
protected:
    Win32Host host;
    HWND window = nullptr;
    std::string dir, out;
    int cancelFlag = 0;

    void SetUp() override
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = notifyProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "QnEngineTestNotify";
        RegisterClassA(&wc);
        window = CreateWindowA("QnEngineTestNotify", "notify", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                               100, nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(window, nullptr);
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        dir = std::string(temp) + "qnengine" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(GetTickCount());
        ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
        out = dir + "\\out";
        ASSERT_TRUE(CreateDirectoryA(out.c_str(), nullptr));
        host.cancelFlag = &cancelFlag;
        host.composeText = composeFromTable;
        bindExtractHost(&host);
        seen = Seen();
    }

    void TearDown() override
    {
        for (const std::string &folder : {out, dir}) {
            WIN32_FIND_DATAA found;
            HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
            if (h != INVALID_HANDLE_VALUE) {
                do
                    DeleteFileA((folder + "\\" + found.cFileName).c_str());
                while (FindNextFileA(h, &found));
                FindClose(h);
            }
        }
        RemoveDirectoryA(out.c_str());
        RemoveDirectoryA(dir.c_str());
        DestroyWindow(window);
    }

    std::string writeArchive(const std::vector<Entry> &entries)
    {
        Bytes zip = zipOf(entries);
        std::string path = dir + "\\test.zip";
        HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(f, zip.data(), static_cast<DWORD>(zip.size()), &written, nullptr);
        CloseHandle(f);
        return path;
    }

    // Runs the engine; any error box is read into boxText (and closed) so that no run hangs.
    int run(const std::string &path, ExtractRequest *request)
    {
        *request = ExtractRequest();
        request->crcMode = 1;
        request->archivePath = path.c_str();
        request->outputFolder = out.c_str();
        request->notifyWindow = window;
        BoxWatch watch;
        watch.start();
        int answer = runExtraction(request);
        watch.finish();
        boxText = watch.text;
        boxCaption = watch.caption;
        boxOwner = watch.owner;
        return answer;
    }
    std::string boxText, boxCaption;
    HWND boxOwner = nullptr;

    static Bytes contentOf(const std::string &path)
    {
        Bytes bytes;
        HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return bytes;
        unsigned char buffer[4096];
        DWORD n = 0;
        while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        CloseHandle(f);
        return bytes;
    }
};

std::vector<Entry> sampleEntries()
{
    Entry stored{"readme.txt", {}, 0, {}};
    for (int i = 0; i < 30000; i++)
        stored.content.push_back(static_cast<unsigned char>("Quarno setup\r\n"[i % 14]));
    stored.stored = stored.content;
    Entry deflated{"folder/abc.dat", {}, 8, {}};
    deflated.stored = fixedBlockAbc(&deflated.content);
    return {stored, deflated};
}

TEST_F(Win32HostTest, ExtractsBytesTimesAndReportsToTheWindow)
{
    std::vector<Entry> entries = sampleEntries();
    ExtractRequest request;
    ASSERT_EQ(run(writeArchive(entries), &request), 1);
    EXPECT_EQ(request.result, 0);
    EXPECT_EQ(boxText, "");
    EXPECT_EQ(contentOf(out + "\\readme.txt"), entries[0].content);
    EXPECT_EQ(contentOf(out + "\\abc.dat"), entries[1].content);

    // Last-write time: the DOS time as local time.
    FILETIME local, expected, written;
    ASSERT_TRUE(DosDateTimeToFileTime(DOS_DATE, DOS_TIME, &local));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &expected));
    HANDLE f = CreateFileA((out + "\\abc.dat").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    GetFileTime(f, nullptr, nullptr, &written);
    CloseHandle(f);
    EXPECT_EQ(CompareFileTime(&written, &expected), 0);

    EXPECT_EQ(seen.statuses, (std::vector<std::string>{"readme.txt", "abc.dat"}));
    // readme: forced 0, then 30000 bytes read -> 2; abc.dat: forced 2.
    EXPECT_EQ(seen.progress, (std::vector<WPARAM>{0, 2, 2}));
}

// The engine asks the processor itself (not through the compiler's feature query) and this host
// whether the system keeps the vector registers; long runs are folded only where both say yes.
TEST_F(Win32HostTest, FoldsTheCrcWhereProcessorAndSystemCan)
{
    std::vector<Entry> entries = sampleEntries();
    ExtractRequest request;
    ASSERT_EQ(run(writeArchive(entries), &request), 1);  // its first long CRC decides, with this host
    __builtin_cpu_init();
    bool processorCan = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    // Through the binding the host uses: refused (QN_REFUSED_SYSTEM_CALLS) as Windows 95 lacks it.
    typedef BOOL(WINAPI * IsPresentFn)(DWORD);
    IsPresentFn isPresent = asSystemCall<IsPresentFn>(findImportedCall("kernel32.dll", "IsProcessorFeaturePresent"));
    if (isPresent == nullptr && !processorCan)
        GTEST_SKIP() << "this processor cannot fold: the choice never asks the system";
    bool systemKeeps = isPresent != nullptr && isPresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != FALSE;
    EXPECT_EQ(crc32FoldingChosen(), processorCan && systemKeeps)
        << "processor " << processorCan << ", system " << systemKeeps;
}

TEST_F(Win32HostTest, ErrorBoxBelongsToTheNotifyWindowAndHasNoCaptionOfItsOwn)
{
    composeCalls = 0;
    ExtractRequest request;
    std::string missing = dir + "\\missing.qn";
    EXPECT_EQ(run(missing, &request), 1);
    EXPECT_EQ(request.result, 2);
    EXPECT_EQ(boxText, "Can't open input file: " + missing);
    EXPECT_EQ(boxCaption, "Error") << "the system's default title";
    EXPECT_EQ(boxOwner, window) << "owned by the request's notify window";
    EXPECT_GT(composeCalls, 0) << "texts come through the binding";
}

TEST_F(Win32HostTest, NamesAreCreatedInTheAnsiFormAndShownAsStored)
{
    ASSERT_EQ(GetOEMCP(), 437u) << "the OEM code page this test's bytes are written for";
    ASSERT_EQ(GetACP(), 1252u);
    Entry entry{"docs/gr\x81n.txt", {'g'}, 0, {'g'}};  // OEM 0x81 is u with diaeresis
    ExtractRequest request;
    ASSERT_EQ(run(writeArchive({entry}), &request), 1);
    EXPECT_EQ(request.result, 0) << boxText;
    EXPECT_EQ(contentOf(out + "\\gr\xFCn.txt"), Bytes{'g'}) << "created under the ANSI form";
    EXPECT_EQ(seen.statuses, std::vector<std::string>{"gr\x81n.txt"}) << "shown as stored";

    // The archive path of message 1031 is shown in the OEM form (ANSI e acute is OEM 0x82).
    std::string missing = dir + "\\caf\xE9.qn";
    run(missing, &request);
    EXPECT_EQ(request.result, 2);
    EXPECT_EQ(boxText, "Can't open input file: " + dir + "\\caf\x82.qn");
}

TEST_F(Win32HostTest, StringTableHoldsTheEngineTexts)
{
    for (int id = 1030; id <= 1037; id++) {
        char text[600] = {};
        LoadStringA(GetModuleHandleA(nullptr), static_cast<UINT>(id), text, sizeof text);
        EXPECT_STREQ(text, engineMessageText(id)) << "id " << id;
    }
}

// Each engine text as the setup shows it (composed from its string table), with the longest
// arguments the engine passes, fits the engine's message buffer whole: a longer text, a
// translation for one, fails here instead of being cut in front of the user.
TEST_F(Win32HostTest, EveryEngineTextFitsTheMessageBufferWithItsLongestArguments)
{
    installContext.instance = GetModuleHandleA(nullptr);
    const std::string path(ENGINE_MAX_PATH - 1, 'p');  // a composed path, the archive's path
    // 1030 also names a refused member as its folder and stored name, each a whole path.
    const std::string refused(2 * ENGINE_MAX_PATH - 1, 'r');
    for (int id = 1030; id <= 1037; id++) {
        SCOPED_TRACE("id " + std::to_string(id));
        const char *format = composeMessage(id);
        ASSERT_NE(format[0], '\0');
        // In the engine's order: a path, then two CRC values (%08lx: at most 8 digits each).
        char text[4096];
        int length = formatText(text, sizeof text, format, (id == 1030 ? refused : path).c_str(),
                                0xFFFFFFFFul, 0xFFFFFFFFul);
        ASSERT_LT(static_cast<size_t>(length), sizeof text);
        EXPECT_LT(static_cast<unsigned>(length), ENGINE_MESSAGE_SIZE) << text;
    }
}

TEST_F(Win32HostTest, FileHeldWithDenyWriteCannotBeCreated)
{
    installContext.instance = GetModuleHandleA(nullptr);
    host.composeText = composeMessage;  // the setup's binding
    std::string path = writeArchive(sampleEntries());
    std::string held = out + "\\readme.txt";
    HANDLE other = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    ExtractRequest request;
    EXPECT_EQ(run(path, &request), 1);
    CloseHandle(other);
    EXPECT_EQ(request.result, 2);
    EXPECT_EQ(boxText, "Can't create output file: " + held);
    EXPECT_EQ(contentOf(out + "\\abc.dat"), Bytes()) << "the run ended at the first member";
}

// The Win32 host counting the reads and seeks of the run: past fileCallLimit every read fails
// and stopped is set, so a walk that goes round the records again ends (at a failed read)
// instead of running forever.
struct BoundedWalkHost : Win32Host {
    unsigned fileCalls = 0;
    unsigned fileCallLimit = 0;
    bool stopped = false;

    long readFile(HostFile file, void *buffer, unsigned count) override
    {
        if (++fileCalls > fileCallLimit)
            stopped = true;
        return stopped ? -1 : Win32Host::readFile(file, buffer, count);
    }
    long seekFile(HostFile file, long offset, int origin) override
    {
        ++fileCalls;
        return Win32Host::seekFile(file, offset, origin);
    }
};

// The walk skips a member it does not extract, here a folder entry after two members, by the
// compressed size of its local header. Whatever that size, the skip goes forward, past the end
// of the archive: the next signature is a short read (result 2, message 1037) and the members
// before it stay extracted whole. A long offset of the i686 program holds at most 2 GiB - 1, so
// one seek by a larger size is a step back: by 2 GiB it fails and the walk reads on from the
// central directory as if the member were skipped (result 0); 2 bytes back land in the folder's
// name and the resync finds the central directory (result 0 again); 256 bytes back land in
// readme.txt's data, whence the resync finds abc.dat's and the folder's headers again, round and
// round. The host ends such a walk with a failed read after 2000 reads and seeks (this archive
// needs 16 at most) and says so. 2 GiB - 1 is the longest step, one seek either way.
TEST_F(Win32HostTest, SkipsForwardOverAStoredSizeOf2GiBAndAbove)
{
    std::vector<Entry> entries = sampleEntries();
    Entry folder{"d/", {}, 0, {}};
    entries.push_back(folder);
    size_t folderHeaderAt = 0;
    for (size_t i = 0; i + 1 < entries.size(); i++)
        folderHeaderAt += 30 + entries[i].name.size() + entries[i].stored.size();
    const Bytes readme = entries[0].content, abc = entries[1].content;

    BoundedWalkHost bounded;
    bounded.cancelFlag = host.cancelFlag;
    bounded.composeText = host.composeText;
    bounded.fileCallLimit = 2000;
    bindExtractHost(&bounded);
    struct Case {
        const char *what;
        uint32_t size;  // the folder entry's compressed size
    };
    const Case cases[] = {
        {"2 GiB - 1: one seek", 0x7FFFFFFF},
        {"2 GiB: the least size in two seeks", 0x80000000},
        {"4 GiB - 256", 0xFFFFFF00},
        {"4 GiB - 2", 0xFFFFFFFE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes zip = zipOf(entries);
        for (int i = 0; i < 4; i++)
            zip[folderHeaderAt + 18 + i] = static_cast<unsigned char>(c.size >> (8 * i));
        std::string path = dir + "\\huge.zip";
        HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(f, zip.data(), static_cast<DWORD>(zip.size()), &written, nullptr);
        CloseHandle(f);
        DeleteFileA((out + "\\readme.txt").c_str());
        DeleteFileA((out + "\\abc.dat").c_str());
        bounded.fileCalls = 0;
        bounded.stopped = false;

        ExtractRequest request;
        EXPECT_EQ(run(path, &request), 1);
        EXPECT_EQ(request.result, 2);
        EXPECT_EQ(boxText, "Error reading " + path + ".  Possible cause: bad disk");
        EXPECT_FALSE(bounded.stopped) << "the walk went round the records again";
        EXPECT_EQ(contentOf(out + "\\readme.txt"), readme);
        EXPECT_EQ(contentOf(out + "\\abc.dat"), abc);
    }
    bindExtractHost(&host);
}

TEST_F(Win32HostTest, CancelFromTheWindowOrTheFlagRemovesThePartialMember)
{
    std::string path = writeArchive(sampleEntries());
    seen.cancelAt = 1;  // the report after readme.txt's data was read
    ExtractRequest request;
    EXPECT_EQ(run(path, &request), 1);
    EXPECT_EQ(request.result, 99);
    EXPECT_EQ(boxText, "") << "a cancel shows no message";
    EXPECT_EQ(GetFileAttributesA((out + "\\readme.txt").c_str()), INVALID_FILE_ATTRIBUTES);

    seen = Seen();
    cancelFlag = 1;  // the setup's latch, seen after the pump
    EXPECT_EQ(run(path, &request), 1);
    cancelFlag = 0;
    EXPECT_EQ(request.result, 99);
    EXPECT_EQ(seen.progress.size(), 1u);
    EXPECT_EQ(GetFileAttributesA((out + "\\readme.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

// The host looks for messages at every member's first report, where a click already waiting
// must be taken before the member's file is created, and within a member at most once per
// lookIntervalMs of its clock, here one that each report moves by hand. Each report posts a
// message; the run notes the report that dispatched it.
TEST_F(Win32HostTest, LooksForMessagesAtEachMemberAndWithinOneOncePerInterval)
{
    Entry big{"big.dat", Bytes(100000, 'q'), 0, {}};  // four reports after its first: 28 KiB reads
    big.stored = big.content;
    Entry small{"small.txt", Bytes(10, 's'), 0, {}};  // one report, its first
    small.stored = small.content;
    std::string path = writeArchive({big, small});
    host.tickCount = [] { return seen.clock; };
    using Dispatch = std::pair<WPARAM, size_t>;
    struct Case {
        const char *what;
        unsigned interval, ticksPerReport, clockAtStart;
        std::vector<Dispatch> expected;
    };
    const std::vector<Dispatch> eachAtOnce = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
    const std::vector<Dispatch> everySecond = {{0, 0}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 5}};
    const Case cases[] = {
        {"qndist's host: every report", 0, 15, 0, eachAtOnce},
        {"15 ms after a look waits, 30 ms looks", 20, 15, 0, everySecond},
        {"the whole interval at each report", 20, 20, 0, eachAtOnce},
        {"the tick count wraps between two looks", 20, 15, 0u - 35, everySecond},
        {"only at the members' first reports", 60000, 15, 0,
         {{0, 0}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        seen = Seen();
        seen.postAtReports = true;
        seen.ticksPerReport = c.ticksPerReport;
        seen.clock = c.clockAtStart;
        host.lookIntervalMs = c.interval;
        ExtractRequest request;
        EXPECT_EQ(run(path, &request), 1);
        EXPECT_EQ(request.result, 0);
        EXPECT_EQ(seen.progress.size(), 6u);
        EXPECT_EQ(seen.dispatched, c.expected);
    }
}

}  // namespace
