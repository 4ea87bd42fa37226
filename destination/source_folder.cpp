// Whether a chosen install folder is the setup's own folder: copying into it would empty every
// loose file.
#include "source_folder.h"
#include <windows.h>
#include "path_helpers.h"

SourceFolderStep nextSourceFolderStep(const SourceFolderAnswers& answers)
{
    if (answers.sameText)
        return IS_SOURCE_FOLDER;
    if (answers.identity == NOT_ASKED)
        return ASK_IDENTITY;
    if (answers.identity == FOLDERS_SAME)
        return IS_SOURCE_FOLDER;
    bool probeNeeded = answers.identity == FOLDERS_UNKNOWN;
    if (!probeNeeded) {
        if (answers.onNetwork == NOT_ASKED)
            return ASK_NETWORK;
        probeNeeded = answers.onNetwork == 1;
    }
    if (probeNeeded) {
        if (answers.probe == NOT_ASKED)
            return ASK_PROBE;
        if (answers.probe == FOLDERS_SAME)
            return IS_SOURCE_FOLDER;
    }
    // A probe that could not write, or that did not find its file, proves nothing: a network
    // redirector's cache may hide a file just made under another name of the share.
    if (answers.sameLongForm == NOT_ASKED)
        return ASK_LONG_FORMS;
    return answers.sameLongForm == 1 ? IS_SOURCE_FOLDER : IS_OTHER_FOLDER;
}

// Takes a folder with its trailing separator and a MAX_PATH buffer. Returns true with the
// folder's long form: its "." and ".." components resolved, every short (8.3) component
// expanded, ending with one separator. False when it cannot be formed (among others for a
// folder that does not exist yet).
static bool longFormOf(const char* folder, char* longForm)
{
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(folder, sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full)
        return false;
    char* last = lastChar(full);
    if (isSeparator(*last))
        *last = '\0';  // the expansion searches for every component, the last one included
    if (expandLongPath(full, longForm, MAX_PATH - 2) == 0)
        return false;
    return appendSeparator(longForm, MAX_PATH);
}

static bool haveSameLongForm(const char* folder, const char* other)
{
    char folderLong[MAX_PATH];
    char otherLong[MAX_PATH];
    return longFormOf(folder, folderLong) && longFormOf(other, otherLong) &&
           lstrcmpiA(folderLong, otherLong) == 0;
}

bool isSourceFolder(const char* folder, const char* sourceFolder)
{
    SourceFolderAnswers answers = {lstrcmpiA(folder, sourceFolder) == 0, NOT_ASKED, NOT_ASKED,
                                   NOT_ASKED, NOT_ASKED};
    for (;;)
        switch (nextSourceFolderStep(answers)) {
        case ASK_IDENTITY:
            answers.identity = compareFolders(folder, sourceFolder);
            break;
        case ASK_NETWORK:
            answers.onNetwork = isNetworkFolder(folder) || isNetworkFolder(sourceFolder);
            break;
        case ASK_PROBE:
            answers.probe = probeFolders(folder, sourceFolder);
            break;
        case ASK_LONG_FORMS:
            answers.sameLongForm = haveSameLongForm(folder, sourceFolder);
            break;
        case IS_SOURCE_FOLDER:
            return true;
        default:
            return false;
        }
}
