// qndist pack: builds a distribution folder from a product folder and a setup program.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "build_settings.h"
#include "qndist.h"
#include "zipwriter.h"

// One product file and the name it gets in the archive.
struct PackMember {
    std::string relative;  // path below the product folder, '/' between folders
    std::string stored;    // name in the archive
};

// Copies a file through a bounded buffer; on failure deletes the partial copy and returns false
// with a message in *error.
static bool copyWholeFile(const std::string &from, const std::string &to, std::string *error)
{
    FILE *in = std::fopen(from.c_str(), "rb");
    if (!in) {
        *error = "cannot open " + from + ": " + std::strerror(errno);
        return false;
    }
    FILE *out = std::fopen(to.c_str(), "wb");
    if (!out) {
        *error = "cannot create " + to + ": " + std::strerror(errno);
        std::fclose(in);
        return false;
    }
    static char buffer[65536];
    bool ok = true;
    for (;;) {
        size_t got = std::fread(buffer, 1, sizeof buffer, in);
        if (got && std::fwrite(buffer, 1, got, out) != got) {
            *error = "cannot write " + to + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (got < sizeof buffer) {
            if (std::ferror(in)) {
                *error = "cannot read " + from + ": " + std::strerror(errno);
                ok = false;
            }
            break;
        }
    }
    std::fclose(in);
    if (std::fclose(out) != 0 && ok) {
        *error = "cannot write " + to + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok)
        std::remove(to.c_str());
    return ok;
}

// Prints a refusal or failure of pack.
static void packError(const std::string &text)
{
    std::fprintf(stderr, "qndist pack: %s\n", text.c_str());
}

// Index of a loose file by name (case ignored), or -1.
static int looseFileIndex(const std::string &name)
{
    for (int i = 0; i < QND_LOOSE_COUNT; i++)
        if (foldCase(name) == QND_LOOSE_FILES[i])
            return i;
    return -1;
}

// Sorts the product files into loose files and members and checks every name the setup will
// write. Returns false after printing every problem found.
static bool planMembers(const std::vector<std::string> &files, std::vector<PackMember> *members,
                        std::string looseNames[QND_LOOSE_COUNT])
{
    bool ok = true;
    bool haveMain = false;
    std::map<std::string, std::string> byBaseName;  // folded base name -> stored name
    for (int i = 0; i < QND_LOOSE_COUNT; i++)
        byBaseName[QND_LOOSE_FILES[i]] = std::string(QND_LOOSE_FILES[i]) + " (a loose file)";
    byBaseName[QND_MAIN_PROGRAM] = std::string(QND_MAIN_MEMBER) + " (the main executable after the rename)";
    for (const std::string &relative : files) {
        bool topLevel = relative.find('/') == std::string::npos;
        int loose = topLevel ? looseFileIndex(relative) : -1;
        if (loose >= 0) {
            if (!looseNames[loose].empty()) {
                packError("the product folder has two files named " + std::string(QND_LOOSE_FILES[loose]) +
                          " (in different case)");
                ok = false;
            }
            looseNames[loose] = relative;
            continue;
        }
        PackMember member = {relative, relative};
        if (topLevel && foldCase(relative) == QND_MAIN_PROGRAM) {
            if (haveMain) {
                packError("the product folder has two files named QUARNO32.EXE (in different case)");
                ok = false;
            }
            haveMain = true;
            member.stored = QND_MAIN_MEMBER;
        }
        const char *reason = checkStoredName(member.stored);
        if (reason) {
            packError("the setup cannot handle the name \"" + member.stored + "\": " + reason);
            ok = false;
            continue;
        }
        std::string folded = foldCase(baseNameOf(member.stored));
        auto clash = byBaseName.find(folded);
        if (clash != byBaseName.end()) {
            packError("\"" + member.stored + "\" and " + clash->second +
                      " have the same file name; the setup writes members by file name alone");
            ok = false;
            continue;
        }
        byBaseName[folded] = member.stored == member.relative
                                 ? "\"" + member.stored + "\""
                                 : "\"" + member.stored + "\" (from " + member.relative + ")";
        members->push_back(member);
    }
    for (int i = 0; i < QND_LOOSE_COUNT; i++) {
        if (looseNames[i].empty()) {
            packError("the product folder has no " + std::string(QND_LOOSE_FILES[i]) + " (a loose file)");
            ok = false;
        }
    }
    if (!haveMain) {
        packError("the product folder has no main executable QUARNO32.EXE");
        ok = false;
    }
    return ok;
}

// Writes DIST_DIR/setup.qn from the planned members. Returns false after printing the failure;
// a partly written archive is deleted.
static bool writeArchive(const std::string &productDir, const std::string &archivePath,
                         const std::vector<PackMember> &members, bool encrypt, uint64_t *archiveSize)
{
    static const char defaultPassword[] = QN_DEFAULT_PASSWORD;
    if (encrypt && !defaultPassword[0]) {
        packError("--encrypt needs a default password, and this build has none");
        return false;
    }
    ZipWriter writer;
    if (!beginZip(&writer, archivePath, encrypt ? defaultPassword : nullptr)) {
        packError(writer.error);
        return false;
    }
    for (const PackMember &member : members) {
        std::string source = joinPath(productDir, member.relative);
        FileFacts facts;
        if (!readFileFacts(source, &facts)) {
            packError("cannot read " + source + ": " + lastSystemError());
            abandonZip(&writer);
            return false;
        }
        uint16_t dosDate, dosTime;
        ticksToDosTime(facts.lastWrite, &dosDate, &dosTime);
        if (!addZipMember(&writer, source, member.stored, dosDate, dosTime)) {
            packError(writer.error);
            abandonZip(&writer);
            return false;
        }
    }
    if (!finishZip(&writer)) {
        packError(writer.error);
        abandonZip(&writer);
        return false;
    }
    *archiveSize = writer.offset;
    return true;
}

// qndist pack PRODUCT_DIR SETUP_EXE DIST_DIR [--encrypt]
int packDistribution(const QndistOptions &options)
{
    const std::string &productDir = options.operands[0];
    const std::string &setupExe = options.operands[1];
    const std::string &distDir = options.operands[2];

    FileFacts facts;
    if (!readFileFacts(productDir, &facts) || !facts.isFolder) {
        packError("the product folder " + productDir + " does not exist");
        return QND_EXIT_FAILED;
    }
    FileFacts setupFacts;
    if (!readFileFacts(setupExe, &setupFacts) || setupFacts.isFolder) {
        packError("the setup program " + setupExe + " does not exist");
        return QND_EXIT_FAILED;
    }
    std::vector<std::string> files;
    std::string error;
    if (!listProductFiles(productDir, &files, &error)) {
        packError(error);
        return QND_EXIT_FAILED;
    }
    std::vector<PackMember> members;
    std::string looseNames[QND_LOOSE_COUNT];
    if (!planMembers(files, &members, looseNames))
        return QND_EXIT_FAILED;
    if (!makeFolder(distDir)) {
        packError("cannot create the distribution folder " + distDir + ": " + lastSystemError());
        return QND_EXIT_FAILED;
    }

    std::string archivePath = joinPath(distDir, QND_ARCHIVE_NAME);
    uint64_t archiveSize = 0;
    if (!writeArchive(productDir, archivePath, members, options.encrypt, &archiveSize))
        return QND_EXIT_FAILED;

    // SETUP.EXE keeps its own last-write time (cut to the 100-ns unit Windows keeps); what the
    // file system then holds is the stamp of the loose files.
    std::string setupCopy = joinPath(distDir, QND_SETUP_NAME);
    if (!copyWholeFile(setupExe, setupCopy, &error)) {
        packError(error);
        return QND_EXIT_FAILED;
    }
    FileFacts copied;
    if (!setLastWriteTicks(setupCopy, setupFacts.lastWrite) || !readFileFacts(setupCopy, &copied)) {
        packError("cannot set the time of " + setupCopy + ": " + lastSystemError());
        return QND_EXIT_FAILED;
    }
    for (int i = 0; i < QND_LOOSE_COUNT; i++) {
        std::string target = joinPath(distDir, QND_LOOSE_FILES[i]);
        if (!copyWholeFile(joinPath(productDir, looseNames[i]), target, &error)) {
            packError(error);
            return QND_EXIT_FAILED;
        }
        FileFacts stamped;
        if (!setLastWriteTicks(target, copied.lastWrite) || !readFileFacts(target, &stamped) ||
            stamped.lastWrite != copied.lastWrite) {
            packError("cannot give " + target + " the last-write time of SETUP.EXE");
            return QND_EXIT_FAILED;
        }
    }
    std::printf("%s: %u members, %llu bytes%s\n", archivePath.c_str(), static_cast<unsigned>(members.size()),
                static_cast<unsigned long long>(archiveSize), options.encrypt ? ", encrypted" : "");
    std::printf("%s and %d loose files copied, stamped with SETUP.EXE's last-write time\n", setupCopy.c_str(),
                QND_LOOSE_COUNT);
    return QND_EXIT_OK;
}
