// The progress line of qndist on a terminal's standard error: bytes done of the total, members,
// rate and time left, redrawn at most ten times a second and cleared at the end. Nothing is drawn
// on a pipe, in CI (the CI variable set) or after --quiet, so that output stays plain there.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

struct ProgressLine {
    bool drawing = false;          // this run draws the line
    const char *verb = "";         // "packing", "testing" ...
    uint64_t totalBytes = 0;
    unsigned totalMembers = 0;     // 0: not known beforehand
    uint64_t bytesDone = 0;
    unsigned membersDone = 0;
    std::chrono::steady_clock::time_point started, lastDrawn;
    bool drawnOnce = false;
    size_t shownWidth = 0;         // characters of the line now on the screen; 0: none
};

// --quiet: no progress line from now on.
void silenceProgress();
// Starts a line for one run (drawn only on a terminal, outside CI, without --quiet).
void beginProgress(ProgressLine *line, const char *verb, uint64_t totalBytes, unsigned totalMembers);
// Notes how far the run got; redraws when a tenth of a second passed since the last drawing.
void advanceProgress(ProgressLine *line, uint64_t bytesDone, unsigned membersDone);
// Takes the line off the screen before other output; the next advance draws it again.
void hideProgress(ProgressLine *line);
// Takes the line off the screen for good.
void endProgress(ProgressLine *line);

// The line's text for the figures given, at most width characters: without the members when
// it would be longer, then cut. The time left is left out beyond 99:59:59, and the rate and time
// left before half a second or anything done.
std::string formatProgress(size_t width, const char *verb, uint64_t bytesDone, uint64_t totalBytes,
                           unsigned membersDone, unsigned totalMembers, double seconds);
