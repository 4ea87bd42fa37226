// The engine's Win32 host: the classic file calls, the notify window and the engine's error box.
#pragma once

#include "extract.h"

// Win32Host binds the engine to the platform the way the setup runs it: the archive through
// _lopen/_lread/_llseek/_lclose, members through _lcreat/_lwrite and DeleteFileA, member times
// through DosDateTimeToFileTime, LocalFileTimeToFileTime and SetFileTime, names through
// OemToCharA/CharToOemA and IsDBCSLeadByte/IsDBCSLeadByteEx, reports to the notify window through SendMessageA, the message pump
// through PeekMessageA/TranslateMessage/DispatchMessageA (within a member at most once per
// lookIntervalMs), the error box through MessageBoxA
// (owner the notify window, no caption of its own, MB_ICONERROR | MB_OK), and the process heap.
//
// Use: create one (process-wide), set the two bindings, bindExtractHost(&host).
class Win32Host : public ExtractHost {
public:
    // The cancel latch polled at every progress report (the setup points it at its install
    // context's cancelRequested); none: never cancelled.
    const volatile int *cancelFlag = nullptr;
    // The text of a message id (the setup gives composeMessage of its string table); none: the
    // engine's compiled-in texts.
    const char *(*composeText)(int id) = nullptr;
    // An archive already open for reading (the setup's checked setup.qn, a Win32 file handle):
    // the next openArchive hands it over, from its start, instead of opening the path, and the
    // run closes it. None: the path is opened.
    HostFile heldArchive = HOST_NO_FILE;
    // The error box as the setup shows its boxes (given the notify window, the id of the message
    // text asked for last, and the text); none: MessageBoxA as above.
    void (*errorBox)(void *window, int id, const char *text) = nullptr;
    int lastMessageId = 0;
    // The least time between two looks for messages at the reports within a member, in
    // milliseconds; 0: every report looks. A report before a member's file always looks.
    unsigned lookIntervalMs = 0;
    unsigned lastLook = 0;  // the tick count of the last look
    // The clock of lookIntervalMs, in milliseconds (tests move one by hand); none: GetTickCount.
    unsigned (*tickCount)() = nullptr;
    // Told of each member file as it is closed (its path and size) and as it is deleted (size
    // -1); none: nothing is told (and no size is asked for).
    void (*memberEvent)(const char *path, long size) = nullptr;
    // The member file open for writing and its path, for memberEvent.
    HostFile openMember = HOST_NO_FILE;
    char openMemberPath[260] = "";

    HostFile openArchive(const char *path) override;
    long readFile(HostFile file, void *buffer, unsigned count) override;
    long seekFile(HostFile file, long offset, int origin) override;
    bool closeFile(HostFile file) override;
    HostFile createFile(const char *path) override;
    long writeFile(HostFile file, const void *buffer, unsigned count) override;
    void deleteFile(const char *path) override;
    void setFileTime(HostFile file, uint16_t dosDate, uint16_t dosTime) override;
    void oemToAnsi(char *text) override;
    void ansiToOem(char *text) override;
    bool isLeadByte(unsigned char code, CodePage page) override;
    const char *messageText(int id) override;
    long notify(void *window, unsigned message, uintptr_t wParam, const char *text) override;
    int pumpMessages(bool memberStart) override;
    void showError(void *window, const char *text) override;
    void *allocate(size_t size) override;
    void release(void *block) override;
    bool vectorRegistersKept() override;
    void writeDiagnostic(const char *text) override;
};
