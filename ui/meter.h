// The "Meter" window class: a progress bar filled from the left with its percentage across it.
#pragma once
#include <windows.h>

// Messages of the meter. Range and position are stored as sent (32 bits) and read back as
// their low 16 bits, unsigned; lParam is not used by any of them.
enum {
    MTR_SETRANGE = 0x400,  // wParam: the position that means 100 %; answer 0
    MTR_GETRANGE = 0x401,  // answer: the range's low 16 bits
    MTR_SETPOS = 0x402,    // wParam: the new position; answer 0
    MTR_GETPOS = 0x403,    // answer: the position's low 16 bits
};

// Registers the "Meter" class of `instance` (window class names match without case, so dialog
// templates name it "meter"). The registration's result is not looked at: a second call for
// the same instance fails harmlessly and the first registration stays.
void registerMeterClass(HINSTANCE instance);

// The meter's window procedure: WM_CREATE (range 100, position 50), the four MTR_ messages,
// WM_GETDLGCODE (DLGC_STATIC) and WM_PAINT; everything else goes to DefWindowProcA.
LRESULT CALLBACK meterWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
