// The single install context and its initial values.
#include "install_context.h"

// Static initialisation: the record holds these values before the entry point's first statement.
InstallContext installContext = {
    nullptr,              // instance
    "",                   // caption
    nullptr,              // currentCursor
    nullptr,              // savedCursor
    nullptr,              // progressDialog
    "",                   // sourceDir
    "",                   // argv0Path
    QN_DEFAULT_FOLDER,    // defaultFolder
    "",                   // destFolder
    "",                   // destDir
    {},                   // setupStamp: 0
    {},                   // copyStamp: 0
    {},                   // lastFound: all zero
    {},                   // exeFound: all zero
    0,                    // progressTotalKB
    0,                    // bytesCopied
    0,                    // lastMeterBytes
    0,                    // archiveTicks
    FALSE,                // cancelRequested
    0,                    // stubSize
    nullptr,              // stubBytes
    FALSE,                // stubIsCurrent
    nullptr,              // shell32Module
    nullptr,              // browseForFolderFn
    nullptr,              // getMallocFn
    nullptr,              // getPathFromIDListFn
};
