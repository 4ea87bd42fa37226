// The exit codes of every qndist command.
#pragma once


// Exit codes of every command.
enum : int {
    QND_EXIT_OK = 0,         // the command did all it was asked
    QND_EXIT_FAILED = 2,     // a usage error, a refusal or a failure; the reason was printed
    QND_EXIT_CANCELLED = 99  // the user pressed Ctrl-C during an engine run
};
