// qndist platform helpers on POSIX: file times in Windows units, folders, terminal, Ctrl-C.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "distribution_names.h"
#include "dos_time.h"
#include "platform.h"

// Seconds from 1601-01-01 (the Windows epoch) to 1970-01-01 (the Unix epoch).
static const int64_t QND_EPOCH_GAP = 11644473600LL;
static const int64_t QND_TICKS_PER_SECOND = 10000000LL;

// Fills facts for a path; false when there is nothing there.
bool readFileFacts(const std::string &path, FileFacts *facts)
{
    *facts = FileFacts();
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    facts->exists = true;
    facts->isFolder = S_ISDIR(st.st_mode);
    facts->size = static_cast<uint64_t>(st.st_size);
    // Windows keeps 100-ns units; the nanoseconds below that unit are not part of the time.
    facts->lastWrite = (static_cast<int64_t>(st.st_mtim.tv_sec) + QND_EPOCH_GAP) * QND_TICKS_PER_SECOND +
                       st.st_mtim.tv_nsec / 100;
    return true;
}

// Sets the last-write and last-access times to the given ticks exactly.
bool setLastWriteTicks(const std::string &path, FileTicks ticks)
{
    struct timespec times[2];
    int64_t unixTicks = ticks - QND_EPOCH_GAP * QND_TICKS_PER_SECOND;
    int64_t seconds = unixTicks / QND_TICKS_PER_SECOND;
    int64_t rest = unixTicks % QND_TICKS_PER_SECOND;
    if (rest < 0) {
        rest += QND_TICKS_PER_SECOND;
        seconds--;
    }
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = static_cast<long>(rest * 100);
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Converts a file time to a DOS date and time in local time, clamped to 1980..2107.
void ticksToDosTime(FileTicks ticks, uint16_t *dosDate, uint16_t *dosTime)
{
    time_t seconds = static_cast<time_t>(ticks / QND_TICKS_PER_SECOND - QND_EPOCH_GAP);
    struct tm local;
    if (!localtime_r(&seconds, &local)) {
        packDosTime(0, 1, 1, 0, 0, 0, dosDate, dosTime);  // beyond what the C library counts: 1980
        return;
    }
    packDosTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                dosDate, dosTime);
}

// Creates one folder; true when it exists afterwards.
bool makeFolder(const std::string &path)
{
    if (mkdir(path.c_str(), 0777) == 0)
        return true;
    struct stat st;
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a folder if it is empty.
bool removeEmptyFolder(const std::string &path)
{
    return rmdir(path.c_str()) == 0;
}

// Makes a new, empty folder named prefix and six random characters.
bool makeFreshFolder(const std::string &prefix, std::string *made)
{
    std::string name = prefix + "XXXXXX";
    if (!mkdtemp(&name[0]))
        return false;
    // mkdtemp makes it private; it may become DIST_DIR itself, which gets the usual rights.
    mode_t mask = umask(0);
    umask(mask);
    chmod(name.c_str(), 0777 & ~mask);
    *made = name;
    return true;
}

// rename(2) replaces a file of the new name in one step.
bool moveReplacing(const std::string &from, const std::string &to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}

// One file when device and inode agree.
bool sameFile(const std::string &first, const std::string &second)
{
    struct stat a, b;
    return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// The identity of the file a stat describes.
static FileIdentity identityOf(const struct stat &st)
{
    FileIdentity identity;
    identity.volume = static_cast<uint64_t>(st.st_dev);
    identity.index = static_cast<uint64_t>(st.st_ino);
    return identity;
}

// Adds the regular files below folder/prefix to files; false with a message on error.
static bool listBelow(const std::string &folder, const std::string &prefix, std::vector<ProductFile> *files,
                      std::string *error, int depth)
{
    if (depth > 32) {
        *error = "folders nested too deep below " + folder;
        return false;
    }
    std::string here = prefix.empty() ? folder : joinPath(folder, prefix);
    DIR *dir = opendir(here.c_str());
    if (!dir) {
        *error = "cannot read folder " + here + ": " + lastSystemError();
        return false;
    }
    bool ok = true;
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string relative = prefix.empty() ? name : prefix + "/" + name;
        struct stat st;
        if (lstat(joinPath(folder, relative).c_str(), &st) != 0) {
            *error = "cannot read " + joinPath(folder, relative) + ": " + lastSystemError();
            ok = false;
            break;
        }
        // A link may lead out of the product folder: pack would ship what lies there.
        if (S_ISLNK(st.st_mode)) {
            *error = joinPath(folder, relative) + " is a symbolic link; pack takes only the files and folders "
                                                  "themselves, so that nothing from outside the product is shipped";
            ok = false;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!listBelow(folder, relative, files, error, depth + 1)) {
                ok = false;
                break;
            }
        } else if (S_ISREG(st.st_mode)) {
            files->push_back({relative, identityOf(st)});
        } else {
            *error = joinPath(folder, relative) + " is neither a file nor a folder";
            ok = false;
            break;
        }
    }
    closedir(dir);
    return ok;
}

// Lists the regular files below a folder as sorted relative paths with '/'.
bool listProductFiles(const std::string &folder, std::vector<ProductFile> *files, std::string *error)
{
    files->clear();
    if (!listBelow(folder, "", files, error, 0))
        return false;
    sortProductFiles(files);
    return true;
}

// Opens a product file for reading. O_NOFOLLOW: a link swapped in since the listing is not
// followed; O_NONBLOCK: a pipe swapped in does not hold the open (it is refused below). O_NOFOLLOW
// covers only the last part of the path: the device and inode of what was opened must be those
// listed, or a folder swapped for a link, or a hard link, has led elsewhere.
FILE *openProductFile(const std::string &path, const FileIdentity &listed, std::string *error)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ELOOP ? path + " has become a symbolic link since the product folder was listed; pack "
                                         "does not follow it"
                                : "cannot open " + path + ": " + lastSystemError();
        return nullptr;
    }
    struct stat st;
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *error = path + " is no longer a file";
        close(fd);
        return nullptr;
    }
    if (!sameIdentity(identityOf(st), listed)) {
        *error = path + " " + QND_NOT_THE_LISTED_FILE;
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, "rb");
    if (!file) {
        *error = "cannot open " + path + ": " + lastSystemError();
        close(fd);
    }
    return file;
}

// Every entry of a folder but "." and "..".
std::vector<std::string> folderEntries(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Every name in a folder that matches without regard to case.
std::vector<std::string> namesIgnoringCase(const std::string &folder, const char *name)
{
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return names;
    std::string wanted = foldCase(name);
    while (struct dirent *entry = readdir(dir))
        if (foldCase(entry->d_name) == wanted)
            names.push_back(entry->d_name);
    closedir(dir);
    return names;
}

// Finds a name in a folder without regard to case.
std::string findInFolder(const std::string &folder, const char *name, bool *ambiguous)
{
    std::vector<std::string> names = namesIgnoringCase(folder, name);
    *ambiguous = names.size() > 1;
    return names.empty() ? "" : names.back();
}

// Joins a folder and a relative name with '/'.
std::string joinPath(const std::string &folder, const std::string &name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// True when standard error is a terminal.
bool stderrIsTerminal()
{
    return isatty(STDERR_FILENO) != 0;
}

unsigned stderrColumns()
{
    struct winsize size;
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

static volatile std::sig_atomic_t *qndCancelFlag = nullptr;

// SIGINT: raise the engine host's cancel flag; the engine sees it at its next progress poll.
static void onInterrupt(int)
{
    if (qndCancelFlag)
        *qndCancelFlag = 1;
}

// Routes Ctrl-C to the given cancel flag.
void watchForCancel(volatile std::sig_atomic_t *cancelFlag)
{
    qndCancelFlag = cancelFlag;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

// Set by the signal handler and read by pack's compressing threads too: an atomic that takes no
// lock, so that the handler may set it.
static std::atomic<int> qndInterrupted(0);
static_assert(std::atomic<int>::is_always_lock_free, "the interruption flag must be safe in a signal handler");
static volatile pid_t qndInterruptTarget = 0;

// SIGINT, SIGTERM, SIGHUP (the terminal closed) or SIGQUIT during pack: note it and end the
// running child, which must end before pack takes back its files. The child always gets SIGTERM:
// it may hold the signing password, and a signal that asks for a core dump must not reach it.
static void onInterruption(int)
{
    int savedErrno = errno;  // the code it interrupted may be about to read errno
    qndInterrupted.store(1);
    pid_t target = qndInterruptTarget;
    if (target > 0)
        kill(target, SIGTERM);
    errno = savedErrno;
}

void watchForInterruption()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterruption;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
}

// The handlers above never end the process: nothing waits for this.
void interruptionHandled()
{
}

bool interruptionRequested()
{
    return qndInterrupted.load() != 0;
}

void passInterruptionTo(long processId)
{
    qndInterruptTarget = static_cast<pid_t>(processId);
    // An interruption noted before the child was known reaches it now.
    if (processId > 0 && qndInterrupted.load())
        kill(static_cast<pid_t>(processId), SIGTERM);
}

// The last errno as text.
std::string lastSystemError()
{
    return std::strerror(errno);
}
