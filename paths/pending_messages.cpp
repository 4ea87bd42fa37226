// Dispatching of waiting messages, shared by the waits of every subsystem.
#include "pending_messages.h"
#include <windows.h>

void dispatchPendingMessages(KeyTranslation keys)
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (keys == KEYS_TRANSLATED)
            TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}
