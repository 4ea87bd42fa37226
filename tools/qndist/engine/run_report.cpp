// Member lines on standard output and a progress line on a terminal's standard error.
#include <cstdio>

#include "engine_run.h"
#include "tool_exit_codes.h"
#include "progress_line.h"

static const unsigned QND_TICK_BYTES = 10240;  // the engine reports progress in these units

// Starts the report of one run.
void beginRunReport(RunReport *report, const EngineRunView *view)
{
    *report = RunReport();
    report->view = view;
    beginProgress(&report->line, view->verb, view->archiveSize, 0);
}

// A member is about to be decoded: print its line, note it and move the progress line.
void reportMemberStarted(RunReport *report, const char *name)
{
    report->members++;
    if (report->view->members)
        report->view->members->push_back(name);
    if (report->view->listMembers) {
        hideProgress(&report->line);
        std::printf("  %s: %s\n", report->view->verb, name);
        std::fflush(stdout);
    }
    advanceProgress(&report->line, report->line.bytesDone, report->members);
}

// The engine's progress: 16-bit count of 10240-byte units read in this run, which wraps.
void reportTicks(RunReport *report, unsigned ticks)
{
    report->ticks += (ticks - report->lastTicks) & 0xFFFF;
    report->lastTicks = ticks;
    uint64_t done = report->ticks * QND_TICK_BYTES;
    if (report->view->archiveSize && done > report->view->archiveSize)
        done = report->view->archiveSize;
    advanceProgress(&report->line, done, report->members);
}

// Removes the progress line; returns the number of members reported.
unsigned endRunReport(RunReport *report)
{
    endProgress(&report->line);
    return report->members;
}

// A refused run (the engine was busy) is a failure; otherwise the request's result decides.
int exitCodeOfRun(int ran, int32_t result)
{
    if (!ran)
        return QND_EXIT_FAILED;
    return result == EXTRACT_OK ? QND_EXIT_OK
           : result == EXTRACT_CANCELLED ? QND_EXIT_CANCELLED : QND_EXIT_FAILED;
}
