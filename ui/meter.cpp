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

// What a paint of the stored values shows on a client area `width` pixels wide. Two states with
// the same picture paint the same pixels.
struct MeterPicture {
    LONG barEnd;   // first column of the rest: position x width / range, at most the width
    LONG percent;  // position x 100 / range, truncated (position 1 of range 3 shows 33%)
};

// Takes the meter and its client width; returns the picture of its stored values. Range 0 shows
// 0 % and no bar.
static MeterPicture currentPicture(HWND meter, LONG width)
{
    // Through its own messages, so the values are the 16-bit ones every other reader sees.
    LONG range = static_cast<LONG>(SendMessageA(meter, MTR_GETRANGE, 0, 0));
    LONG position = static_cast<LONG>(SendMessageA(meter, MTR_GETPOS, 0, 0));
    if (range == 0) {
        range = 1;
        position = 0;
    }
    MeterPicture picture;
    // Both are at most 65535, so position * 100 stays well inside a LONG; 64-bit product for the
    // bar: a 65535 position times a wide client would overflow 32 bits. A position above the
    // range leaves no rest.
    picture.percent = position * 100 / range;
    LONGLONG barEnd = static_cast<LONGLONG>(position) * width / range;
    picture.barEnd = barEnd < width ? static_cast<LONG>(barEnd) : width;
    return picture;
}

// Draws `picture` on a meter `width` x `height` pixels through `dc`, which has the default
// state of a window's context: the bar from the left up to the picture's end, and the
// percentage centred across the whole meter, in highlight-text on highlight over the bar and in
// the swapped colours over the rest. The two opaque passes cover every pixel of the client area.
static void drawMeter(HDC dc, LONG width, LONG height, MeterPicture picture)
{
    char text[16];                          // "%d%%" of at most 6553500: 8 characters
    int length = wsprintfA(text, "%d%%", static_cast<int>(picture.percent));

    SetTextAlign(dc, TA_CENTER | TA_TOP);
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));

    RECT filled = {0, 0, picture.barEnd, height};

    SIZE letter = {0, 0};
    GetTextExtentPoint32A(dc, "X", 1, &letter);  // the context's default font: none is selected
    int x = width / 2;
    int y = (height - letter.cy) / 2;           // truncates toward zero, also when negative

    ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &filled, text, length, nullptr);

    // The bar's end is at most the width: an inverted rectangle would be reordered by GDI, not
    // taken as empty.
    RECT rest = {picture.barEnd, 0, width, height};
    COLORREF barText = SetTextColor(dc, GetBkColor(dc));
    SetBkColor(dc, barText);
    ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &rest, text, length, nullptr);
}

// Stores `value` (all 32 bits) at `offset` and repaints what that changes before returning, so
// that the meter is current even while the caller pumps no messages. A value that leaves the
// picture as it was (most progress ticks move the bar by less than a column) repaints nothing;
// one that moves only the bar's end repaints the columns between its old and new end, the only
// pixels that differ. The repaint draws straight into the window's context: the same pixels as
// a paint message, without the requests to the window server that invalidating, updating and
// validating cost under Wine (the meter moves hundreds of times per install). Under Wine the
// screen shows such drawing at the thread's next message pump. Returns 0, the messages' answer.
static LRESULT storeAndRepaint(HWND meter, int offset, WPARAM value)
{
    if (static_cast<DWORD>(GetWindowLongA(meter, offset)) == static_cast<DWORD>(value))
        return 0;  // already stored (the engine reports each new member at the same position)
    RECT client;
    GetClientRect(meter, &client);
    MeterPicture before = currentPicture(meter, client.right);
    SetWindowLongA(meter, offset, static_cast<LONG>(value));
    MeterPicture after = currentPicture(meter, client.right);
    if (after.percent == before.percent && after.barEnd == before.barEnd)
        return 0;
    RECT changed = client;
    if (after.percent == before.percent) {
        changed.left = before.barEnd < after.barEnd ? before.barEnd : after.barEnd;
        changed.right = before.barEnd < after.barEnd ? after.barEnd : before.barEnd;
    }
    // Damage already waiting (a window dragged across the meter) is painted with the change,
    // as a paint of the update region would: a copy dispatches no messages within a file.
    HDC dc = GetUpdateRect(meter, nullptr, FALSE) ? nullptr : GetDC(meter);
    if (dc == nullptr) {
        InvalidateRect(meter, &changed, FALSE);  // no erase: the paint covers what it repaints
        UpdateWindow(meter);
        return 0;
    }
    IntersectClipRect(dc, changed.left, changed.top, changed.right, changed.bottom);
    drawMeter(dc, client.right, client.bottom, after);
    ReleaseDC(meter, dc);
    return 0;
}

// Reads the value at `offset` as the messages answer it: its low 16 bits, unsigned (0..65535).
static LRESULT readLow16(HWND meter, int offset)
{
    return static_cast<LRESULT>(static_cast<DWORD>(GetWindowLongA(meter, offset)) & 0xFFFF);
}

// WM_PAINT: draws the stored values over what the system asks to repaint. Returns 0.
static LRESULT paintMeter(HWND meter)
{
    RECT client;
    GetClientRect(meter, &client);
    MeterPicture picture = currentPicture(meter, client.right);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(meter, &paint);
    drawMeter(dc, client.right, client.bottom, picture);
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
