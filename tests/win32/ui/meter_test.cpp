// The "Meter" class under Wine: its registration, the four messages and the pixels it paints.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e.h"
#include "meter.h"

namespace {

const int METER_WIDTH = 300;   // client area of the test meter
const int METER_HEIGHT = 24;

// A visible meter child (bordered, as in the progress dialog) in a popup of its own.
class MeterTest : public ::testing::Test {
protected:
    HWND frame = nullptr;
    HWND meter = nullptr;

    void SetUp() override
    {
        HINSTANCE instance = GetModuleHandleA(nullptr);
        // The display must be at the DPI that the run asked for (scripts/wine-at-dpi.sh), or at
        // the prefix's own 96: a setting left behind by a killed run shows here.
        char dpi[16] = "96";
        GetEnvironmentVariableA("QN_TEST_DPI", dpi, sizeof dpi);
        HDC screen = GetDC(nullptr);
        int shown = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        ASSERT_EQ(shown, atoi(dpi));
        registerMeterClass(instance);
        frame = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "", WS_POPUP | WS_VISIBLE, 40, 40,
                                METER_WIDTH + 40, METER_HEIGHT + 40, nullptr, nullptr, instance,
                                nullptr);
        ASSERT_NE(frame, nullptr);
        UpdateWindow(frame);
        // The border adds one pixel on each side to the client area.
        meter = CreateWindowExA(0, "meter", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10,
                                METER_WIDTH + 2, METER_HEIGHT + 2, frame, nullptr, instance,
                                nullptr);
        ASSERT_NE(meter, nullptr) << "the class answers to its name in any case";
        RECT client;
        GetClientRect(meter, &client);
        ASSERT_EQ(client.right, METER_WIDTH);
        ASSERT_EQ(client.bottom, METER_HEIGHT);
    }

    void TearDown() override { DestroyWindow(frame); }

    LRESULT send(UINT message, WPARAM wParam = 0) { return SendMessageA(meter, message, wParam, 0); }
};

TEST_F(MeterTest, ClassIsRegisteredAsSpecified)
{
    WNDCLASSA found = {};
    ASSERT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), "Meter", &found));
    EXPECT_EQ(found.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(found.lpfnWndProc, meterWindowProc);
    EXPECT_EQ(found.cbClsExtra, 0);
    EXPECT_EQ(found.cbWndExtra, 8);
    EXPECT_EQ(found.hbrBackground, nullptr) << "the paint covers the client area itself";
    EXPECT_EQ(found.hCursor, LoadCursorA(nullptr, IDC_ARROW));
    EXPECT_EQ(found.hIcon, nullptr);
    EXPECT_EQ(found.lpszMenuName, nullptr);
}

TEST_F(MeterTest, NewMeterStartsAtFiftyOfHundredAndActsAsAStatic)
{
    EXPECT_EQ(send(MTR_GETRANGE), 100);
    EXPECT_EQ(send(MTR_GETPOS), 50);
    EXPECT_EQ(send(WM_GETDLGCODE), DLGC_STATIC);
}

// Values are stored as sent (all 32 bits, no clamping) and answered as their low 16 bits.
TEST_F(MeterTest, RangeAndPositionReadBackTheirLow16Bits)
{
    struct Case {
        DWORD sent;
        LRESULT read;
    };
    const Case cases[] = {{0, 0},          {1, 1},          {65535, 65535},
                          {65536, 0},      {65537, 1},      {100000, 34464},
                          {0x7FFFFFFF, 65535}, {0xFFFFFFFF, 65535}, {0x12340005, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE("sent " + std::to_string(c.sent));
        EXPECT_EQ(send(MTR_SETRANGE, c.sent), 0);
        EXPECT_EQ(send(MTR_SETPOS, c.sent / 2 + 1), 0);
        EXPECT_EQ(send(MTR_GETRANGE), c.read);
        EXPECT_EQ(send(MTR_GETPOS), static_cast<LRESULT>((c.sent / 2 + 1) & 0xFFFF));
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(meter, 0)), c.sent) << "stored unchanged";
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(meter, 4)), c.sent / 2 + 1);
    }
}

// The client area as painted: 32-bit pixels read from the meter's own device context.
struct Picture {
    int width = 0, height = 0;
    std::vector<COLORREF> pixels;  // row by row from the top
    COLORREF at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Copies `width` x `height` pixels of `source` (from its origin) into a picture.
Picture capture(HDC source, int width, int height)
{
    Picture picture;
    picture.width = width;
    picture.height = height;
    for (DWORD value : e2e::pixelsOf(source, {0, 0, width, height}))  // 0x00RRGGBB
        picture.pixels.push_back(RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF));
    return picture;
}

// The expected look of one part: `text` drawn with a plain TextOut in `ink` on a field of
// `paper`, in the default font of a fresh device context, its top centre at the meter's
// reference point (width / 2, (height - height of "X") / 2).
Picture referenceText(HDC like, const char* text, COLORREF ink, COLORREF paper)
{
    Picture picture;
    HDC memory = CreateCompatibleDC(like);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = METER_WIDTH;
    info.bmiHeader.biHeight = -METER_HEIGHT;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(like, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!memory || !dib || !bits)
        return picture;
    HGDIOBJ old = SelectObject(memory, dib);
    HBRUSH field = CreateSolidBrush(paper);
    RECT all = {0, 0, METER_WIDTH, METER_HEIGHT};
    FillRect(memory, &all, field);
    DeleteObject(field);
    SIZE letter = {};
    GetTextExtentPoint32A(memory, "X", 1, &letter);
    SetTextAlign(memory, TA_CENTER | TA_TOP);
    SetTextColor(memory, ink);
    SetBkMode(memory, TRANSPARENT);
    TextOutA(memory, METER_WIDTH / 2, (METER_HEIGHT - letter.cy) / 2, text, lstrlenA(text));
    picture = capture(memory, METER_WIDTH, METER_HEIGHT);
    SelectObject(memory, old);
    DeleteObject(dib);
    DeleteDC(memory);
    return picture;
}

// Painting at the cases that matter: the bar's right edge at position x width / range, the
// highlight colour over the bar and the highlight-text colour over the rest (swapped for the
// text), and the percentage, truncated, centred on the meter.
TEST_F(MeterTest, PaintsBarAndCentredPercentage)
{
    struct Case {
        DWORD range, position;
        const char* text;
        int barEnd;  // first column of the rest
    };
    const Case cases[] = {
        {100, 0, "0%", 0},
        {3, 1, "33%", 100},           // truncated percentage, 300 / 3
        {100, 50, "50%", 150},        // the bar ends under the text: two colours in one text
        {100, 100, "100%", 300},
        {100, 150, "150%", 300},      // above the range: the bar covers the meter, no rest
        {1000, 999, "99%", 299},      // 299.7 columns truncated
        {0, 50, "0%", 0},             // range 0: no bar, 0%
        {65536, 65535, "0%", 0},      // range read back as 0
        {65539, 65537, "33%", 100},   // read back as position 1 of range 3
    };
    const COLORREF bar = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF rest = GetSysColor(COLOR_HIGHLIGHTTEXT);
    ASSERT_NE(bar, rest);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + " of " + std::to_string(c.range));
        send(MTR_SETRANGE, c.range);
        send(MTR_SETPOS, c.position);  // repaints before it returns
        HDC dc = GetDC(meter);
        Picture picture = capture(dc, METER_WIDTH, METER_HEIGHT);
        Picture overBar = referenceText(dc, c.text, rest, bar);
        Picture overRest = referenceText(dc, c.text, bar, rest);
        ReleaseDC(meter, dc);
        ASSERT_EQ(picture.pixels.size(), static_cast<size_t>(METER_WIDTH * METER_HEIGHT));
        ASSERT_EQ(overBar.pixels.size(), picture.pixels.size());
        ASSERT_EQ(overRest.pixels.size(), picture.pixels.size());

        // Left of the bar's end the text over the bar, from there on the text over the rest.
        int wrong = 0, firstWrongX = -1, firstWrongY = -1;
        int inkLeft = METER_WIDTH, inkRight = -1, inkTop = METER_HEIGHT, inkBottom = -1;
        for (int y = 0; y < METER_HEIGHT; y++) {
            for (int x = 0; x < METER_WIDTH; x++) {
                const Picture& expected = x < c.barEnd ? overBar : overRest;
                COLORREF seen = picture.at(x, y);
                if (seen != expected.at(x, y) && wrong++ == 0) {
                    firstWrongX = x;
                    firstWrongY = y;
                }
                if (seen != (x < c.barEnd ? bar : rest)) {  // text (antialiased edges too)
                    inkLeft = x < inkLeft ? x : inkLeft;
                    inkRight = x > inkRight ? x : inkRight;
                    inkTop = y < inkTop ? y : inkTop;
                    inkBottom = y > inkBottom ? y : inkBottom;
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels unlike " << c.text << " over a bar ending at " << c.barEnd
                            << "; the first at " << firstWrongX << "," << firstWrongY;
        // The bar's edge in its two colours: the top row holds no text.
        if (c.barEnd > 0) {
            EXPECT_EQ(picture.at(c.barEnd - 1, 0), bar);
        }
        if (c.barEnd < METER_WIDTH) {
            EXPECT_EQ(picture.at(c.barEnd, 0), rest);
        }
        // The text is centred: as much room on its left as on its right (within the glyphs'
        // own side bearings), and above as below.
        ASSERT_GE(inkRight, inkLeft) << "no text drawn";
        EXPECT_LE(abs(inkLeft - (METER_WIDTH - 1 - inkRight)), 2)
            << "text from column " << inkLeft << " to " << inkRight;
        EXPECT_LE(abs(inkTop - (METER_HEIGHT - 1 - inkBottom)), 4)
            << "text from row " << inkTop << " to " << inkBottom;
    }
}

// A set that keeps the picture may skip the repaint, and one that moves only the bar's end may
// repaint only the columns between: after every step, taken at once and with no message pumped,
// the meter must show exactly what a repaint of the whole meter shows. The steps walk forward
// and back across many bar columns and percentages, past the range, and through range changes
// (range 0 among them).
TEST_F(MeterTest, EverySetShowsWhatAFullRepaintShows)
{
    struct Step {
        UINT message;
        DWORD value;
    };
    std::vector<Step> steps = {{MTR_SETRANGE, 400}, {MTR_SETPOS, 0}};
    for (DWORD position = 1; position <= 410; position++)  // a column every 1.3, a percent every 4
        steps.push_back({MTR_SETPOS, position});
    for (DWORD position = 410; position >= 7; position -= 7)  // back, by uneven steps
        steps.push_back({MTR_SETPOS, position});
    steps.push_back({MTR_SETPOS, 200});
    for (DWORD range = 400; range >= 360; range--)  // the same position, a growing bar
        steps.push_back({MTR_SETRANGE, range});
    const Step ends[] = {{MTR_SETRANGE, 0},     {MTR_SETPOS, 0},      {MTR_SETRANGE, 100},
                         {MTR_SETRANGE, 65536}, {MTR_SETPOS, 65537},  {MTR_SETRANGE, 65539},
                         {MTR_SETRANGE, 2},     {MTR_SETPOS, 2},      {MTR_SETPOS, 3}};
    steps.insert(steps.end(), std::begin(ends), std::end(ends));

    HDC dc = GetDC(meter);
    int wrongSteps = 0;
    for (size_t i = 0; i < steps.size(); i++) {
        const Step& step = steps[i];
        send(step.message, step.value);
        Picture shown = capture(dc, METER_WIDTH, METER_HEIGHT);
        RedrawWindow(meter, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        Picture repainted = capture(dc, METER_WIDTH, METER_HEIGHT);
        ASSERT_EQ(shown.pixels.size(), static_cast<size_t>(METER_WIDTH * METER_HEIGHT));
        ASSERT_EQ(repainted.pixels.size(), shown.pixels.size());
        if (shown.pixels != repainted.pixels && wrongSteps++ < 5) {
            size_t first = 0;
            while (shown.pixels[first] == repainted.pixels[first])
                first++;
            ADD_FAILURE() << "step " << i << " ("
                          << (step.message == MTR_SETPOS ? "position " : "range ") << step.value
                          << ") shows other pixels than a full repaint, the first at "
                          << first % METER_WIDTH << "," << first / METER_WIDTH;
        }
    }
    ReleaseDC(meter, dc);
    EXPECT_EQ(wrongSteps, 0);
}

// Damage waiting on the meter (here: pixels spoilt and invalidated, as a window dragged across
// it leaves them) is repaired by the next set that changes the picture, with no message pumped,
// as a paint of the whole update region would: a copy pumps no messages within a file.
TEST_F(MeterTest, WaitingDamageIsRepairedWithTheNextChange)
{
    send(MTR_SETRANGE, 400);
    send(MTR_SETPOS, 100);
    RedrawWindow(meter, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    HDC dc = GetDC(meter);
    RECT spoilt = {250, 0, METER_WIDTH, METER_HEIGHT};  // far from the columns the set moves
    FillRect(dc, &spoilt, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    InvalidateRect(meter, &spoilt, FALSE);

    send(MTR_SETPOS, 102);  // the bar ends a column further (75 -> 76 of 300), still 25 %
    Picture shown = capture(dc, METER_WIDTH, METER_HEIGHT);
    RedrawWindow(meter, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    Picture repainted = capture(dc, METER_WIDTH, METER_HEIGHT);
    ReleaseDC(meter, dc);
    ASSERT_EQ(shown.pixels.size(), static_cast<size_t>(METER_WIDTH * METER_HEIGHT));
    EXPECT_EQ(shown.at(METER_WIDTH - 1, 0), repainted.at(METER_WIDTH - 1, 0)) << "the spoilt part";
    EXPECT_TRUE(shown.pixels == repainted.pixels);
}

}  // namespace
