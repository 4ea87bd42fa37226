// Entry point of SETUP.EXE: runs the setup's stages in their fixed order.
#include <windows.h>
#include <commctrl.h>
#include "install_context.h"
#include "resource.h"

// Stage 1: stores the module instance; the rest of the context has its initial values already.
static void startContext(HINSTANCE instance)
{
    installContext.instance = instance;
}

// Stage 2: makes the common controls available to the dialogs.
static void initCommonControls()
{
    InitCommonControls();
}

// Stage 3: loads the caption of every box and dialog (string 1021, at most 28 characters).
static void loadCaption()
{
    LoadStringA(installContext.instance, IDS_CAPTION, installContext.caption,
                sizeof installContext.caption);
}

// Stage 4: shows the standard arrow cursor and remembers it as the setup's cursor.
static void showArrowCursor()
{
    installContext.currentCursor = LoadCursor(nullptr, IDC_ARROW);
    SetCursor(installContext.currentCursor);
}

// Runs one setup from start to hand-over; the exit code is always 0.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    startContext(instance);
    initCommonControls();
    loadCaption();
    showArrowCursor();
    return 0;
}
