// The engine's native host: POSIX files, standard error, a progress callback and a test allocator.
#include "host_native.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_messages.h"

// Handles: file descriptors; the in-memory archive and discarded output have their own.
constexpr HostFile MEMORY_ARCHIVE = -2;
constexpr HostFile DISCARD_FILE = -3;

// Each block carries its size in front so that liveBytes can be kept.
struct alignas(16) BlockHeader {
    size_t size;
};

NativeHost::NativeHost() = default;
NativeHost::~NativeHost() = default;

void NativeHost::setArchiveMemory(const void *data, size_t size)
{
    memoryData = static_cast<const unsigned char *>(data);
    memorySize = size;
}

void NativeHost::clearArchiveMemory()
{
    memoryData = nullptr;
    memorySize = 0;
}

void NativeHost::resetCounters()
{
    lastError[0] = '\0';
    errorCount = 0;
    allocations = 0;
    peakBytes = liveBytes;
    bytesDiscarded = 0;
}

// Copies path into buffer with every backslash character turned into a slash (the second byte of
// a double-byte character is left alone); false when it does not fit.
bool NativeHost::toPosixPath(const char *path, char *buffer, size_t size)
{
    size_t length = strlen(path);
    if (length >= size)
        return false;
    memcpy(buffer, path, length + 1);
    for (size_t i = 0; i < length; i++) {
        if (isLeadByte(static_cast<unsigned char>(buffer[i]), CODE_PAGE_ANSI) && buffer[i + 1])
            i++;
        else if (buffer[i] == '\\')
            buffer[i] = '/';
    }
    return true;
}

HostFile NativeHost::openArchive(const char *path)
{
    if (memoryData) {
        memoryPos = 0;
        return MEMORY_ARCHIVE;
    }
    char posix[PATH_MAX];
    if (!toPosixPath(path, posix, sizeof posix))
        return HOST_NO_FILE;
    int fd = open(posix, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return HOST_NO_FILE;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return HOST_NO_FILE;
    }
    return fd;
}

long NativeHost::readFile(HostFile file, void *buffer, unsigned count)
{
    if (file == MEMORY_ARCHIVE) {
        size_t pos = static_cast<size_t>(memoryPos);
        size_t n = pos >= memorySize ? 0 : memorySize - pos;
        if (n > count)
            n = count;
        memcpy(buffer, memoryData + pos, n);
        memoryPos += static_cast<long>(n);
        return static_cast<long>(n);
    }
    size_t done = 0;
    while (done < count) {
        ssize_t n = read(static_cast<int>(file), static_cast<char *>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return done ? static_cast<long>(done) : -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

long NativeHost::seekFile(HostFile file, long offset, int origin)
{
    if (file == MEMORY_ARCHIVE) {
        long base = origin == 0 ? 0 : memoryPos;
        if (offset < 0 && base < -offset)
            return -1;
        memoryPos = base + offset;
        return memoryPos;
    }
    off_t pos = lseek(static_cast<int>(file), offset, origin == 0 ? SEEK_SET : SEEK_CUR);
    return pos < 0 || pos > LONG_MAX ? -1 : static_cast<long>(pos);
}

bool NativeHost::closeFile(HostFile file)
{
    if (file < 0)
        return true;
    // After EINTR the descriptor is closed on Linux, and whether the data was written is unknown:
    // only a reported error counts.
    return close(static_cast<int>(file)) == 0 || errno == EINTR;
}

HostFile NativeHost::createFile(const char *path)
{
    if (discardOutput)
        return DISCARD_FILE;
    char posix[PATH_MAX];
    if (!toPosixPath(path, posix, sizeof posix))
        return HOST_NO_FILE;
    int fd = open(posix, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd < 0 ? HOST_NO_FILE : fd;
}

long NativeHost::writeFile(HostFile file, const void *buffer, unsigned count)
{
    if (file == DISCARD_FILE) {
        bytesDiscarded += count;
        return static_cast<long>(count);
    }
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(static_cast<int>(file), static_cast<const char *>(buffer) + done,
                          count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done ? static_cast<long>(done) : -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

void NativeHost::deleteFile(const char *path)
{
    if (discardOutput)
        return;
    char posix[PATH_MAX];
    if (toPosixPath(path, posix, sizeof posix))
        unlink(posix);
}

// DOS date and time, taken as local time, become the last-write time; an invalid one is passed
// over, as the conversion would fail.
void NativeHost::setFileTime(HostFile file, uint16_t dosDate, uint16_t dosTime)
{
    if (file < 0)
        return;
    struct tm local = {};
    local.tm_year = 80 + (dosDate >> 9);
    local.tm_mon = ((dosDate >> 5) & 15) - 1;
    local.tm_mday = dosDate & 31;
    local.tm_hour = dosTime >> 11;
    local.tm_min = (dosTime >> 5) & 63;
    local.tm_sec = (dosTime & 31) * 2;
    local.tm_isdst = -1;
    if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 || local.tm_hour > 23 ||
        local.tm_min > 59 || local.tm_sec > 59)
        return;
    time_t when = mktime(&local);
    if (when == static_cast<time_t>(-1))
        return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    futimens(static_cast<int>(file), times);
}

void NativeHost::oemToAnsi(char *) {}
void NativeHost::ansiToOem(char *) {}

// Bytes, or UTF-8, whose bytes after the first never have a separator's code.
bool NativeHost::isLeadByte(unsigned char, CodePage)
{
    return false;
}

const char *NativeHost::messageText(int id)
{
    const char *text = engineMessageText(id);
    return text ? text : "";
}

long NativeHost::notify(void *, unsigned message, uintptr_t wParam, const char *text)
{
    if (message == MSG_SET_STATUS && onStatus)
        onStatus(callbackContext, text);
    if (message == MSG_PROGRESS && onProgress)
        return onProgress(callbackContext, static_cast<unsigned>(wParam));
    return 0;
}

int NativeHost::pumpMessages(bool)
{
    return cancelFlag && *cancelFlag ? 1 : 0;
}

void NativeHost::showError(void *, const char *text)
{
    snprintf(lastError, sizeof lastError, "%s", text);
    errorCount++;
    if (!quiet)
        fprintf(stderr, "%s\n", text);
}

void *NativeHost::allocate(size_t size)
{
    if (failAfter >= 0 && allocations >= failAfter)
        return nullptr;
    auto *header = static_cast<BlockHeader *>(malloc(sizeof(BlockHeader) + size));
    if (!header)
        return nullptr;
    header->size = size;
    allocations++;
    liveBlocks++;
    liveBytes += size;
    if (liveBytes > peakBytes)
        peakBytes = liveBytes;
    return header + 1;
}

void NativeHost::release(void *block)
{
    if (!block)
        return;
    BlockHeader *header = static_cast<BlockHeader *>(block) - 1;
    liveBlocks--;
    liveBytes -= header->size;
    free(header);
}

bool NativeHost::vectorRegistersKept()
{
    return true;  // every system the native build runs on saves them
}

void NativeHost::writeDiagnostic(const char *text)
{
    fputs(text, stderr);
}
