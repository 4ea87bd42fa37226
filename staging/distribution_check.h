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
// lets others read only (so nobody on Windows can write, rename or delete it while it is open),
// compares its size and its SHA-256 digest with the catalogue's while copying it into a new file
// of a local temporary folder, shared with nobody, and keeps both open: the copy is what the
// setup reads. Wherever the distribution lies, a process that no share mode binds (on a file
// server, behind a folder link) could change the file between the check and its reading; the copy
// holds the bytes digested. The copies go to the user's temporary folder when it is on a local
// disk, else to the Windows folder's Temp; when neither is local, message 1018 names the user's
// and nothing is opened. The wait cursor shows meanwhile. On a failure every file opened is
// closed again (copies deleted) and the message names the file: 1058 with its name when it is
// missing or differs, 1017 with its path when it cannot be opened for another reason (another
// program writing it, say) or read, 1018 with the copy's path (or its folder) when no copy can be
// created, 1019 with it when it cannot be written.
CatalogueCheck checkCatalogue(HWND owner, const Catalogue* catalogue);

// Hands over the local copy of the held file whose path is `path` (as joined from `sourceDir`,
// case ignored), positioned at its start: its bytes are the ones digested. The caller reads it and
// closes it. INVALID_HANDLE_VALUE when no file of that path is held (an empty catalogue, a file it
// does not list, a file already taken).
HANDLE takeCheckedFile(const char* path);

// The distribution's own file of that path, open since its check and still owned by it (for
// telling whether a destination is that file); INVALID_HANDLE_VALUE when none is held.
HANDLE heldDistributionFile(const char* path);

// Closes every file still held, deletes the local copies (on NT they went with their handles)
// and forgets the check. Called at every end of the run.
void releaseCheckedFiles();
