// Message texts: composeMessage, showMessage and centerWindow over the setup's string table.
#include "messages.h"
#include <stdarg.h>
#include <string.h>
#include "install_context.h"
#include "run_record.h"

static char resultBuffers[MSGTEXT_RESULT_BUFFERS][MSGTEXT_RESULT_CHARS + 1];
static int rotationIndex;               // buffer of the next composeMessage: 0, 1 or 2
static char pieceBuffer[MSGTEXT_PIECE_SIZE];

static const char INTERNAL_NOT_FOUND[] = "Internal error: string resource not found: %d";
static const char INTERNAL_TOO_LONG[] = "Internal error: string resource too long: %d";

static_assert(MSGTEXT_PIECE_SIZE > MSGTEXT_RESULT_CHARS + 1,
              "a piece must be able to arrive longer than a whole message, so it is caught");
static_assert(MSGTEXT_OUTPUT_SIZE > MSGTEXT_FORMAT_LIMIT,
              "room for the formatter's longest text and a terminator");

// Shows an internal-error box (no owner, the system's default title) for string `id`.
static void showInternalError(const char* format, int id)
{
    char text[sizeof INTERNAL_NOT_FOUND + 16];  // the longer format plus an int's digits
    wsprintfA(text, format, id);
    showBox(nullptr, id, text, nullptr, MB_ICONERROR);
}

const char* composeMessage(int id)
{
    char* result = resultBuffers[rotationIndex];
    rotationIndex = (rotationIndex + 1) % MSGTEXT_RESULT_BUFFERS;
    result[0] = '\0';
    size_t used = 0;

    for (;;) {
        int loaded = LoadStringA(installContext.instance, id, pieceBuffer, MSGTEXT_PIECE_SIZE);
        if (loaded <= 0) {
            showInternalError(INTERNAL_NOT_FOUND, id);
            return result;
        }
        size_t length = strlen(pieceBuffer);  // the piece as loaded, continuation mark counted
        if (length > MSGTEXT_RESULT_CHARS - used) {
            showInternalError(INTERNAL_TOO_LONG, id);
            return result;
        }
        bool continues = pieceBuffer[0] == '!';
        const char* text = continues ? pieceBuffer + 1 : pieceBuffer;
        size_t textLength = strlen(text);
        memcpy(result + used, text, textLength);
        used += textLength;
        result[used] = '\0';
        if (!continues)
            return result;
        ++id;
    }
}

int showMessage(HWND owner, int id, UINT style, ...)
{
    char templateText[MSGTEXT_TEMPLATE_SIZE];
    char output[MSGTEXT_OUTPUT_SIZE];

    // A missing string shows an empty box; every id the setup passes exists.
    if (LoadStringA(installContext.instance, id, templateText, sizeof templateText) <= 0)
        templateText[0] = '\0';

    va_list values;
    va_start(values, style);
    wvsprintfA(output, templateText, values);
    va_end(values);
    output[MSGTEXT_FORMAT_LIMIT] = '\0';

    return showBox(owner, id, output, installContext.caption, style);
}

void centerWindow(HWND window)
{
    RECT frame;
    GetWindowRect(window, &frame);
    // C++ division truncates toward zero, as the placement rule asks.
    int x = (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2;
    // SWP_NOACTIVATE: centring neither activates nor shows the window.
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
