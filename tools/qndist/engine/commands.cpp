// qndist test and extract: one engine run each, with crcMode 1.
#include <cstdio>

#include "engine_run.h"
#include "tool_exit_codes.h"
#include "platform.h"
#include "qndist_options.h"

// Fills the parts of a request that test and extract share.
static void prepareRequest(const QndistOptions &options, ExtractRequest *request)
{
    *request = ExtractRequest();
    request->crcMode = 1;  // a damaged member fails the run
    request->archivePath = options.operands[0].c_str();
    if (options.hasPassword) {
        request->hasPassword = 1;
        request->password = options.password.c_str();
    }
}

// Size of the archive for the progress line (0 when unknown).
static uint64_t archiveSizeOf(const std::string &path)
{
    FileFacts facts;
    return readFileFacts(path, &facts) ? facts.size : 0;
}

// Prints the outcome line of a run and returns its exit code.
static int finishCommand(const char *command, int code, unsigned members, const char *done)
{
    if (code == QND_EXIT_OK)
        std::printf("%u member%s %s\n", members, members == 1 ? "" : "s", done);
    else if (code == QND_EXIT_CANCELLED)
        std::fprintf(stderr, "qndist %s: cancelled\n", command);
    else
        std::fprintf(stderr, "qndist %s: failed\n", command);
    return code;
}

// qndist test ARCHIVE [--password P]
int testArchive(const QndistOptions &options)
{
    ExtractRequest request;
    prepareRequest(options, &request);
    std::vector<std::string> members;
    EngineRunView view;
    view.verb = "testing";
    view.archiveSize = archiveSizeOf(options.operands[0]);
    view.members = &members;
    int code = runEngine(&request, view);
    return finishCommand("test", code, static_cast<unsigned>(members.size()), "tested, all OK");
}

// qndist extract ARCHIVE DIR [--keep-paths] [--password P]
int extractArchive(const QndistOptions &options)
{
    const std::string &folder = options.operands[1];
    if (!makeFolder(folder)) {
        std::fprintf(stderr, "qndist extract: cannot create %s: %s\n", folder.c_str(), lastSystemError().c_str());
        return QND_EXIT_FAILED;
    }
    ExtractRequest request;
    prepareRequest(options, &request);
    request.outputFolder = folder.c_str();
    request.keepStoredPaths = options.keepPaths ? 1 : 0;
    std::vector<std::string> members;
    EngineRunView view;
    view.verb = "extracting";
    view.archiveSize = archiveSizeOf(options.operands[0]);
    view.members = &members;
    view.makeFolders = options.keepPaths;
    int code = runEngine(&request, view);
    return finishCommand("extract", code, static_cast<unsigned>(members.size()), "extracted");
}
