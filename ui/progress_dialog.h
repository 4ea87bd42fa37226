// The progress dialog (template 300): "Installing", the status line, the meter and Cancel.
#pragma once
#include <windows.h>

// The dialog procedure of the modeless progress dialog. It handles WM_INITDIALOG (title from
// the caption, centred), WM_SHOWWINDOW (Cancel enabled, status line emptied when shown),
// WM_COMMAND 1 and 2 (the cancel question 1005; Yes disables Cancel and sets the install
// context's cancelRequested), MSG_SET_STATUS (status line) and MSG_PROGRESS (meter position
// archive ticks + bytesCopied / 10240; the answer, cancelRequested, goes back through
// DWLP_MSGRESULT). MSG_SET_STATUS and MSG_PROGRESS are defined in unzip/extract.h.
INT_PTR CALLBACK progressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Control `id` of `dialog`: the meter (100) or the status line (104), which change hundreds of
// times per install. Under Wine looking a control up asks the window server for the dialog's
// children each time, so each handle is kept and looked up again only for another dialog or
// when the kept window is no longer that dialog's control `id`. Null when the dialog has no
// such control.
HWND progressControl(HWND dialog, int id);
