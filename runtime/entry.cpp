// The entry point of SETUP.EXE: what a C run-time's start-up would do for a GUI program, no more.
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show);

// The linker's list of static constructors: a count of -1, the constructors, a 0 at the end.
typedef void (*Constructor)();
extern "C" Constructor __CTOR_LIST__[];

// Runs the static constructors, the last one listed first (the order the platform's own start-up
// keeps: the list is filled in link order, and dependencies link after their users).
static void runConstructors()
{
    unsigned count = 0;
    while (__CTOR_LIST__[count + 1] != nullptr)
        count++;
    for (; count > 0; count--)
        __CTOR_LIST__[count]();
}

// The command line after the program's name (quoted or not) and the blanks after it.
static char* argumentsOf(char* commandLine)
{
    char* cursor = commandLine;
    if (*cursor == '"') {
        cursor++;
        while (*cursor != '\0' && *cursor != '"')
            cursor++;
        if (*cursor == '"')
            cursor++;
    } else {
        while (*cursor != '\0' && *cursor != ' ' && *cursor != '\t')
            cursor++;
    }
    while (*cursor == ' ' || *cursor == '\t')
        cursor++;
    return cursor;
}

// Windows enters here with a stack aligned only to 4 bytes; realign it for the code below.
extern "C" __attribute__((force_align_arg_pointer)) void WINAPI setupEntry()
{
    runConstructors();
    STARTUPINFOA startup;
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
    ExitProcess(static_cast<UINT>(
        WinMain(GetModuleHandleA(nullptr), nullptr, argumentsOf(GetCommandLineA()), show)));
}
