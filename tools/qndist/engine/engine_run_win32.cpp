// Engine runs of qndist on Win32: the engine's Win32 host with its reports sent to the console.
#include <windows.h>

#include <cstdio>
#include <string>

#include "engine_run.h"
#include "host_win32.h"
#include "platform.h"

// The Win32 host for a console program: no notify window, so the status and progress reports
// go to the run report and the engine's error box becomes a line on standard error.
class ConsoleHost : public Win32Host {
public:
    RunReport *report = nullptr;
    std::string folderRoot;  // output folder below which folders may be made; empty: none

    // The two reports of the notify window; the answer 0 never cancels (Ctrl-C does).
    long notify(void *, unsigned message, uintptr_t wParam, const char *text) override
    {
        if (message == MSG_SET_STATUS && text)
            reportMemberStarted(report, text);
        else if (message == MSG_PROGRESS)
            reportTicks(report, static_cast<unsigned>(wParam));
        return 0;
    }

    // The engine's message, on its own line of standard error.
    void showError(void *, const char *text) override
    {
        endRunReport(report);
        std::fprintf(stderr, "%s\n", text);
    }

    // Creates the member file, first making the folders between the output folder and it.
    HostFile createFile(const char *path) override
    {
        if (!folderRoot.empty()) {
            std::string file = path;
            for (size_t at = file.find_first_of("\\/", folderRoot.size() + 1); at != std::string::npos;
                 at = file.find_first_of("\\/", at + 1))
                makeFolder(file.substr(0, at));
        }
        return Win32Host::createFile(path);
    }
};

static volatile std::sig_atomic_t qndCancelled = 0;

// Runs the engine on a request; returns 0, 2 or 99.
int runEngine(ExtractRequest *request, const EngineRunView &view)
{
    static ConsoleHost host;
    RunReport report;
    beginRunReport(&report, &view);
    host.report = &report;
    host.cancelFlag = &qndCancelled;  // the console handler raises it
    host.folderRoot = view.makeFolders && request->outputFolder ? request->outputFolder : "";
    qndCancelled = 0;
    watchForCancel(&qndCancelled);
    bindExtractHost(&host);
    request->result = EXTRACT_OK;
    int ran = runExtraction(request);
    endRunReport(&report);
    return exitCodeOfRun(ran, request->result);
}
