// Runs of the extraction engine for test, extract and verify: the request through this
// platform's console host, member lines and the progress line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extract.h"
#include "progress_line.h"
#include "qndist_options.h"

// The commands test and extract; each returns an exit code.
int testArchive(const QndistOptions &options);
int extractArchive(const QndistOptions &options);

// How an engine run reports: members to standard output, a progress line to a terminal.
struct EngineRunView {
    bool listMembers = true;              // print one line per member
    const char *verb = "testing";         // word before each member name
    uint64_t archiveSize = 0;             // for the progress line's total
    std::vector<std::string> *members = nullptr;  // receives each member's base name, if set
    bool makeFolders = false;             // create the folders of kept stored paths below the output
};

// Progress line and member lines of one engine run (run_report.cpp); the hosts feed it.
struct RunReport {
    const EngineRunView *view = nullptr;
    ProgressLine line;          // drawn on a terminal only
    unsigned lastTicks = 0;     // last progress value (16 bits, wraps)
    uint64_t ticks = 0;         // progress in 10240-byte units, unwrapped
    unsigned members = 0;       // members reported so far
};

void beginRunReport(RunReport *report, const EngineRunView *view);
void reportMemberStarted(RunReport *report, const char *name);
void reportTicks(RunReport *report, unsigned ticks);
// Removes the progress line; returns the number of members reported.
unsigned endRunReport(RunReport *report);
// The exit code of an engine run: runExtraction's answer and the request's result.
int exitCodeOfRun(int ran, int32_t result);

// Runs the engine on a request through this platform's console host; returns 0, 2 or 99.
int runEngine(ExtractRequest *request, const EngineRunView &view);
