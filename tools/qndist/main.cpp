// qndist entry point: parses the command line and runs one command.
#include <cstdio>

#include "engine_run.h"
#include "tool_exit_codes.h"
#include "pack.h"
#include "progress_line.h"
#include "qndist_options.h"
#include "verify.h"

// Returns the command's exit code (0 success, 2 failure, 99 cancel).
int main(int argc, char **argv)
{
    QndistOptions options;
    if (!parseCommandLine(argc, argv, &options))
        return QND_EXIT_FAILED;
    if (options.command == "help") {
        printUsage();
        return QND_EXIT_OK;
    }
    if (options.quiet)
        silenceProgress();
    if (options.command == "test")
        return testArchive(options);
    if (options.command == "extract")
        return extractArchive(options);
    if (options.command == "pack")
        return packDistribution(options);
    return verifyDistribution(options);
}
