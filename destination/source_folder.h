// Whether a chosen install folder is the setup's own folder, whatever name it was given.
#pragma once

// The questions that tell a chosen folder from the setup's own, and the two verdicts.
enum SourceFolderStep {
    ASK_IDENTITY,     // compareFolders: volume serial number and file index
    ASK_NETWORK,      // is either folder on the network?
    ASK_PROBE,        // probeFolders: a file created in the chosen folder, sought in the other
    ASK_LONG_FORMS,   // are the long forms of the two folders equal?
    IS_SOURCE_FOLDER,
    IS_OTHER_FOLDER
};

enum { NOT_ASKED = -1 };

// The answers gathered so far; NOT_ASKED where a question was not asked (yet).
struct SourceFolderAnswers {
    bool sameText;      // the two texts are equal, letter case aside
    int identity;       // a FolderMatch
    int onNetwork;      // 1 when either folder is on the network, 0 when neither is
    int probe;          // a FolderMatch
    int sameLongForm;   // 1 when the long forms are equal, 0 when they differ or cannot be formed
};

// The next question, or the verdict, given the answers so far. The order: equal texts; the
// identities, final when they say "same", and final for "different" on local disks; the probe
// where the identities cannot be told, or where they say "different" but a network server gives
// them (a server may give one folder two serial numbers, one for each share that reaches it);
// only a probe that finds its file counts; else the long forms decide. Where either folder is on
// the network, the probe creates and deletes its file in the chosen folder even when that one is
// on a local disk (a setup run from a share); nothing is written when both folders are local and
// their identities can be read.
SourceFolderStep nextSourceFolderStep(const SourceFolderAnswers& answers);

// Takes two folders, each with its trailing separator. True when `folder` is `sourceFolder`:
// named the same way, or the same folder by its identity (another drive that shows it, a
// long-path or network form, a junction), by a file created in it and found in `sourceFolder`,
// or by the same long form (a short name, a short parent, a "." or ".." step).
bool isSourceFolder(const char* folder, const char* sourceFolder);
