// Test helper: the processor time a thread has used, to tell a blocking wait from a spinning one.
#pragma once
#include <windows.h>

// Processor time this thread has used so far, in milliseconds (kernel and user); 0 when unknown.
inline ULONGLONG threadProcessorMs()
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    ULARGE_INTEGER k = {{kernel.dwLowDateTime, kernel.dwHighDateTime}};
    ULARGE_INTEGER u = {{user.dwLowDateTime, user.dwHighDateTime}};
    return (k.QuadPart + u.QuadPart) / 10000;
}
