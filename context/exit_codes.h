// The setup's exit codes: what a caller that waits for SETUP.EXE learns of how the run ended.
// The README's table for administrators lists the same codes; keep the two together.
#pragma once

enum ExitCode {
    EXIT_INSTALLED = 0,          // every product file in place and the main program started
    EXIT_CANCELLED = 1,          // the user cancelled (the folder dialog or the progress dialog)
    EXIT_SYSTEM_REFUSED = 2,     // Windows, help viewer, administrator right or File Manager
                                 // check; or Windows could not create the install-folder dialog
    EXIT_PRODUCT_RUNNING = 3,    // the product or its self-extractor is running
    EXIT_FOLDER_REFUSED = 4,     // the install folder cannot be used (form, own folder, read-only,
                                 // 16-bit copy kept, cannot be created)
    EXIT_RESTART_NEEDED = 5,     // the shell extension or a product file is in use, or the shell
                                 // extension was turned off: a restart is needed
    EXIT_DISTRIBUTION = 6,       // the distribution is incomplete, stamped wrong or changed
    EXIT_INSTALL_FAILED = 7,     // the extraction, the copy or the rename failed
    EXIT_START_FAILED = 8,       // the files are in place but the main program could not start
    EXIT_BAD_OPTION = 9,         // a bad option, the option list asked for, or no log could be
                                 // created or takes no line: nothing was done
    EXIT_LOG_CUT_SHORT = 10,     // as EXIT_INSTALLED, but the log could not be written to its end
};
