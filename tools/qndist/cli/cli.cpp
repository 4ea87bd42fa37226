// qndist command line: the usage text and the parser.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qndist_options.h"

// One command: its name, its operand count and the options it takes.
struct CommandShape {
    // Compared with argv[1] by strcmp, so case matters: "Test" is an unknown command.
    const char *name;
    // The exact number of non-option arguments; it is checked only after every argument has been
    // read.
    unsigned operands;
    bool takesPassword;
    bool takesKeepPaths;
    bool takesEncrypt;           // --encrypt, --threads
    bool takesSign;              // --sign, --sign-password-file, --timestamp
    bool takesRequireSignature;
    bool takesBenchTwin;         // --bench-twin
};

// The flags follow the field order of CommandShape. --quiet has no flag because every command
// accepts it.
static const CommandShape QND_COMMANDS[] = {
    {"test", 1, true, false, false, false, false, false},
    {"extract", 2, true, true, false, false, false, false},
    {"pack", 3, false, false, true, true, false, true},
    {"verify", 1, false, false, false, false, true, true},
};

// Prints the short help to standard output.
void printUsage()
{
    // Help goes to standard output so it can be piped; usage errors go to standard error.
    std::fputs(
        "usage: qndist COMMAND ARGUMENTS\n"
        "\n"
        "  test ARCHIVE [--password P]\n"
        "      decode every member and check its CRC; write nothing\n"
        "  extract ARCHIVE DIR [--keep-paths] [--password P]\n"
        "      extract the members into DIR (file names only unless --keep-paths)\n"
        "  pack PRODUCT_DIR SETUP_EXE DIST_DIR [--encrypt] [--threads N]\n"
        "       [--sign PFX --sign-password-file FILE [--timestamp URL]]\n"
        "      build a distribution folder: DIST_DIR/setup.qn from the files of PRODUCT_DIR\n"
        "      (QUARNO32.EXE stored as quarno32.ex_), SETUP_EXE copied as SETUP.EXE, and the\n"
        "      seven loose files of PRODUCT_DIR (README.TXT QUARNO.TXT LICENSE.TXT VENDOR.TXT\n"
        "      WHATSNEW.TXT FILE_ID.DIZ ORDER.TXT) copied with SETUP.EXE's last-write time;\n"
        "      --encrypt encrypts the members with the build's default password;\n"
        "      --sign writes the catalogue of setup.qn and the loose files (names, sizes,\n"
        "      SHA-256 digests) into SETUP.EXE and signs it (SHA-256 Authenticode, with\n"
        "      osslsigncode) with the key and certificates of the PKCS#12 file PFX, whose password\n"
        "      is the first line of FILE, before the loose files take its time; --timestamp has\n"
        "      the signature time-stamped; the members are compressed on every processor, or\n"
        "      on N threads with --threads (the archive is the same either way)\n"
        "  verify DIST_DIR [--require-signature]\n"
        "      make the checks the setup makes on a distribution folder, check SETUP.EXE's\n"
        "      signature and every file its catalogue lists; --require-signature fails an\n"
        "      unsigned SETUP.EXE, and a signed one without a catalogue\n"
        "  pack and verify --bench-twin: SETUP.EXE is the install benchmark's x86-64 build,\n"
        "      taken instead of a 32-bit one (never a release)\n"
        "\n"
        "Every command takes --quiet: no progress line on a terminal.\n"
        "Without --password the engine's default password is used for encrypted members.\n"
        "Exit codes: 0 success, 2 failure, 99 cancelled (Ctrl-C).\n",
        stdout);
}

// Prints a usage error and a pointer to the help; returns false for the caller to pass on.
static bool usageError(const char *what, const char *detail)
{
    // what and detail are joined with no separator, so one of them carries the ": " or the leading
    // blank, e.g. usageError("--sign", " needs a value") prints "qndist: --sign needs a value".
    std::fprintf(stderr, "qndist: %s%s\n", what, detail);
    std::fputs("Try 'qndist --help'.\n", stderr);
    return false;
}

// Parses argv into options. Returns false after printing a usage error.
bool parseCommandLine(int argc, char **argv, QndistOptions *options)
{
    if (argc < 2)
        return usageError("no command given", "");
    const char *first = argv[1];
    // "help" is accepted only as the first word; after the command, only --help and -h count.
    if (!std::strcmp(first, "--help") || !std::strcmp(first, "-h") || !std::strcmp(first, "help")) {
        options->command = "help";
        return true;
    }
    const CommandShape *shape = nullptr;
    for (const CommandShape &candidate : QND_COMMANDS)
        if (!std::strcmp(first, candidate.name))
            shape = &candidate;
    if (!shape)
        return usageError("unknown command: ", first);
    options->command = shape->name;

    // Options and operands may come in any order. A repeated option overwrites the value given
    // before it.
    for (int i = 2; i < argc; i++) {
        const char *arg = argv[i];
        // Returning here skips the operand-count and signing checks below, so "qndist pack --help"
        // succeeds with no operands. An error in an argument before it still fails first.
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            options->command = "help";
            return true;
        }
        // An option the command does not take is not matched by any guarded branch, so it reaches
        // the unknown-option error, e.g. --password given to pack.
        if (shape->takesPassword && !std::strcmp(arg, "--password")) {
            if (i + 1 >= argc)
                return usageError("--password needs a value", "");
            options->hasPassword = true;
            // The next argument is taken as it stands, even when it starts with "--" or is empty.
            options->password = argv[++i];
        } else if (shape->takesKeepPaths && !std::strcmp(arg, "--keep-paths")) {
            options->keepPaths = true;
        } else if (shape->takesEncrypt && !std::strcmp(arg, "--encrypt")) {
            options->encrypt = true;
        } else if (shape->takesSign && (!std::strcmp(arg, "--sign") || !std::strcmp(arg, "--sign-password-file") ||
                                        !std::strcmp(arg, "--timestamp"))) {
            if (i + 1 >= argc)
                return usageError(arg, " needs a value");
            // One branch serves all three value options; the name picks the field that receives
            // the value.
            std::string *value = !std::strcmp(arg, "--sign")                 ? &options->signPfx
                                 : !std::strcmp(arg, "--sign-password-file") ? &options->signPasswordFile
                                                                             : &options->timestampUrl;
            *value = argv[++i];
            // An empty value is refused because the checks below and QndistOptions treat an empty
            // string as the option not given.
            if (value->empty())
                return usageError(arg, " needs a value");
        } else if (shape->takesEncrypt && !std::strcmp(arg, "--threads")) {  // pack's options
            // Plain decimal digits only, without a leading zero: no sign, no blanks.
            const char *text = i + 1 < argc ? argv[i + 1] : "";
            unsigned long count = 0;
            size_t digits = 0;
            // The loop stops once count exceeds QND_MAX_THREADS, so no digit string can overflow.
            // For "99999", count reaches 999 after three digits and the loop stops with text[3]
            // still '9'. For "300", all three digits are read and 300 > 256 fails below.
            for (; text[digits] >= '0' && text[digits] <= '9' && count <= QND_MAX_THREADS; digits++)
                count = count * 10 + static_cast<unsigned long>(text[digits] - '0');
            // A missing value leaves text as "", which fails on !digits. The text[0] test refuses
            // "0" and any leading zero, such as "08".
            if (!digits || text[digits] || text[0] == '0' || count > QND_MAX_THREADS)
                return usageError("--threads takes a number of threads from 1 to ", std::to_string(QND_MAX_THREADS).c_str());
            options->threads = static_cast<unsigned>(count);
            // The value is skipped only on success; every failure has already returned.
            i++;
        } else if (!std::strcmp(arg, "--quiet")) {
            options->quiet = true;
        } else if (shape->takesRequireSignature && !std::strcmp(arg, "--require-signature")) {
            options->requireSignature = true;
        } else if (shape->takesBenchTwin && !std::strcmp(arg, "--bench-twin")) {
            options->benchTwin = true;
        } else if (arg[0] == '-' && arg[1] == '-') {
            return usageError("unknown option: ", arg);
        } else {
            options->operands.push_back(arg);
        }
    }
    // Extra or missing operands are caught here, after all options are read, so the message gives
    // the expected count. For pack it reads "pack takes 3 arguments".
    if (options->operands.size() != shape->operands) {
        std::fprintf(stderr, "qndist: %s takes %u argument%s\n", shape->name, shape->operands,
                     shape->operands == 1 ? "" : "s");
        std::fputs("Try 'qndist --help'.\n", stderr);
        return false;
    }
    // --sign and --sign-password-file must be given both or neither.
    if (options->signPfx.empty() != options->signPasswordFile.empty())
        return usageError("--sign and --sign-password-file go together", "");
    if (!options->timestampUrl.empty() && options->signPfx.empty())
        return usageError("--timestamp needs --sign", "");
    if (!options->timestampUrl.empty() && options->timestampUrl.compare(0, 7, "http://") != 0 &&
        options->timestampUrl.compare(0, 8, "https://") != 0)
        return usageError("--timestamp takes an http:// or https:// address: ", options->timestampUrl.c_str());
    return true;
}
