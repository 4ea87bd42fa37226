// The one loop that the setup's waits run between their steps, so that its windows repaint and
// their buttons act while the single thread is busy.
#pragma once

enum KeyTranslation { KEYS_UNTRANSLATED, KEYS_TRANSLATED };

// Removes and dispatches every window message waiting for this thread, of any window. With
// KEYS_TRANSLATED each is first passed to TranslateMessage, so key presses also give character
// messages; there is no dialog keyboard handling either way.
void dispatchPendingMessages(KeyTranslation keys);
