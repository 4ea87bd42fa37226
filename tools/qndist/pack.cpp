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

// What pack has written so far, so that a failure can take it back: a folder that looks like a
// distribution must be one.
struct PackOutput {
    std::string folder;
    bool madeFolder = false;           // pack created the folder, so it removes it again
    std::vector<std::string> written;  // files pack wrote, in order
};

// Removes what pack wrote, newest first, and the folder when pack made it.
static void abandonPack(PackOutput *output)
{
    for (auto path = output->written.rbegin(); path != output->written.rend(); ++path)
        std::remove(path->c_str());
    output->written.clear();
    if (output->madeFolder)
        removeEmptyFolder(output->folder);
}

// Puts SETUP.EXE into the distribution, signed when a plan is given, with the setup program's
// own last-write time (cut to the 100-ns unit Windows keeps). Fills *stamp with the time the
// file system then holds: the stamp of the loose files. Prints the failure.
static bool placeSetupProgram(const std::string &setupExe, FileTicks setupTime, const SigningPlan *signing,
                              PackOutput *output, FileTicks *stamp)
{
    std::string setupCopy = joinPath(output->folder, QND_SETUP_NAME);
    std::string error;
    if (signing) {
        // Signed beside the distribution's SETUP.EXE and moved into place once checked.
        std::string signedCopy = setupCopy + ".signing";
        output->written.push_back(signedCopy);
        if (!signProgram(*signing, setupExe, signedCopy))
            return false;
        SignatureReport report = checkSignature(signedCopy);
        if (report.state != SIGNATURE_INTACT) {
            packError("the signed SETUP.EXE does not check: " + report.detail);
            return false;
        }
        std::remove(setupCopy.c_str());
        output->written.push_back(setupCopy);
        if (std::rename(signedCopy.c_str(), setupCopy.c_str()) != 0) {
            packError("cannot move the signed copy to " + setupCopy + ": " + lastSystemError());
            return false;
        }
        std::printf("%s signed by %s (%s)\n", setupCopy.c_str(), report.subject.c_str(), report.digestName.c_str());
    } else {
        output->written.push_back(setupCopy);
        if (!copyWholeFile(setupExe, setupCopy, &error)) {
            packError(error);
            return false;
        }
    }
    FileFacts placed;
    if (!setLastWriteTicks(setupCopy, setupTime) || !readFileFacts(setupCopy, &placed)) {
        packError("cannot set the time of " + setupCopy + ": " + lastSystemError());
        return false;
    }
    *stamp = placed.lastWrite;
    return true;
}

// Builds the distribution into output->folder; prints the failure and returns false.
static bool writeDistribution(const QndistOptions &options, const std::vector<PackMember> &members,
                              const std::string looseNames[QND_LOOSE_COUNT], FileTicks setupTime,
                              const SigningPlan *signing, PackOutput *output)
{
    const std::string &productDir = options.operands[0];
    const std::string &setupExe = options.operands[1];
    std::string archivePath = joinPath(output->folder, QND_ARCHIVE_NAME);
    uint64_t archiveSize = 0;
    if (!writeArchive(productDir, archivePath, members, options.encrypt, &archiveSize))
        return false;
    output->written.push_back(archivePath);

    FileTicks stamp = 0;
    if (!placeSetupProgram(setupExe, setupTime, signing, output, &stamp))
        return false;
    std::string error;
    for (int i = 0; i < QND_LOOSE_COUNT; i++) {
        std::string target = joinPath(output->folder, QND_LOOSE_FILES[i]);
        output->written.push_back(target);
        if (!copyWholeFile(joinPath(productDir, looseNames[i]), target, &error)) {
            packError(error);
            return false;
        }
        FileFacts stamped;
        if (!setLastWriteTicks(target, stamp) || !readFileFacts(target, &stamped) || stamped.lastWrite != stamp) {
            packError("cannot give " + target + " the last-write time of SETUP.EXE");
            return false;
        }
    }
    std::printf("%s: %u members, %llu bytes%s\n", archivePath.c_str(), static_cast<unsigned>(members.size()),
                static_cast<unsigned long long>(archiveSize), options.encrypt ? ", encrypted" : "");
    std::printf("%s and %d loose files copied, stamped with SETUP.EXE's last-write time\n",
                joinPath(output->folder, QND_SETUP_NAME).c_str(), QND_LOOSE_COUNT);
    return true;
}

// qndist pack PRODUCT_DIR SETUP_EXE DIST_DIR [--encrypt] [--sign PFX --sign-password-file FILE
// [--timestamp URL]]. Everything that can be checked is checked before the first byte is
// written; a later failure removes what was written.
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
    SigningPlan signing;
    bool sign = !options.signPfx.empty();
    if (sign && !prepareSigning(options, &signing)) {
        forgetSigningPlan(&signing);
        return QND_EXIT_FAILED;
    }

    PackOutput output;
    output.folder = distDir;
    FileFacts existing;
    output.madeFolder = !readFileFacts(distDir, &existing);
    bool ok = makeFolder(distDir);
    if (!ok)
        packError("cannot create the distribution folder " + distDir + ": " + lastSystemError());
    else
        ok = writeDistribution(options, members, looseNames, setupFacts.lastWrite, sign ? &signing : nullptr, &output);
    forgetSigningPlan(&signing);
    if (!ok) {
        abandonPack(&output);
        return QND_EXIT_FAILED;
    }
    return QND_EXIT_OK;
}
