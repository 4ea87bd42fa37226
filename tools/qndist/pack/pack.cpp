// qndist pack: builds a distribution folder from a product folder and a setup program.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>

#include "build_settings.h"
#include "distribution_names.h"
#include "tool_exit_codes.h"
#include "member_compressor.h"
#include "pack.h"
#include "pe_image.h"
#include "platform.h"
#include "progress_line.h"
#include "qndist_options.h"
#include "setup_catalogue.h"
#include "signing.h"
#include "zipwriter.h"

// One product file and the name it gets in the archive.
struct PackMember {
    ProductFile file;    // the product file as listed
    std::string stored;  // name in the archive
};

// The setup program as pack read it, once, at the start: every check, the catalogue's place and
// the distribution's SETUP.EXE come from these bytes, whatever happens to the file meanwhile.
struct SetupProgram {
    std::string image;            // the file's bytes
    FileTicks lastWrite = 0;      // its last-write time, the stamp of the distribution
    SetupCatalogue room;          // where its catalogue lies in image, and what it holds
};

// Copies a product file through a bounded buffer; on failure deletes the partial copy and returns false
// with a message in *error.
static bool copyWholeFile(const std::string &from, const FileIdentity &listed, const std::string &to,
                          std::string *error)
{
    FILE *in = openProductFile(from, listed, error);
    if (!in)
        return false;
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

// Writes bytes as a new file; on failure deletes it and returns false with a message in *error.
static bool writeBytesAsFile(const std::string &bytes, const std::string &to, std::string *error)
{
    FILE *out = std::fopen(to.c_str(), "wb");
    if (!out) {
        *error = "cannot create " + to + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        *error = "cannot write " + to + ": " + std::strerror(errno);
        std::remove(to.c_str());
    }
    return ok;
}

// Prints a refusal, a failure or a notice of pack on standard error.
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
static bool planMembers(const std::vector<ProductFile> &files, std::vector<PackMember> *members,
                        ProductFile looseFiles[QND_LOOSE_COUNT])
{
    bool ok = true;
    bool haveMain = false;
    std::map<std::string, std::string> byBaseName;  // folded base name -> stored name
    for (int i = 0; i < QND_LOOSE_COUNT; i++)
        byBaseName[QND_LOOSE_FILES[i]] = std::string(QND_LOOSE_FILES[i]) + " (a loose file)";
    byBaseName[QND_MAIN_PROGRAM] = std::string(QND_MAIN_MEMBER) + " (the main executable after the rename)";
    for (const ProductFile &file : files) {
        const std::string &relative = file.relative;
        bool topLevel = relative.find('/') == std::string::npos;
        int loose = topLevel ? looseFileIndex(relative) : -1;
        if (loose >= 0) {
            if (!looseFiles[loose].relative.empty()) {
                packError("the product folder has two files named " + std::string(QND_LOOSE_FILES[loose]) +
                          " (in different case)");
                ok = false;
            }
            looseFiles[loose] = file;
            continue;
        }
        PackMember member = {file, relative};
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
        byBaseName[folded] = member.stored == relative ? "\"" + member.stored + "\""
                                                       : "\"" + member.stored + "\" (from " + relative + ")";
        members->push_back(member);
    }
    for (int i = 0; i < QND_LOOSE_COUNT; i++) {
        if (looseFiles[i].relative.empty()) {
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

// Where the compressed members go, in order: the archive, with its names and times.
struct ArchiveFeed {
    ZipWriter *writer;
    const std::vector<PackMember> *members;
    const std::vector<MemberInput> *inputs;
    const std::vector<uint16_t> *dosDates, *dosTimes;
    ProgressLine *progress;
    uint64_t bytesDone;
};

// Writes one compressed member into the archive; stops the run when pack was interrupted.
static bool writePackedMember(void *context, size_t index, PackedMember *packed, std::string *error)
{
    ArchiveFeed *feed = static_cast<ArchiveFeed *>(context);
    if (interruptionRequested()) {
        *error = "interrupted";
        return false;
    }
    if (packed->storedForMemory) {
        // Where memory allowed deflate, the same product makes other bytes: say why this differs.
        hideProgress(feed->progress);
        packError("stored without compression: not enough memory to compress " + (*feed->inputs)[index].sourcePath +
                  " (" + std::to_string(packed->size) + " bytes)");
    }
    ZipMemberData data = {packed->method, packed->crc, packed->size, packed->data.data(), packed->data.size()};
    if (!addZipMember(feed->writer, (*feed->members)[index].stored, (*feed->dosDates)[index],
                      (*feed->dosTimes)[index], data)) {
        *error = feed->writer->error;
        return false;
    }
    feed->bytesDone += packed->size;
    advanceProgress(feed->progress, feed->bytesDone, static_cast<unsigned>(index + 1));
    return true;
}

// Writes the archive from the planned members, compressed on the threads the options ask for.
// Returns false after printing the failure; a partly written archive is deleted.
static bool writeArchive(const std::string &productDir, const std::string &archivePath,
                         const std::vector<PackMember> &members, const QndistOptions &options, uint64_t *archiveSize)
{
    static const char defaultPassword[] = QN_DEFAULT_PASSWORD;
    if (options.encrypt && !defaultPassword[0]) {
        packError("--encrypt needs a default password, and this build has none");
        return false;
    }
    std::vector<MemberInput> inputs(members.size());
    std::vector<uint16_t> dosDates(members.size()), dosTimes(members.size());
    uint64_t totalBytes = 0;
    for (size_t i = 0; i < members.size(); i++) {
        inputs[i].sourcePath = joinPath(productDir, members[i].file.relative);
        inputs[i].identity = members[i].file.identity;
        FileFacts facts;
        if (!readFileFacts(inputs[i].sourcePath, &facts)) {
            packError("cannot read " + inputs[i].sourcePath + ": " + lastSystemError());
            return false;
        }
        inputs[i].size = facts.size;
        totalBytes += facts.size;
        ticksToDosTime(facts.lastWrite, &dosDates[i], &dosTimes[i]);
    }
    ZipWriter writer;
    if (!beginZip(&writer, archivePath, options.encrypt ? defaultPassword : nullptr)) {
        packError(writer.error);
        return false;
    }
    CompressionSettings settings;
    settings.threads = options.threads;
    settings.stopRequested = interruptionRequested;  // a closed console leaves pack only seconds
    settings.openFile = openProductFile;  // only the file listed is read, never one put in its place
    ProgressLine progress;
    beginProgress(&progress, "packing", totalBytes, static_cast<unsigned>(members.size()));
    ArchiveFeed feed = {&writer, &members, &inputs, &dosDates, &dosTimes, &progress, 0};
    std::string error;
    bool ok = compressMembers(inputs, settings, writePackedMember, &feed, &error);
    endProgress(&progress);
    if (!ok) {
        if (!interruptionRequested())
            packError(error);
        abandonZip(&writer);
        return false;
    }
    if (!finishZip(&writer)) {
        packError(writer.error);
        abandonZip(&writer);
        return false;
    }
    *archiveSize = writer.offset;
    return true;
}

// The distribution is built in a fresh folder on DIST_DIR's file system and moved into place
// only when every step succeeded: a failure or an interruption leaves DIST_DIR as it was.
struct PackOutput {
    std::string folder;                 // DIST_DIR
    std::string work;                   // the fresh folder the distribution is built in
    std::vector<std::string> written;   // names pack wrote into work, in order
    std::vector<std::string> setAside;  // DIST_DIR's earlier files moved into work's SET_ASIDE_FOLDER
    size_t placed = 0;                  // how many of written are already in DIST_DIR
    std::vector<std::string> report;    // what was made, printed once it is in place
};

// The folder in the work folder that holds the earlier distribution's files while the new ones
// move in; they go back when a move fails.
static const char SET_ASIDE_FOLDER[] = "earlier";

// Removes what pack wrote into its work folder, newest first, and the folder.
static void abandonPack(PackOutput *output)
{
    for (auto name = output->written.rbegin(); name != output->written.rend(); ++name)
        std::remove(joinPath(output->work, *name).c_str());
    output->written.clear();
    if (!output->work.empty()) {
        removeEmptyFolder(joinPath(output->work, SET_ASIDE_FOLDER));
        removeEmptyFolder(output->work);
    }
    output->work.clear();
}

// False once pack was interrupted: the next step is not begun.
static bool notInterrupted()
{
    return !interruptionRequested();
}

// The name of the unsigned copy of SETUP.EXE whose catalogue is filled before it is signed.
static const char UNSIGNED_SETUP_NAME[] = "SETUP.EXE.unsigned";

// The catalogue of the files pack wrote into the work folder: setup.qn, then the loose files in
// the setup's order. Prints the failure.
static bool catalogueOf(const PackOutput &output, Catalogue *catalogue)
{
    *catalogue = Catalogue();
    std::vector<const char *> names = {QND_ARCHIVE_NAME};
    names.insert(names.end(), QND_LOOSE_FILES, QND_LOOSE_FILES + QND_LOOSE_COUNT);
    static_assert(1 + QND_LOOSE_COUNT <= CATALOGUE_CAPACITY, "the catalogue has room for the distribution");
    for (const char *name : names) {
        CatalogueEntry &entry = catalogue->entries[catalogue->count++];
        std::snprintf(entry.name, sizeof entry.name, "%s", name);
        std::string error;
        if (!digestFile(joinPath(output.work, name), entry.digest, &entry.size, &error)) {
            packError(error);
            return false;
        }
    }
    return true;
}

// Signs the setup program with a catalogue that lists the distribution's files, as SETUP.EXE in
// the work folder; the signature then covers them. The signed file is read back: it must carry
// that catalogue and an intact signature. Prints the failure.
static bool signWithCatalogue(const SetupProgram &program, SigningPlan *signing, PackOutput *output)
{
    std::string unsignedCopy = joinPath(output->work, UNSIGNED_SETUP_NAME);
    output->written.push_back(UNSIGNED_SETUP_NAME);
    std::string setupCopy = joinPath(output->work, QND_SETUP_NAME);
    output->written.push_back(QND_SETUP_NAME);
    Catalogue catalogue;
    std::string image = program.image, error;
    if (!catalogueOf(*output, &catalogue) || !fillSetupCatalogue(&image, program.room, catalogue, &error) ||
        !writeBytesAsFile(image, unsignedCopy, &error)) {
        if (!error.empty())
            packError(error);
        return false;
    }
    bool signedCopy = signProgram(*signing, unsignedCopy, setupCopy);
    forgetSigningPlan(signing);  // the password is not needed again
    if (!signedCopy)
        return false;
    std::remove(unsignedCopy.c_str());
    output->written.erase(std::find(output->written.begin(), output->written.end(), UNSIGNED_SETUP_NAME));
    SignatureReport report = checkSignature(setupCopy);
    if (report.state != SIGNATURE_INTACT) {
        packError("the signed SETUP.EXE does not check: " + report.detail);
        return false;
    }
    SetupCatalogue carried;
    if (!readSetupCatalogue(setupCopy, &carried, &error) || carried.state != CATALOGUE_FILLED ||
        !sameCatalogue(carried.catalogue, catalogue)) {
        packError("the signed SETUP.EXE does not carry the catalogue of its distribution" +
                  (error.empty() ? std::string() : ": it " + error));
        return false;
    }
    output->report.push_back(joinPath(output->folder, QND_SETUP_NAME) + " signed by " + report.subject + " (" +
                             report.digestName + "), with the catalogue of " + QND_ARCHIVE_NAME + " and the " +
                             std::to_string(QND_LOOSE_COUNT) + " loose files");
    return true;
}

// Puts SETUP.EXE into the work folder, signed with the distribution's catalogue when a plan is
// given, with the setup program's own last-write time (cut to the 100-ns unit Windows keeps).
// Fills *stamp with the time the file system then holds: the stamp of the loose files. Prints
// the failure.
static bool placeSetupProgram(const SetupProgram &program, SigningPlan *signing, PackOutput *output,
                              FileTicks *stamp)
{
    std::string setupCopy = joinPath(output->work, QND_SETUP_NAME);
    std::string error;
    if (signing) {
        if (!signWithCatalogue(program, signing, output))
            return false;
    } else {
        output->written.push_back(QND_SETUP_NAME);
        if (!writeBytesAsFile(program.image, setupCopy, &error)) {
            packError(error);
            return false;
        }
    }
    FileFacts placed;
    if (!setLastWriteTicks(setupCopy, program.lastWrite) || !readFileFacts(setupCopy, &placed)) {
        packError("cannot set the time of " + setupCopy + ": " + lastSystemError());
        return false;
    }
    *stamp = placed.lastWrite;
    return true;
}

// Builds the distribution in output->work; prints the failure and returns false. The signature
// comes last: the catalogue it covers lists the files written before it.
static bool writeDistribution(const QndistOptions &options, const std::vector<PackMember> &members,
                              const ProductFile looseFiles[QND_LOOSE_COUNT], const SetupProgram &program,
                              SigningPlan *signing, PackOutput *output)
{
    const std::string &productDir = options.operands[0];
    uint64_t archiveSize = 0;
    output->written.push_back(QND_ARCHIVE_NAME);
    if (!writeArchive(productDir, joinPath(output->work, QND_ARCHIVE_NAME), members, options, &archiveSize) ||
        !notInterrupted())
        return false;
    std::string error;
    for (int i = 0; i < QND_LOOSE_COUNT; i++) {
        output->written.push_back(QND_LOOSE_FILES[i]);
        if (!copyWholeFile(joinPath(productDir, looseFiles[i].relative), looseFiles[i].identity,
                           joinPath(output->work, QND_LOOSE_FILES[i]), &error)) {
            packError(error);
            return false;
        }
    }
    FileTicks stamp = 0;
    if (!notInterrupted() || !placeSetupProgram(program, signing, output, &stamp) ||
        !notInterrupted())
        return false;
    for (int i = 0; i < QND_LOOSE_COUNT; i++) {
        std::string target = joinPath(output->work, QND_LOOSE_FILES[i]);
        FileFacts stamped;
        if (!setLastWriteTicks(target, stamp) || !readFileFacts(target, &stamped) || stamped.lastWrite != stamp) {
            packError("cannot give " + target + " the last-write time of SETUP.EXE");
            return false;
        }
    }
    if (!notInterrupted())
        return false;
    output->report.insert(output->report.begin(),
                          joinPath(output->folder, QND_ARCHIVE_NAME) + ": " + std::to_string(members.size()) +
                              " members, " + std::to_string(archiveSize) + " bytes" +
                              (options.encrypt ? ", encrypted" : ""));
    output->report.push_back(joinPath(output->folder, QND_SETUP_NAME) + " and " + std::to_string(QND_LOOSE_COUNT) +
                             " loose files copied, stamped with SETUP.EXE's last-write time");
    return true;
}

// Checks every file of DIST_DIR that a new file would replace (its name matched without regard
// to case, as Windows matches it) and lists them in *earlier. Prints the refusal and returns false
// when one of them is a folder or read-only: the move would fail part-way.
static bool checkTargets(const PackOutput &output, std::vector<std::string> *earlier)
{
    bool ok = true;
    for (const std::string &name : output.written) {
        for (const std::string &match : namesIgnoringCase(output.folder, name.c_str())) {
            std::string target = joinPath(output.folder, match);
            FileFacts facts;
            if (!readFileFacts(target, &facts))
                continue;
            if (facts.isFolder || facts.readOnly) {
                packError(target + (facts.isFolder ? " is a folder" : " is read-only") +
                          ", where the distribution's " + name + " belongs; move it away and pack again");
                ok = false;
            }
            earlier->push_back(match);
        }
    }
    return ok;
}

// Moves the earlier files set aside back into DIST_DIR; one that cannot go back stays in the
// work folder, which is then named. True when every one went back.
static bool restoreEarlier(PackOutput *output)
{
    std::string aside = joinPath(output->work, SET_ASIDE_FOLDER);
    bool allBack = true;
    for (const std::string &match : output->setAside)
        allBack = moveReplacing(joinPath(aside, match), joinPath(output->folder, match)) && allBack;
    if (!allBack)
        packError("cannot put every earlier file back into " + output->folder + ": " + lastSystemError() +
                  "; the rest is in " + aside);
    output->setAside.clear();
    return allBack;
}

// Moves the new files already placed in DIST_DIR back into the work folder, newest first.
// Prints the failure; true when every one went back.
static bool takeBackPlaced(PackOutput *output)
{
    bool allBack = true;
    while (output->placed > 0) {
        const std::string &name = output->written[--output->placed];
        allBack = moveReplacing(joinPath(output->folder, name), joinPath(output->work, name)) && allBack;
    }
    if (!allBack)
        packError("cannot take every new file back out of " + output->folder + ": " + lastSystemError());
    return allBack;
}

// Moves the finished distribution into DIST_DIR: the whole work folder when DIST_DIR does not
// exist, otherwise file by file, the earlier files with the same names (case ignored) set aside
// first and put back when a move fails, so that DIST_DIR holds one whole distribution or the
// other. Prints the failure.
static bool moveIntoPlace(PackOutput *output)
{
    FileFacts existing;
    if (!readFileFacts(output->folder, &existing)) {
        if (!moveReplacing(output->work, output->folder)) {
            packError("cannot move the distribution to " + output->folder + ": " + lastSystemError());
            return false;
        }
        output->written.clear();
        output->work.clear();
        return true;
    }
    std::vector<std::string> earlier;
    if (!checkTargets(*output, &earlier))
        return false;
    std::string aside = joinPath(output->work, SET_ASIDE_FOLDER);
    if (!earlier.empty() && !makeFolder(aside)) {
        packError("cannot create " + aside + ": " + lastSystemError());
        return false;
    }
    for (const std::string &match : earlier) {
        if (!moveReplacing(joinPath(output->folder, match), joinPath(aside, match))) {
            std::string failure = "cannot move " + joinPath(output->folder, match) + " aside: " + lastSystemError();
            packError(failure + (restoreEarlier(output) ? "; " + output->folder + " was left as it was" : ""));
            return false;
        }
        output->setAside.push_back(match);
    }
    for (output->placed = 0; output->placed < output->written.size(); output->placed++) {
        const std::string &name = output->written[output->placed];
        if (!moveReplacing(joinPath(output->work, name), joinPath(output->folder, name))) {
            std::string failure = "cannot move " + name + " into " + output->folder + ": " + lastSystemError();
            bool allBack = takeBackPlaced(output);
            bool restored = restoreEarlier(output);
            packError(failure + (allBack && restored ? "; " + output->folder + " was left as it was" : ""));
            return false;
        }
    }
    output->placed = 0;
    output->written.clear();
    for (const std::string &match : output->setAside)
        std::remove(joinPath(aside, match).c_str());
    output->setAside.clear();
    removeEmptyFolder(aside);
    removeEmptyFolder(output->work);
    output->work.clear();
    return true;
}

// Builds the distribution in the work folder and moves it into place. A failure that reaches here
// as an exception (no memory for a name or a message) is reported in words already made, so that
// the caller can still take back what was written. Prints the failure.
static bool buildAndPlace(const QndistOptions &options, const std::vector<PackMember> &members,
                          const ProductFile looseFiles[QND_LOOSE_COUNT], const SetupProgram &program,
                          SigningPlan *signing, PackOutput *output)
{
    try {
        return writeDistribution(options, members, looseFiles, program, signing, output) && moveIntoPlace(output);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "qndist pack: failed: %s\n", failure.what());
    } catch (...) {
        std::fputs("qndist pack: failed for a reason the program does not know\n", stderr);
    }
    // A failure in the middle of the moves: DIST_DIR gets its earlier distribution back whole.
    try {
        takeBackPlaced(output);
        if (!output->setAside.empty())
            restoreEarlier(output);
    } catch (...) {
        std::fprintf(stderr, "qndist pack: cannot put the earlier distribution back into %s\n",
                     output->folder.c_str());
    }
    return false;
}

// The folder that holds path ("." for a bare name).
static std::string parentOf(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    bool root = slash == 0 || (slash == 2 && path[1] == ':');  // "/dist", "C:\\dist"
    return path.substr(0, root ? slash + 1 : slash);
}

// Reads the setup program once and checks that it is a Windows GUI program (with benchTwin the
// x86-64 one of the install benchmark). Prints the refusal.
static bool readSetupProgram(const std::string &setupExe, bool benchTwin, SetupProgram *program)
{
    FileFacts before, after;
    std::string problem;
    if (!readFileFacts(setupExe, &before) || before.isFolder) {
        packError("the setup program " + setupExe + " does not exist");
        return false;
    }
    if (!readWholeFile(setupExe, SETUP_PROGRAM_LIMIT, &program->image, &problem)) {
        packError("the setup program cannot be taken: " + problem);
        return false;
    }
    // Its time and its bytes must belong together: a build that wrote it meanwhile is not taken.
    if (!readFileFacts(setupExe, &after) || after.lastWrite != before.lastWrite || after.size != before.size ||
        program->image.size() != after.size) {
        packError("the setup program " + setupExe + " changed while pack read it; pack again once it is built");
        return false;
    }
    program->lastWrite = before.lastWrite;
    if (!isWindowsGuiImage(program->image, &problem, benchTwin)) {
        packError("the setup program " + setupExe + " is not " + wantedSetupKind(benchTwin) + ": " + problem);
        return false;
    }
    return true;
}

// Finds the catalogue's room in the setup program read. A signed distribution needs the room,
// empty or filled (a filled one is filled afresh); an unsigned one is packed with the catalogue
// left as it is, which must then be empty: another distribution's catalogue would make the setup
// refuse this one. Prints the refusal.
static bool checkCatalogueRoom(const std::string &setupExe, bool sign, SetupProgram *program)
{
    std::string problem;
    SetupCatalogue *room = &program->room;
    if (!readSetupCatalogueOf(program->image, room, &problem)) {
        if (!sign)  // an unsigned pack takes any setup program, as it always has
            return true;
        packError("the setup program " + setupExe + " " + problem);
        return false;
    }
    if (sign && !room->reserved) {
        packError("the setup program " + setupExe + " has no room for the catalogue of its distribution (it was built "
                  "before catalogues); a signed SETUP.EXE must vouch for setup.qn and the loose files too");
        return false;
    }
    if (room->state == CATALOGUE_MALFORMED) {
        packError("the setup program " + setupExe + " carries a damaged catalogue; give the setup program as built");
        return false;
    }
    if (!sign && room->state == CATALOGUE_FILLED) {
        packError("the setup program " + setupExe + " carries the catalogue of a signed distribution, which lists "
                  "other files; give the setup program as built");
        return false;
    }
    return true;
}

// The folder name without the separators that may end it ("dist/" -> "dist").
static std::string withoutTrailingSeparators(std::string path)
{
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

// True when path, or the nearest of its folders that exists, is folder or lies below it. The
// folders are compared as files (device and inode, volume and index), so links and other
// spellings of the same folder are caught.
static bool liesInFolder(const std::string &path, const std::string &folder)
{
    const int depthLimit = 256;
    std::string existing = withoutTrailingSeparators(path);
    FileFacts facts;
    for (int depth = 0; depth < depthLimit && !readFileFacts(existing, &facts); depth++)
        existing = parentOf(existing);
    for (int depth = 0; depth < depthLimit; depth++) {
        if (sameFile(existing, folder))
            return true;
        std::string up = joinPath(existing, "..");
        if (sameFile(up, existing))  // the root
            return false;
        existing = up;
    }
    return false;
}

// True when a folder made beside DIST_DIR can be moved into it. A mount point, a bind mount or a
// link to another disk refuses such a move even where both lie on one device.
static bool canMoveFromBeside(const std::string &folder)
{
    std::string probe;
    if (!makeFreshFolder(folder + ".qndist-", &probe))
        return false;
    size_t slash = probe.find_last_of("/\\");
    std::string inside = joinPath(folder, slash == std::string::npos ? probe : probe.substr(slash + 1));
    if (moveReplacing(probe, inside)) {
        removeEmptyFolder(inside);
        return true;
    }
    removeEmptyFolder(probe);
    return false;
}

// qndist pack PRODUCT_DIR SETUP_EXE DIST_DIR [--encrypt] [--sign PFX --sign-password-file FILE
// [--timestamp URL]]. Everything that can be checked is checked before the first byte is
// written; DIST_DIR changes only when the whole distribution is ready.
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
    // Packed into the product, pack would replace product files and ship its own output the next time.
    if (liesInFolder(distDir, productDir)) {
        packError(distDir + " lies in the product folder " + productDir + "; give a distribution folder outside it");
        return QND_EXIT_FAILED;
    }
    SetupProgram program;
    if (!readSetupProgram(setupExe, options.benchTwin, &program))
        return QND_EXIT_FAILED;
    // The distribution's SETUP.EXE, in any case, must not be the file it is made from: pack would
    // replace its own source.
    for (const std::string &name : namesIgnoringCase(distDir, QND_SETUP_NAME)) {
        if (sameFile(setupExe, joinPath(distDir, name))) {
            packError("the setup program " + setupExe + " is the distribution's own SETUP.EXE; give a copy made "
                      "elsewhere");
            return QND_EXIT_FAILED;
        }
    }
    std::vector<ProductFile> files;
    std::string error;
    if (!listProductFiles(productDir, &files, &error)) {
        packError(error);
        return QND_EXIT_FAILED;
    }
    std::vector<PackMember> members;
    ProductFile looseFiles[QND_LOOSE_COUNT];
    if (!planMembers(files, &members, looseFiles))
        return QND_EXIT_FAILED;
    bool sign = !options.signPfx.empty();
    SigningPlan signing;
    if ((sign && !prepareSigning(options, &signing)) || !checkCatalogueRoom(setupExe, sign, &program)) {
        forgetSigningPlan(&signing);
        return QND_EXIT_FAILED;
    }

    PackOutput output;
    output.folder = withoutTrailingSeparators(distDir);
    FileFacts existing;
    if (readFileFacts(output.folder, &existing) && !existing.isFolder) {
        packError(distDir + " is a file, not a distribution folder");
        forgetSigningPlan(&signing);
        return QND_EXIT_FAILED;
    }
    watchForInterruption();
    // The work folder lies beside DIST_DIR, unless a folder there cannot be moved into DIST_DIR
    // (a mount point, a bind mount, a link to another disk): then inside it, where the files can
    // be moved into place.
    bool inside = existing.exists && !canMoveFromBeside(output.folder);
    bool ok = makeFreshFolder(inside ? joinPath(output.folder, ".qndist-") : output.folder + ".qndist-", &output.work);
    if (!ok)
        packError("cannot create a folder " + std::string(inside ? "in " : "beside ") + output.folder + ": " +
                  lastSystemError());
    else
        ok = buildAndPlace(options, members, looseFiles, program, sign ? &signing : nullptr, &output);
    forgetSigningPlan(&signing);
    int code = QND_EXIT_OK;
    if (!ok) {
        abandonPack(&output);
        code = interruptionRequested() ? QND_EXIT_CANCELLED : QND_EXIT_FAILED;
        if (code == QND_EXIT_CANCELLED)
            packError("interrupted; " + output.folder + " was left as it was");
    }
    if (ok) {
        for (const std::string &line : output.report)
            std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    interruptionHandled();
    return code;
}
