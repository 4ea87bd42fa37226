// The distribution's files checked against the catalogue that a signed SETUP.EXE carries, and held
// from that check until the setup has read them, so that what was checked is what is installed.
#pragma once
#include <windows.h>
#include "catalogue_format.h"

enum CatalogueCheck {
    CATALOGUE_CHECK_PASSED,      // no catalogue, or every listed file matched and is now held
    CATALOGUE_CHECK_CHANGED,     // a listed file is missing or differs: message 1058 was shown and
                                 // the run must end
    CATALOGUE_CHECK_UNREADABLE,  // a listed file could not be opened or read (message 1017 with its
                                 // path): nothing is held, and the check may be tried again
};

enum { CHECK_READ_BYTES = 65536 };  // one read of a file being digested

// Checks the distribution against the catalogue among the setup's own resources. An empty
// catalogue (or none) passes at once and holds nothing: the setup then behaves as it always has.
// A filled one goes to checkCatalogue. Once a check has passed, later calls pass on the files
// already held. A catalogue that is not sound, or that leaves out setup.qn or a loose file (which
// the setup would then read unchecked), counts as a changed SETUP.EXE (message 1058 naming it).
// Messages are owned by `owner`.
CatalogueCheck checkDistributionFiles(HWND owner);

// The same check on the catalogue resource's `size` bytes (null: a resource that cannot be read).
CatalogueCheck checkCatalogueResource(HWND owner, const void* bytes, DWORD size);

// Checks each file that `catalogue` lists, in `sourceDir`: opens it for reading with sharing that
// lets others read only (so nobody can write, rename or delete it while it is open), compares its
// size and its SHA-256 digest with the catalogue's, and keeps it open. Where `sourceDir` is on the
// network (isNetworkFolder), whose server does not bind its own processes by the share mode, each
// file is copied while it is digested into a new file of the system's temporary folder, shared
// with nobody, and that copy is kept instead; the distribution's file is closed. The wait cursor
// shows meanwhile. On a failure every file opened is closed again (copies deleted) and the message
// names the file: 1058 with its name when it is missing or differs, 1017 with its path when it
// cannot be opened for another reason (another program writing it, say) or read, 1018 with the
// copy's path (or folder) when no copy can be created, 1019 with it when it cannot be written.
CatalogueCheck checkCatalogue(HWND owner, const Catalogue* catalogue);

// Hands over the held file whose path is `path` (as joined from `sourceDir`, case ignored),
// positioned at its start: the distribution's file or its local copy, whose bytes are the ones
// digested. The caller reads it and closes it. INVALID_HANDLE_VALUE when no file of that path is
// held (an empty catalogue, a file it does not list, a file already taken).
HANDLE takeCheckedFile(const char* path);

// Closes every file still held, deletes the local copies (on NT they went with their handles)
// and forgets the check. Called at every end of the run.
void releaseCheckedFiles();
