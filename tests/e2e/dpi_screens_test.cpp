// The setup's screens on the display as it is set (run at 144 dots per inch by
// scripts/wine-at-dpi.sh, and at 96): each dialog and box inside its frame with nothing clipped
// or overlapping, the meter's percentage centred and split at the bar's edge, and a picture of
// each screen kept in dpi-shots\ beside this program (QN_DPI_SHOTS moves it) for a look.
//
// The progress dialog and dialog 400 are the setup's own templates and procedures with the real
// meter, made in this process and held still here; the install-folder dialog and the two boxes
// are SETUP.EXE's own, which wait for the user.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "distribution.h"
#include "e2e_gtest.h"
#include "environment_checks.h"
#include "exit_codes.h"
#include "extract.h"
#include "install_context.h"
#include "install_texts.h"
#include "meter.h"
#include "progress_dialog.h"
#include "resource.h"
#include "setup_run.h"

namespace {

constexpr DWORD ON_SCREEN_MS = 10000;  // limit for a window's drawing to reach the display

// The DPI that the run was set up for (QN_TEST_DPI), 96 when none was given.
int expectedDpi()
{
    char text[16] = {};
    DWORD n = GetEnvironmentVariableA("QN_TEST_DPI", text, sizeof text);
    return n > 0 && n < sizeof text ? atoi(text) : 96;
}

// Where the pictures go: QN_DPI_SHOTS, or dpi-shots\ beside this program; with a trailing '\'.
std::string shotsFolder()
{
    char path[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA("QN_DPI_SHOTS", path, sizeof path);
    std::string folder;
    if (n > 0 && n < sizeof path) {
        folder = path;
    } else {
        n = GetModuleFileNameA(nullptr, path, sizeof path);
        folder = std::string(path, n);
        folder = folder.substr(0, folder.find_last_of('\\') + 1) + "dpi-shots";
    }
    if (folder.back() != '\\')
        folder += '\\';
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

// "<kind>-<dpi>-<name>.bmp" in the pictures folder, so that runs in both prefixes and at both
// settings keep their own pictures.
std::string shotPath(const std::string& name)
{
    char kind[16] = "win32";
    GetEnvironmentVariableA("QN_WINE_PREFIX", kind, sizeof kind);
    return shotsFolder() + kind + "-" + std::to_string(expectedDpi()) + "-" + name + ".bmp";
}

std::string describe(const RECT& r)
{
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

std::string textOf(HWND window)
{
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// A child control that shows with its window, and its rectangle in its parent's client coordinates.
struct Placed {
    HWND control;
    int id;
    RECT rect;
};

std::vector<Placed> visibleControls(HWND window)
{
    std::vector<Placed> placed;
    for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (!(GetWindowLongA(c, GWL_STYLE) & WS_VISIBLE))  // its own flag: the dialog may be hidden
            continue;
        RECT r;
        GetWindowRect(c, &r);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        placed.push_back({c, GetDlgCtrlID(c), r});
    }
    return placed;
}

// What a user would see wrong in the layout of a window: a visible control that reaches outside
// the client area or overlaps another one. Works on windows of other processes too.
std::vector<std::string> geometryFaults(HWND window)
{
    std::vector<std::string> faults;
    RECT client;
    GetClientRect(window, &client);
    std::vector<Placed> placed = visibleControls(window);
    for (size_t i = 0; i < placed.size(); i++) {
        const RECT& r = placed[i].rect;
        if (r.left < 0 || r.top < 0 || r.right > client.right || r.bottom > client.bottom)
            faults.push_back("control " + std::to_string(placed[i].id) + " at " + describe(r) +
                             " reaches outside the client area " + describe(client));
        for (size_t j = i + 1; j < placed.size(); j++) {
            RECT both;
            if (IntersectRect(&both, &r, &placed[j].rect))
                faults.push_back("controls " + std::to_string(placed[i].id) + " and " +
                                 std::to_string(placed[j].id) + " overlap at " + describe(both));
        }
    }
    return faults;
}

// Texts that do not fit their control in the control's own font: a static text wrapped as the
// static wraps it, a button's label on one line. Only for windows of this process (the font is
// a handle of the process that made it).
std::vector<std::string> clippedTexts(HWND window)
{
    std::vector<std::string> faults;
    for (const Placed& p : visibleControls(window)) {
        char className[16] = {};
        GetClassNameA(p.control, className, sizeof className);
        LONG style = GetWindowLongA(p.control, GWL_STYLE);
        std::string text = textOf(p.control);
        bool isStatic = lstrcmpiA(className, "Static") == 0;
        bool isButton = lstrcmpiA(className, "Button") == 0;
        if (text.empty() || !(isStatic || isButton) || (isStatic && (style & SS_TYPEMASK) == SS_ICON))
            continue;
        RECT room;
        GetClientRect(p.control, &room);
        RECT need = room;
        HDC dc = GetDC(p.control);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(p.control, WM_GETFONT, 0, 0)));
        DrawTextA(dc, text.c_str(), -1, &need,
                  DT_CALCRECT | DT_EXPANDTABS | (isStatic ? DT_WORDBREAK : DT_SINGLELINE));
        SelectObject(dc, old);
        ReleaseDC(p.control, dc);
        if (need.right > room.right || need.bottom > room.bottom)
            faults.push_back("\"" + text + "\" needs " + std::to_string(need.right) + " x " +
                             std::to_string(need.bottom) + " pixels in control " +
                             std::to_string(p.id) + " of " + std::to_string(room.right) + " x " +
                             std::to_string(room.bottom));
    }
    return faults;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += "\n  " + line;
    return all;
}

// The size of a window's frame, for the record of what the display gives at this setting.
std::string frameSize(HWND window)
{
    RECT r;
    GetWindowRect(window, &r);
    return std::to_string(r.right - r.left) + " x " + std::to_string(r.bottom - r.top);
}

void pumpMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Shows a window of this process and waits, pumping its messages, until the display shows
// exactly what the window has drawn (Wine hands a window's drawing to the display while its
// thread pumps). Returns false when that does not happen within ON_SCREEN_MS.
bool showOnScreen(HWND window)
{
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT frame;
    GetWindowRect(window, &frame);
    RECT own = {0, 0, frame.right - frame.left, frame.bottom - frame.top};
    DWORD begin = GetTickCount();
    do {
        pumpMessages();
        HDC drawn = GetWindowDC(window);
        std::vector<DWORD> wanted = e2e::pixelsOf(drawn, own);
        ReleaseDC(window, drawn);
        HDC screen = GetDC(nullptr);
        std::vector<DWORD> shown = e2e::pixelsOf(screen, frame);
        ReleaseDC(nullptr, screen);
        if (!wanted.empty() && wanted == shown)
            return true;
        Sleep(50);
    } while (GetTickCount() - begin < ON_SCREEN_MS);
    return false;
}

class SetupScreens : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        installContext.instance = GetModuleHandleA(nullptr);
        LoadStringA(installContext.instance, IDS_CAPTION, installContext.caption,
                    sizeof installContext.caption);
        registerMeterClass(installContext.instance);
    }

    static INT_PTR CALLBACK quietDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

    // A dialog of the setup's templates, made in this process (hidden until shown).
    static HWND makeDialog(int id, DLGPROC procedure)
    {
        return CreateDialogParamA(installContext.instance, MAKEINTRESOURCEA(id), nullptr, procedure, 0);
    }
};

// The display setting took: this process (DPI aware through the setup's manifest, as SETUP.EXE
// is) sees the DPI that the run was set up for. Prints what the display gives at it.
TEST_F(SetupScreens, DisplayRunsAtTheSetDpi)
{
    HDC screen = GetDC(nullptr);
    int dpiX = GetDeviceCaps(screen, LOGPIXELSX), dpiY = GetDeviceCaps(screen, LOGPIXELSY);
    TEXTMETRICA system = {};
    HGDIOBJ old = SelectObject(screen, GetStockObject(SYSTEM_FONT));
    GetTextMetricsA(screen, &system);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(dpiX, expectedDpi());
    EXPECT_EQ(dpiY, expectedDpi());
    EXPECT_TRUE(IsProcessDPIAware());
    HWND dialog = makeDialog(IDD_INSTALL_FOLDER, quietDialogProc);
    ASSERT_NE(dialog, nullptr);
    RECT units = {0, 0, 4, 8};
    MapDialogRect(dialog, &units);
    DestroyWindow(dialog);
    printf("LOGPIXELSX %d, LOGPIXELSY %d, caption height %d, system font height %ld, "
           "dialog base units %ld x %ld\n",
           dpiX, dpiY, GetSystemMetrics(SM_CYCAPTION), system.tmHeight, units.right, units.bottom);
}

// Every template of the setup, laid out at this setting: nothing outside the frame, no
// overlap, every text whole in its control's font.
TEST_F(SetupScreens, TemplatesKeepTheirTextsWhole)
{
    for (int id : {IDD_INSTALL_FOLDER, IDD_PROGRESS, IDD_HELP_VIEWER}) {
        SCOPED_TRACE("dialog " + std::to_string(id));
        HWND dialog = makeDialog(id, quietDialogProc);
        ASSERT_NE(dialog, nullptr);
        if (id == IDD_PROGRESS)  // the status line as it reads during an install
            SetDlgItemTextA(dialog, IDC_STATUS, "quarno32.ex_");
        EXPECT_EQ(joined(geometryFaults(dialog)), "");
        EXPECT_EQ(joined(clippedTexts(dialog)), "");
        printf("dialog %d: %s pixels\n", id, frameSize(dialog).c_str());
        DestroyWindow(dialog);
    }
}

// The progress dialog mid-install, with its meter at 14 of 30 (46 %): on the screen, the bar
// ends at 14/30 of the meter, the percentage is centred, whole, and split at the bar's edge.
TEST_F(SetupScreens, ProgressDialogWithItsMeterAtAboutHalf)
{
    installContext.cancelRequested = 0;
    installContext.bytesCopied = 0;
    HWND dialog = makeDialog(IDD_PROGRESS, progressDialogProc);
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOWNORMAL);  // as the setup shows it: Cancel enabled, status emptied
    SendMessageA(dialog, MSG_SET_STATUS, 0, reinterpret_cast<LPARAM>("quarno32.ex_"));
    HWND meter = GetDlgItem(dialog, IDC_METER);
    SendMessageA(meter, MTR_SETPOS, 0, 0);
    SendMessageA(meter, MTR_SETRANGE, 30, 0);
    SendMessageA(dialog, MSG_PROGRESS, 14, 0);
    ASSERT_TRUE(showOnScreen(dialog)) << "the dialog's drawing did not reach the display";

    RECT client;
    GetClientRect(meter, &client);
    const int width = client.right, height = client.bottom;
    const int barEnd = 14 * width / 30;
    RECT onScreen = client;
    MapWindowPoints(meter, nullptr, reinterpret_cast<POINT*>(&onScreen), 2);
    HDC screen = GetDC(nullptr);
    std::vector<DWORD> pixels = e2e::pixelsOf(screen, onScreen);
    ReleaseDC(nullptr, screen);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(width * height));
    auto rgb = [](COLORREF c) {
        return static_cast<DWORD>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
    };
    const DWORD bar = rgb(GetSysColor(COLOR_HIGHLIGHT)), rest = rgb(GetSysColor(COLOR_HIGHLIGHTTEXT));

    // The top row holds no text: the bar's colour up to its end, the rest's after it.
    for (int x = 0; x < width; x++)
        ASSERT_EQ(pixels[x] & 0xFFFFFF, x < barEnd ? bar : rest) << "top row, column " << x;
    // Ink: whatever differs from the field it lies on.
    int inkLeft = width, inkRight = -1, inkTop = height, inkBottom = -1, inkOverBar = 0, inkOverRest = 0;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            if ((pixels[y * width + x] & 0xFFFFFF) == (x < barEnd ? bar : rest))
                continue;
            (x < barEnd ? inkOverBar : inkOverRest)++;
            inkLeft = x < inkLeft ? x : inkLeft;
            inkRight = x > inkRight ? x : inkRight;
            inkTop = y < inkTop ? y : inkTop;
            inkBottom = y > inkBottom ? y : inkBottom;
        }
    }
    EXPECT_GT(inkOverBar, 0) << "no text over the bar";
    EXPECT_GT(inkOverRest, 0) << "no text over the rest";
    EXPECT_LE(abs(inkLeft - (width - 1 - inkRight)), 2) << "text from column " << inkLeft << " to " << inkRight;
    // Whole: the glyphs end inside the meter, above its bottom and below its top row.
    EXPECT_GT(inkTop, 0);
    EXPECT_LT(inkBottom, height - 1);
    EXPECT_LE(abs(inkTop - (height - 1 - inkBottom)), 2 + height / 6)
        << "text from row " << inkTop << " to " << inkBottom;
    EXPECT_EQ(joined(geometryFaults(dialog)), "");
    printf("progress dialog %s pixels; meter client %d x %d, bar end %d, text rows %d-%d, columns %d-%d\n",
           frameSize(dialog).c_str(), width, height, barEnd, inkTop, inkBottom, inkLeft, inkRight);

    std::string error;
    EXPECT_TRUE(e2e::saveScreenshot(shotPath("progress"), &error)) << error;
    DestroyWindow(dialog);
}

// Dialog 400, the help-viewer notice, with its procedure, as the setup shows it.
TEST_F(SetupScreens, HelpViewerNotice)
{
    HWND dialog = makeDialog(IDD_HELP_VIEWER, helpViewerDialogProc);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(showOnScreen(dialog)) << "the dialog's drawing did not reach the display";
    EXPECT_EQ(joined(geometryFaults(dialog)), "");
    EXPECT_EQ(joined(clippedTexts(dialog)), "");
    std::string error;
    EXPECT_TRUE(e2e::saveScreenshot(shotPath("help-viewer"), &error)) << error;
    DestroyWindow(dialog);
}

// SETUP.EXE's own install-folder dialog lays out as template 100 does here (so its texts fit as
// checked above), and its boxes stay inside their frames: the refusal of the setup's own folder
// (a long text, owned by the dialog), then Cancel's message 1006.
TEST_F(SetupScreens, SetupInstallFolderDialogAndBoxes)
{
    e2e::TempFolder temp("dpi");
    e2e::Distribution dist = e2e::makeDistribution(temp.path());
    HWND local = makeDialog(IDD_INSTALL_FOLDER, quietDialogProc);
    ASSERT_NE(local, nullptr);
    std::vector<Placed> expected = visibleControls(local);
    std::string expectedFrame = frameSize(local);
    DestroyWindow(local);

    e2e::Session session;
    session.setFailureScreenshot(shotPath("failure"));
    ASSERT_TRUE(e2e::steps([&] {
        e2e::Window dialog = e2e::startSetup(session, dist);
        if (frameSize(dialog.handle()) != expectedFrame)
            session.fail("SETUP.EXE's dialog is " + frameSize(dialog.handle()) + " pixels, template 100 here " +
                         expectedFrame);
        std::vector<Placed> seen = visibleControls(dialog.handle());
        if (seen.size() != expected.size())
            session.fail("SETUP.EXE's dialog shows " + std::to_string(seen.size()) + " controls, expected " +
                         std::to_string(expected.size()));
        for (size_t i = 0; i < seen.size(); i++)
            if (!EqualRect(&seen[i].rect, &expected[i].rect))
                session.fail("control " + std::to_string(seen[i].id) + " of SETUP.EXE's dialog at " +
                             describe(seen[i].rect) + ", template 100 here at " + describe(expected[i].rect));
        // A window of SETUP.EXE inside its frame, its size told (boxes only) and its picture kept.
        auto checkWindow = [&](const e2e::Window& window, const std::string& name, const char* shot,
                               bool tellSize) {
            std::string faults = joined(geometryFaults(window.handle()));
            if (!faults.empty())
                session.fail(name + ":" + faults);
            if (tellSize)
                printf("%s: %s pixels\n", name.c_str(), frameSize(window.handle()).c_str());
            session.screenshot(shotPath(shot));
        };
        checkWindow(dialog, "install-folder dialog", "install-folder", false);

        std::string from = dist.folder.substr(0, dist.folder.size() - 1);
        e2e::chooseFolder(dialog, from);
        e2e::Window refusal = e2e::expectBox(session, "Quarno Setup", e2e::SAME_FOLDER, {IDOK});
        checkWindow(refusal, "box 1016", "box-same-folder", true);
        refusal.press(IDOK);

        dialog.click(IDCANCEL);
        e2e::Window stop = e2e::expectBox(session, "Quarno Setup", e2e::NOT_INSTALLED, {IDOK});
        checkWindow(stop, "box 1006", "box-not-installed", true);
        stop.press(IDOK);
        DWORD code = session.waitForExit(e2e::SETUP_STEP_MS);
        if (code != EXIT_CANCELLED)
            session.fail("SETUP.EXE ended with exit code " + std::to_string(code) + ", expected " +
                         std::to_string(EXIT_CANCELLED));
    }));
}

}  // namespace
