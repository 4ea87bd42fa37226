// The command line of qndist: what it asked for.
#pragma once

#include <string>
#include <vector>

// Most compressing threads pack takes.
constexpr unsigned QND_MAX_THREADS = 256;

// What the command line asked for.
struct QndistOptions {
    std::string command;      // "test", "extract", "pack", "verify" or "help"
    std::vector<std::string> operands;
    bool keepPaths = false;   // extract: keep the folder part of stored names
    bool hasPassword = false; // test/extract: --password given
    std::string password;
    bool encrypt = false;     // pack: encrypt members with the build's default password
    std::string signPfx;      // pack: PKCS#12 file to sign SETUP.EXE with ("" for no signing)
    std::string signPasswordFile;  // pack: file whose first line is the PKCS#12 password
    std::string timestampUrl; // pack: time-stamp server passed to the signer ("" for none)
    bool requireSignature = false;  // verify: an unsigned SETUP.EXE is a problem
    unsigned threads = 0;     // pack: compressing threads (0: one per processor)
    bool benchTwin = false;   // pack, verify: SETUP.EXE is the benchmark's x86-64 twin
    bool quiet = false;       // no progress line
};

// Parses argv; on a usage error prints it and returns false.
bool parseCommandLine(int argc, char **argv, QndistOptions *options);
// Prints the short help to standard output.
void printUsage();
