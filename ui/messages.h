// Message texts: composing chained string-table texts, message boxes with the caption, centring.
#pragma once
#include <windows.h>

enum {
    MSGTEXT_RESULT_CHARS = 512,    // room of each composed result, terminator not counted
    MSGTEXT_RESULT_BUFFERS = 3,    // composed results that a caller may hold at once
    MSGTEXT_PIECE_SIZE = 514,      // one loaded piece: at most 513 characters and the terminator
    MSGTEXT_TEMPLATE_SIZE = 512,   // showMessage's template: 511 characters and the terminator
    MSGTEXT_FORMAT_LIMIT = 1024,   // wvsprintf writes at most this many characters
    MSGTEXT_OUTPUT_SIZE = MSGTEXT_FORMAT_LIMIT + 1,  // no formatted text can overrun the output
};

// Joins the message that starts at string id `id`: a piece that begins with "!" continues with
// the next id. Returns one of three rotating buffers, valid until the third call after this one.
// A missing piece or a message longer than 512 characters shows an internal-error box and
// returns the pieces joined before it (possibly the empty text). Never returns null.
const char* composeMessage(int id);

// Shows a message box owned by `owner` (or none) with string `id` formatted by wvsprintf with
// the values that follow, the setup's caption and `style`. The "!" mark is not interpreted.
// Returns the message box's result: the id of the pressed button (0 when no box could be shown).
int showMessage(HWND owner, int id, UINT style, ...);

// Moves `window` to the middle of the primary screen, keeping its size and z-order; not clamped,
// so a window larger than the screen gets negative coordinates.
void centerWindow(HWND window);
