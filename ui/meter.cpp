// The "Meter" window class: registration, the four range and position messages, and painting.
#include "meter.h"

// Offsets of the per-window state in the window's extra bytes (32 bits each, stored as sent).
enum {
    METER_RANGE_OFFSET = 0,   // the position that means 100 %
    METER_POS_OFFSET = 4,     // the position
    METER_EXTRA_BYTES = 8,
};

static const char METER_CLASS_NAME[] = "Meter";

void registerMeterClass(HINSTANCE instance)
{
    WNDCLASSA meterClass = {};
    meterClass.style = CS_HREDRAW | CS_VREDRAW;     // the text is centred: redraw when resized
    meterClass.lpfnWndProc = meterWindowProc;
    meterClass.cbWndExtra = METER_EXTRA_BYTES;
    meterClass.hInstance = instance;
    meterClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    meterClass.hbrBackground = nullptr;              // the two opaque text passes cover it all
    meterClass.lpszClassName = METER_CLASS_NAME;
    RegisterClassA(&meterClass);
}

// Stores `value` (all 32 bits) at `offset` and repaints the whole meter before returning, so
// that it is current even while the caller pumps no messages. Returns 0, the messages' answer.
static LRESULT storeAndRepaint(HWND meter, int offset, WPARAM value)
{
    SetWindowLongA(meter, offset, static_cast<LONG>(value));
    InvalidateRect(meter, nullptr, FALSE);  // no erase: the paint covers the client area
    UpdateWindow(meter);
    return 0;
}

// Reads the value at `offset` as the messages answer it: its low 16 bits, unsigned (0..65535).
static LRESULT readLow16(HWND meter, int offset)
{
    return static_cast<LRESULT>(static_cast<DWORD>(GetWindowLongA(meter, offset)) & 0xFFFF);
}

// Paints the meter: the bar from the left up to position / range of the width, and the
// percentage centred across the whole meter, in highlight-text on highlight over the bar and in
// the swapped colours over the rest. Range 0 shows 0 % and no bar. Returns 0.
static LRESULT paintMeter(HWND meter)
{
    // Through its own messages, so the values are the 16-bit ones every other reader sees.
    LONG range = static_cast<LONG>(SendMessageA(meter, MTR_GETRANGE, 0, 0));
    LONG position = static_cast<LONG>(SendMessageA(meter, MTR_GETPOS, 0, 0));
    if (range == 0) {
        range = 1;
        position = 0;
    }
    // Both are at most 65535, so position * 100 stays well inside a LONG; the quotient
    // truncates (position 1 of range 3 shows 33%).
    char text[16];                          // "%d%%" of at most 6553500: 8 characters
    int length = wsprintfA(text, "%d%%", static_cast<int>(position * 100 / range));

    PAINTSTRUCT paint;
    HDC dc = BeginPaint(meter, &paint);
    SetTextAlign(dc, TA_CENTER | TA_TOP);
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));

    RECT client;
    GetClientRect(meter, &client);
    LONG width = client.right;
    LONG height = client.bottom;
    // 64-bit product: a 65535 position times a wide client would overflow 32 bits.
    RECT filled = {0, 0, static_cast<LONG>(static_cast<LONGLONG>(position) * width / range), height};

    SIZE letter = {0, 0};
    GetTextExtentPoint32A(dc, "X", 1, &letter);  // the context's default font: none is selected
    int x = width / 2;
    int y = (height - letter.cy) / 2;           // truncates toward zero, also when negative

    ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &filled, text, length, nullptr);

    // A position above the range leaves no rest. Its rectangle starts at the bar's end but not
    // past the client's right edge: an inverted rectangle is reordered by GDI, not taken as empty.
    RECT rest = {filled.right < width ? filled.right : width, 0, width, height};
    COLORREF barText = SetTextColor(dc, GetBkColor(dc));
    SetBkColor(dc, barText);
    ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &rest, text, length, nullptr);

    EndPaint(meter, &paint);
    return 0;
}

LRESULT CALLBACK meterWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        SendMessageA(window, MTR_SETRANGE, 100, 0);
        SendMessageA(window, MTR_SETPOS, 50, 0);
        return 0;
    case MTR_SETRANGE:
        return storeAndRepaint(window, METER_RANGE_OFFSET, wParam);
    case MTR_SETPOS:
        return storeAndRepaint(window, METER_POS_OFFSET, wParam);
    case MTR_GETRANGE:
        return readLow16(window, METER_RANGE_OFFSET);
    case MTR_GETPOS:
        return readLow16(window, METER_POS_OFFSET);
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case WM_PAINT:
        return paintMeter(window);
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}
