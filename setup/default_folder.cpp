// The install folder that the setup proposes: from the programs folder and the archive association.
#include "default_folder.h"
#include <windows.h>
#include <string.h>
#include "install_context.h"
#include "path_helpers.h"
#include "product_name.h"

static const char CURRENT_VERSION_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion";
static const char PROGRAM_FILES_VALUE[] = "ProgramFilesDir";
static const char ASSOCIATION_KEY[] = "Quarno\\shell\\open\\command";

static_assert(PROGRAM_FILES_LIMIT - 1 + sizeof QN_FOLDER_SUFFIX - 1 + sizeof QN_16BIT_SUFFIX - 1
                  < MAX_PATH,
              "the longest programs folder with both suffixes fits a path buffer");

bool readProgramFilesDir(char* path)
{
    HKEY key;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, CURRENT_VERSION_KEY, &key) != ERROR_SUCCESS)
        return false;
    char value[PROGRAM_FILES_READ_SIZE];
    DWORD size = sizeof value - 1;  // one byte kept for the terminator
    LONG status = RegQueryValueExA(key, PROGRAM_FILES_VALUE, nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return false;
    value[size] = '\0';
    memcpy(path, value, size + 1);
    return true;
}

void readZipAssociation(char* buffer, size_t size)
{
    // RegQueryValue's size counts bytes; one is kept for the terminator in case the stored text
    // has none.
    LONG read = static_cast<LONG>(size - 1);
    if (RegQueryValueA(HKEY_CLASSES_ROOT, ASSOCIATION_KEY, buffer, &read) == ERROR_SUCCESS) {
        buffer[read] = '\0';
        return;
    }
    // GetProfileString returns size - 1 when it cut the text (and for a text of exactly that
    // length, which is refused with it).
    DWORD got = GetProfileStringA("extensions", ".zip", "", buffer, static_cast<DWORD>(size));
    if (got >= size - 1)
        buffer[0] = '\0';
}

void takeFolderFromAssociation(char* association, char* folder)
{
    // The command's arguments go with its last blank; the program's path remains.
    char* blank = findLastChar(association, ' ');
    if (blank != nullptr)
        *blank = '\0';
    char* separator = findLastSeparator(association);
    if (separator == nullptr || !startsWithProductName(separator + 1))
        return;
    *separator = '\0';
    // A quoted command leaves its opening quote on the folder; the 16-bit test is made on the
    // text as it stands, the copy takes the folder without the quote.
    const char* programFolder = association[0] == '"' ? association + 1 : association;
    if (!has16BitCopy(association) && strlen(programFolder) < MAX_PATH)
        memmove(folder, programFolder, strlen(programFolder) + 1);
    expandLongPathInPlace(folder);
}

// Appends a suffix whose room the caller has checked against the path buffer.
static void appendSuffix(char* folder, const char* suffix)
{
    size_t length = strlen(folder);
    if (length + strlen(suffix) < MAX_PATH)
        memcpy(folder + length, suffix, strlen(suffix) + 1);
}

void proposeDefaultFolder()
{
    char* folder = installContext.defaultFolder;
    lstrcpynA(folder, QN_DEFAULT_FOLDER, MAX_PATH);
    if (readProgramFilesDir(folder)) {
        if (strlen(folder) >= PROGRAM_FILES_LIMIT)
            lstrcpynA(folder, QN_DEFAULT_FOLDER, MAX_PATH);
        else
            appendSuffix(folder, QN_FOLDER_SUFFIX);
    }
    // The folder of a 16-bit copy is not proposed: its neighbour with "32" is.
    if (has16BitCopy(folder))
        appendSuffix(folder, QN_16BIT_SUFFIX);

    char association[ASSOCIATION_SIZE];
    readZipAssociation(association, sizeof association);
    if (association[0] != '\0')
        takeFolderFromAssociation(association, folder);
}
