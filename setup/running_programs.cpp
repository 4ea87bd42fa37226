// Checks for running windows of the product and of its self-extractor, with Retry or Cancel.
#include <windows.h>
#include "environment_checks.h"
#include "install_context.h"
#include "messages.h"
#include "resource.h"

// Window classes of the product's main program (newer, then older).
static const char* const PRODUCT_CLASSES[] = {"Quarno2WClass", "QuarnoWClass"};

enum { SELF_EXTRACTOR_TITLE_SIZE = 300 };  // string 1022: at most 299 characters

// Returns true when a top-level window of one of the product's classes exists.
static bool isProductWindowOpen()
{
    for (const char* className : PRODUCT_CLASSES)
        if (FindWindowA(className, nullptr))
            return true;
    return false;
}

// Takes the id of a Retry/Cancel message. Returns true when the user chose Retry; false for
// Cancel and also when no box could be shown, so that the question is never skipped in a loop.
static bool askRetry(int messageId)
{
    return showMessage(nullptr, messageId, MB_ICONERROR | MB_RETRYCANCEL) == IDRETRY;
}

bool checkRunningProduct()
{
    while (isProductWindowOpen())
        if (!askRetry(IDS_PRODUCT_RUNNING))
            return false;
    return true;
}

bool checkRunningSelfExtractor()
{
    char title[SELF_EXTRACTOR_TITLE_SIZE];
    // Without its title there is nothing to look for: an empty title would match any untitled window.
    if (LoadStringA(installContext.instance, IDS_SELF_EXTRACTOR_TITLE, title, sizeof title) <= 0)
        return true;
    while (FindWindowA(nullptr, title))
        if (!askRetry(IDS_SELF_EXTRACTOR_RUNNING))
            return false;
    return true;
}
