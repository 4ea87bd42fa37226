// qndist verify: the checks the setup makes on its distribution folder, each reported, and the
// signature and catalogue of SETUP.EXE.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "distribution_names.h"
#include "engine_run.h"
#include "tool_exit_codes.h"
#include "pe_image.h"
#include "platform.h"
#include "qndist_options.h"
#include "setup_catalogue.h"
#include "signing.h"
#include "verify.h"

// Formats a file time as UTC with its 100-ns digits, for messages.
static std::string formatTicks(FileTicks ticks)
{
    const int64_t perSecond = 10000000;
    time_t seconds = static_cast<time_t>(ticks / perSecond - 11644473600LL);
    struct tm *utc = std::gmtime(&seconds);
    char text[64];
    if (!utc)
        std::snprintf(text, sizeof text, "%lld ticks", static_cast<long long>(ticks));
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%07lld UTC", utc->tm_year + 1900,
                      utc->tm_mon + 1, utc->tm_mday, utc->tm_hour, utc->tm_min, utc->tm_sec,
                      static_cast<long long>(ticks % perSecond));
    return text;
}

// Prints one problem and counts it.
static void problem(int *count, const std::string &text)
{
    std::fprintf(stderr, "qndist verify: %s\n", text.c_str());
    (*count)++;
}

// Finds a file of the distribution as the setup would (case ignored). Returns its path, or ""
// after reporting the problem.
static std::string locate(const std::string &folder, const char *name, int *problems)
{
    bool ambiguous = false;
    std::string found = findInFolder(folder, name, &ambiguous);
    if (found.empty()) {
        problem(problems, std::string(name) + " is missing");
        return "";
    }
    if (ambiguous) {
        problem(problems, std::string("more than one file is named ") + name + " when case is ignored");
        return "";
    }
    return joinPath(folder, found);
}

// Tests setup.qn as the setup reads it and checks the member names it will write.
static void checkArchive(const std::string &archivePath, int *problems, int *cancelled)
{
    ExtractRequest request = ExtractRequest();
    request.crcMode = 1;
    request.archivePath = archivePath.c_str();  // no password given: the build's default applies
    std::vector<std::string> members;
    EngineRunView view;
    view.listMembers = false;
    view.members = &members;
    FileFacts facts;
    view.archiveSize = readFileFacts(archivePath, &facts) ? facts.size : 0;
    int code = runEngine(&request, view);
    if (code == QND_EXIT_CANCELLED) {
        *cancelled = 1;
        return;
    }
    if (code != QND_EXIT_OK)
        problem(problems, std::string(QND_ARCHIVE_NAME) +
                              " does not test clean with the default password (the engine's message is above)");
    bool haveMain = false;
    std::set<std::string> seen;
    for (const std::string &name : members) {
        const char *reason = checkStoredName(name);
        if (reason)
            problem(problems, "the setup cannot write the member \"" + name + "\": " + reason);
        if (!seen.insert(foldCase(name)).second)
            problem(problems, "more than one member is written as \"" + name + "\"; the later would replace the earlier");
        if (foldCase(name) == foldCase(QND_MAIN_MEMBER))
            haveMain = true;
    }
    if (code == QND_EXIT_OK && !haveMain)
        problem(problems, std::string(QND_ARCHIVE_NAME) + " has no member " + QND_MAIN_MEMBER);
    if (code == QND_EXIT_OK)
        std::printf("%s: %u members test clean\n", archivePath.c_str(), static_cast<unsigned>(members.size()));
}

// Reports SETUP.EXE's Authenticode signature. A signature that no longer matches the file fails
// the check; a missing one fails only when a signature is required. The chain up to a trusted
// root is not judged: that is the business of the machine that runs the setup.
static SignatureState checkSetupSignature(const std::string &setupPath, bool requireSignature, int *problems)
{
    SignatureReport report = checkSignature(setupPath);
    switch (report.state) {
    case SIGNATURE_NONE:
        if (report.detail.empty())
            std::printf("%s: not signed\n", setupPath.c_str());
        else
            std::printf("%s: not signed; it %s\n", setupPath.c_str(), report.detail.c_str());
        if (requireSignature)
            problem(problems, std::string(QND_SETUP_NAME) + " carries no Authenticode signature, and one is required");
        break;
    case SIGNATURE_INTACT:
        std::printf("%s: Authenticode signature (%s) by %s\n", setupPath.c_str(), report.digestName.c_str(),
                    report.subject.c_str());
        std::printf("%s: signature intact; signer not checked against a trusted root\n", setupPath.c_str());
        break;
    case SIGNATURE_CHANGED:
        problem(problems, std::string(QND_SETUP_NAME) + " was changed after it was signed by " +
                              (report.subject.empty() ? std::string("its signer") : report.subject) + ": " +
                              report.detail);
        break;
    case SIGNATURE_DAMAGED:
        problem(problems, std::string(QND_SETUP_NAME) + " carries a damaged signature: " + report.detail);
        break;
    }
    return report.state;
}

// Checks one file that the catalogue lists as the setup will: there, of the listed size, with the
// listed digest.
static void checkListedFile(const std::string &folder, const CatalogueEntry &entry, int *problems)
{
    bool ambiguous = false;
    std::string found = findInFolder(folder, entry.name, &ambiguous);
    std::string listed = std::string(entry.name) + ", listed in SETUP.EXE's catalogue,";
    if (found.empty()) {
        problem(problems, listed + " is missing");
        return;
    }
    if (ambiguous) {
        problem(problems, listed + " is there more than once when case is ignored");
        return;
    }
    uint8_t digest[SHA256_DIGEST_BYTES];
    uint64_t size = 0;
    std::string error;
    if (!digestFile(joinPath(folder, found), digest, &size, &error))
        problem(problems, error);
    else if (size != entry.size)
        problem(problems, listed + " has changed: it holds " + std::to_string(size) + " bytes, the catalogue lists " +
                              std::to_string(entry.size));
    else if (std::memcmp(digest, entry.digest, sizeof digest) != 0)
        problem(problems, listed + " has changed: its SHA-256 is " + hexOf(digest, sizeof digest) + ", the catalogue lists " +
                              hexOf(entry.digest, sizeof entry.digest));
}

// Names what lies beside SETUP.EXE and its catalogue does not list: nobody vouches for it, and a
// library there is one the setup may load from its own folder. A problem when a signature is
// required.
static void checkUnlisted(const std::string &folder, const Catalogue &catalogue, bool requireSignature, int *problems)
{
    for (const std::string &name : folderEntries(folder)) {
        bool listed = sameCatalogueName(name.c_str(), QND_SETUP_NAME);
        for (unsigned i = 0; i < catalogue.count && !listed; i++)
            listed = sameCatalogueName(catalogue.entries[i].name, name.c_str());
        if (listed)
            continue;
        std::string said = printableName(name) + " is not in SETUP.EXE's catalogue: its signature does not vouch for it";
        if (requireSignature)
            problem(problems, said + ", and a signed distribution is required");
        else
            std::printf("%s: %s\n", folder.c_str(), said.c_str());
    }
}

// Checks the files beside SETUP.EXE against the catalogue it carries, as the setup will. A signed
// SETUP.EXE without a catalogue vouches for itself alone: said, and a problem when a signature is
// required.
static void checkCatalogue(const std::string &folder, const std::string &setupPath, bool signedSetup,
                           bool requireSignature, int *problems)
{
    SetupCatalogue found;
    std::string error;
    if (!readSetupCatalogue(setupPath, &found, &error)) {
        problem(problems, "cannot read the catalogue of " + setupPath + ": it " + error);
        return;
    }
    if (found.state == CATALOGUE_MALFORMED) {
        problem(problems, std::string(QND_SETUP_NAME) + " carries a damaged catalogue; the setup refuses to run");
        return;
    }
    if (found.state == CATALOGUE_EMPTY) {
        if (!signedSetup)
            return;
        std::printf("%s: no catalogue: the signature does not cover %s and the loose files\n", setupPath.c_str(),
                    QND_ARCHIVE_NAME);
        if (requireSignature)
            problem(problems, std::string(QND_SETUP_NAME) + " is signed but carries no catalogue of its distribution, "
                                                          "and a signed one is required");
        return;
    }
    int before = *problems;
    const Catalogue &catalogue = found.catalogue;
    for (unsigned i = 0; i < catalogue.count; i++)
        checkListedFile(folder, catalogue.entries[i], problems);
    // What the setup reads and the catalogue does not list, the setup reads unchecked.
    std::vector<const char *> used = {QND_ARCHIVE_NAME};
    used.insert(used.end(), QND_LOOSE_FILES, QND_LOOSE_FILES + QND_LOOSE_COUNT);
    for (const char *name : used) {
        if (!catalogueLists(&catalogue, name))
            problem(problems, std::string(QND_SETUP_NAME) + "'s catalogue does not list " + name +
                                  "; the setup would read it unchecked");
    }
    if (*problems == before)
        std::printf("%s: catalogue of %u files, every one as listed\n", setupPath.c_str(), catalogue.count);
    checkUnlisted(folder, catalogue, requireSignature, problems);
}

// qndist verify DIST_DIR [--require-signature]
int verifyDistribution(const QndistOptions &options)
{
    const std::string &folder = options.operands[0];
    FileFacts facts;
    if (!readFileFacts(folder, &facts) || !facts.isFolder) {
        std::fprintf(stderr, "qndist verify: the distribution folder %s does not exist\n", folder.c_str());
        return QND_EXIT_FAILED;
    }
    int problems = 0;
    std::string setupPath = locate(folder, QND_SETUP_NAME, &problems);
    FileFacts setupFacts;
    std::string notProgram;
    if (!setupPath.empty() && !readFileFacts(setupPath, &setupFacts))
        problem(&problems, "cannot read " + setupPath);
    else if (!setupPath.empty() && !isWindowsGuiProgram(setupPath, &notProgram, options.benchTwin))
        problem(&problems, std::string(QND_SETUP_NAME) + " is not " + wantedSetupKind(options.benchTwin) + ": " +
                               notProgram);
    else if (!setupPath.empty()) {
        SignatureState signature = checkSetupSignature(setupPath, options.requireSignature, &problems);
        checkCatalogue(folder, setupPath, signature != SIGNATURE_NONE, options.requireSignature, &problems);
    }
    for (int i = 0; i < QND_LOOSE_COUNT; i++) {
        std::string path = locate(folder, QND_LOOSE_FILES[i], &problems);
        if (path.empty() || !setupFacts.exists)
            continue;
        FileFacts loose;
        if (!readFileFacts(path, &loose))
            problem(&problems, "cannot read " + path);
        else if (loose.lastWrite != setupFacts.lastWrite)
            problem(&problems, std::string(QND_LOOSE_FILES[i]) + " was last written " + formatTicks(loose.lastWrite) +
                                   ", SETUP.EXE " + formatTicks(setupFacts.lastWrite) +
                                   "; the setup refuses any difference");
    }
    int cancelled = 0;
    std::string archivePath = locate(folder, QND_ARCHIVE_NAME, &problems);
    if (!archivePath.empty())
        checkArchive(archivePath, &problems, &cancelled);
    if (cancelled) {
        std::fputs("qndist verify: cancelled\n", stderr);
        return QND_EXIT_CANCELLED;
    }
    if (problems) {
        std::fprintf(stderr, "qndist verify: %s: %d problem%s\n", folder.c_str(), problems, problems == 1 ? "" : "s");
        return QND_EXIT_FAILED;
    }
    std::printf("%s: the distribution passes every check of the setup\n", folder.c_str());
    return QND_EXIT_OK;
}
