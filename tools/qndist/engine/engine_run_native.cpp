// Engine runs of qndist on POSIX: the engine's native host with member lines, a bar and Ctrl-C.
#include <csignal>
#include <cstring>
#include <string>

#include "engine_run.h"
#include "host_native.h"
#include "platform.h"

// The native host, creating the folders of kept stored paths before a member file.
class ToolHost : public NativeHost {
public:
    std::string folderRoot;  // output folder below which folders may be made; empty: none

    // Creates the member file, first making the folders between the output folder and it.
    HostFile createFile(const char *path) override
    {
        if (!folderRoot.empty()) {
            std::string file = path;
            for (char &c : file)
                if (c == '\\')
                    c = '/';
            for (size_t at = file.find('/', folderRoot.size() + 1); at != std::string::npos;
                 at = file.find('/', at + 1))
                makeFolder(file.substr(0, at));
        }
        return NativeHost::createFile(path);
    }
};

static volatile std::sig_atomic_t qndCancelled = 0;

// MSG_SET_STATUS: a member is about to be decoded.
static void onStatus(void *context, const char *name)
{
    reportMemberStarted(static_cast<RunReport *>(context), name);
}

// MSG_PROGRESS: moves the bar; never cancels (Ctrl-C goes through the host's cancel flag).
static int onProgress(void *context, unsigned ticks)
{
    reportTicks(static_cast<RunReport *>(context), ticks);
    return 0;
}

// Runs the engine on a request; returns 0, 2 or 99.
int runEngine(ExtractRequest *request, const EngineRunView &view)
{
    static ToolHost host;
    RunReport report;
    beginRunReport(&report, &view);
    host.onStatus = onStatus;
    host.onProgress = onProgress;
    host.callbackContext = &report;
    host.cancelFlag = &qndCancelled;
    host.folderRoot = view.makeFolders && request->outputFolder ? request->outputFolder : "";
    qndCancelled = 0;
    watchForCancel(&qndCancelled);
    bindExtractHost(&host);
    request->result = EXTRACT_OK;
    int ran = runExtraction(request);
    endRunReport(&report);
    return exitCodeOfRun(ran, request->result);
}
