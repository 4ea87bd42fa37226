// Member lines on standard output and a progress bar on a terminal's standard error.
#include <cstdio>

#include "qndist.h"

static const unsigned QND_TICK_BYTES = 10240;  // the engine reports progress in these units
static const int QND_BAR_WIDTH = 30;

// Erases the bar line, if one is shown.
static void clearBar(RunReport *report)
{
    if (report->barShown) {
        std::fputs("\r\033[K", stderr);
        report->barShown = false;
    }
}

// Draws the bar: the share of the archive read so far and the member in progress. Redrawn only
// when the percentage or the member changes, so a large archive does not flood the terminal.
static void drawBar(RunReport *report)
{
    if (!report->drawBar)
        return;
    uint64_t size = report->view->archiveSize ? report->view->archiveSize : 1;
    uint64_t done = report->ticks * QND_TICK_BYTES;
    int percent = done >= size ? 100 : static_cast<int>(done * 100 / size);
    if (report->barShown && percent == report->barPercent)
        return;
    report->barPercent = percent;
    char bar[QND_BAR_WIDTH + 1];
    int filled = percent * QND_BAR_WIDTH / 100;
    for (int i = 0; i < QND_BAR_WIDTH; i++)
        bar[i] = i < filled ? '#' : '.';
    bar[QND_BAR_WIDTH] = 0;
    std::fprintf(stderr, "\r[%s] %3d%% %.40s\033[K", bar, percent, report->current.c_str());
    std::fflush(stderr);
    report->barShown = true;
}

// Starts the report of one run.
void beginRunReport(RunReport *report, const EngineRunView *view)
{
    *report = RunReport();
    report->view = view;
    report->drawBar = stderrIsTerminal();
}

// A member is about to be decoded: print its line, note it and redraw the bar.
void reportMemberStarted(RunReport *report, const char *name)
{
    report->members++;
    report->current = name;
    if (report->view->members)
        report->view->members->push_back(name);
    if (report->view->listMembers) {
        clearBar(report);
        std::printf("  %s: %s\n", report->view->verb, name);
        std::fflush(stdout);
    }
    report->barPercent = -1;  // a new name: draw the bar again
    drawBar(report);
}

// The engine's progress: 16-bit count of 10240-byte units read in this run, which wraps.
void reportTicks(RunReport *report, unsigned ticks)
{
    report->ticks += (ticks - report->lastTicks) & 0xFFFF;
    report->lastTicks = ticks;
    drawBar(report);
}

// Removes the bar; returns the number of members reported.
unsigned endRunReport(RunReport *report)
{
    clearBar(report);
    std::fflush(stderr);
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
