// The setup's dialog templates, icon group and manifest, read back from the linked resources.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <ctype.h>
#include <string>
#include <vector>
#include "build_settings.h"
#include "resource.h"

namespace {

// One control as read back from a template. The id is sign-extended from the 16-bit field, so an
// unnamed label compares as -1. The text is the item's title string, or "#" and a number when the
// title is an ordinal.
struct Item {
    int id;
    std::string className;  // lower case; predefined classes by name
    std::string text;
    int x, y, cx, cy;
    DWORD style;
};

// A dialog as read back: the header rectangle in dialog units, the caption, the font block and the
// controls in template order. pointSize and font stay zero and empty when the style lacks
// DS_SETFONT.
struct Template {
    DWORD style;
    int x, y, cx, cy;
    std::string title;
    int pointSize;
    std::string font;
    std::vector<Item> items;
};

// Reads a sz_Or_Ord field of a dialog template: an ordinal (0xFFFF, value) or a wide string.
std::string readNameOrOrdinal(const WORD*& p)
{
    // An ordinal takes two WORDs, the marker and the value, and p is moved past both before any of
    // the returns below.
    if (*p == 0xFFFF) {
        WORD ordinal = p[1];
        p += 2;
        // Only the three predefined classes these dialogs use are mapped to names. Any other
        // ordinal comes back as "#" and its decimal value, so 5 gives "#5".
        switch (ordinal) {
        case 0x80: return "button";
        case 0x81: return "edit";
        case 0x82: return "static";
        default: return "#" + std::to_string(ordinal);
        }
    }
    // A name is a zero-terminated run of WORDs, each narrowed to one char. A lone zero WORD yields
    // "", which a template uses for no menu, the default class or no title.
    std::string name;
    while (*p)
        name += static_cast<char>(*p++);  // the templates hold ASCII only
    // Steps over the terminating zero so that p lands on the next field.
    ++p;
    return name;
}

// Makes class names compare regardless of the template's spelling. tolower gets an unsigned char
// because a negative char is outside its allowed range.
std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Parses a classic (non-extended) dialog template resource.
Template loadTemplate(int id)
{
    // Resources are looked up in the test executable itself, so the dialogs must be linked into
    // it.
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5));  // RT_DIALOG
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A missing dialog is reported here, and the empty Template then fails the comparisons in
    // expectTemplate.
    EXPECT_NE(found, nullptr) << "dialog " << id;
    Template t{};
    if (!found)
        return t;
    // The pointer comes from the loaded module and is not freed here.
    const BYTE* base = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    const DLGTEMPLATE* head = reinterpret_cast<const DLGTEMPLATE*>(base);
    t.style = head->style;
    t.x = head->x;
    t.y = head->y;
    t.cx = head->cx;
    t.cy = head->cy;
    // The variable-length fields start right after the fixed 18-byte DLGTEMPLATE header, so they
    // begin WORD-aligned.
    const WORD* p = reinterpret_cast<const WORD*>(head + 1);
    // Menu and class are read only to step past them; their values are not checked.
    readNameOrOrdinal(p);            // menu
    readNameOrOrdinal(p);            // class
    t.title = readNameOrOrdinal(p);
    // The point size and face name are present only with DS_SETFONT. FRAME sets it, so every
    // dialog compared here has them.
    if (t.style & DS_SETFONT) {
        t.pointSize = *p++;
        t.font = readNameOrOrdinal(p);
    }
    // cdit gives the number of items, and the loop reads exactly that many.
    for (int i = 0; i < head->cdit; ++i) {
        UINT_PTR at = reinterpret_cast<UINT_PTR>(p);
        // Each DLGITEMTEMPLATE starts on a DWORD boundary. The address is rounded up to a multiple
        // of 4, so an address ending 0x1A becomes 0x1C, and an address already aligned stays as it
        // is.
        p = reinterpret_cast<const WORD*>((at + 3) & ~static_cast<UINT_PTR>(3));
        const DLGITEMTEMPLATE* item = reinterpret_cast<const DLGITEMTEMPLATE*>(p);
        Item it{};
        it.style = item->style;
        it.x = item->x;
        it.y = item->y;
        it.cx = item->cx;
        it.cy = item->cy;
        // Going through short turns an id of 0xFFFF into -1, matching the -1 used for unnamed
        // labels in the expected tables.
        it.id = static_cast<short>(item->id);
        p = reinterpret_cast<const WORD*>(item + 1);
        it.className = lower(readNameOrOrdinal(p));
        it.text = readNameOrOrdinal(p);
        // The WORD read here counts the creation data in bytes, and p jumps over that many. With
        // no creation data the count is 0 and p stays just after the WORD.
        WORD extra = *p++;
        p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + extra);
        t.items.push_back(it);
    }
    return t;
}

const DWORD CHILD = WS_CHILD | WS_VISIBLE;
// The frame shared by all three dialogs. It has no WS_VISIBLE, so the dialogs are created hidden.
const DWORD FRAME = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT;

void expectTemplate(int id, const Template& expected)
{
    Template t = loadTemplate(id);
    EXPECT_EQ(t.style, expected.style) << "dialog " << id;
    EXPECT_EQ(t.x, expected.x) << "dialog " << id;
    EXPECT_EQ(t.y, expected.y) << "dialog " << id;
    EXPECT_EQ(t.cx, expected.cx) << "dialog " << id;
    EXPECT_EQ(t.cy, expected.cy) << "dialog " << id;
    EXPECT_EQ(t.title, expected.title) << "dialog " << id;
    EXPECT_EQ(t.pointSize, 8) << "dialog " << id;
    EXPECT_EQ(t.font, "MS Shell Dlg") << "dialog " << id;
    // ASSERT on the count, because the loop below indexes both vectors with the same i and would
    // read past the shorter one.
    ASSERT_EQ(t.items.size(), expected.items.size()) << "dialog " << id;
    for (size_t i = 0; i < t.items.size(); ++i) {
        const Item& a = t.items[i];
        const Item& e = expected.items[i];
        // Tags every failure in this iteration with the dialog and item numbers.
        SCOPED_TRACE("dialog " + std::to_string(id) + " item " + std::to_string(i));
        EXPECT_EQ(a.id, e.id);
        EXPECT_EQ(a.className, e.className);
        EXPECT_EQ(a.text, e.text);
        EXPECT_EQ(a.x, e.x);
        EXPECT_EQ(a.y, e.y);
        EXPECT_EQ(a.cx, e.cx);
        EXPECT_EQ(a.cy, e.cy);
        // The hex output shows a style mismatch as bit masks.
        EXPECT_EQ(a.style, e.style) << std::hex << a.style << " vs " << e.style;
    }
}

TEST(DialogTemplates, InstallFolder)
{
    // Items are compared in template order, which is also the order in which the dialog creates
    // its controls and the tab order.
    expectTemplate(IDD_INSTALL_FOLDER, Template{FRAME, 38, 32, 209, 103, "", 8, "MS Shell Dlg", {
        {106, "static", "Setup will install Quarno into the following folder, which it will create "
                        "if necessary.", 8, 8, 201, 16, CHILD | SS_LEFT},
        {107, "static", "If you want to install Quarno in a different folder and/or drive, type "
                        "the name of the folder below:", 8, 32, 201, 16, CHILD | SS_LEFT},
        {-1, "static", "&Install to:", 8, 52, 36, 8, CHILD | SS_LEFT},
        {101, "edit", "", 8, 64, 137, 12,
         CHILD | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_OEMCONVERT},
        {108, "button", "&Browse...", 151, 63, 50, 14, CHILD | WS_TABSTOP | BS_PUSHBUTTON},
        {IDOK, "button", "OK", 46, 83, 50, 14, CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON},
        {IDCANCEL, "button", "Cancel", 114, 83, 50, 14, CHILD | WS_TABSTOP | BS_PUSHBUTTON},
    }});
}

TEST(DialogTemplates, Progress)
{
    // Created hidden: WS_VISIBLE must not be set.
    expectTemplate(IDD_PROGRESS, Template{FRAME, 10, 19, 188, 70, "", 8, "MS Shell Dlg", {
        {103, "static", "Installing", 0, 6, 188, 8, CHILD | SS_CENTER},
        {104, "static", "", 0, 18, 188, 8, CHILD | SS_CENTER},
        {100, "meter", "", 16, 30, 156, 12, CHILD | WS_BORDER},
        {IDCANCEL, "button", "&Cancel", 69, 48, 50, 16, CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON},
    }});
}

TEST(DialogTemplates, HelpViewer)
{
    // The second text embeds QN_HELP_VIEWER_URL from the build settings, so its expected value
    // follows the configured address.
    std::string second = std::string("Information about updating your help viewer can be found on "
                                     "our web site at ") +
                         QN_HELP_VIEWER_URL + ".  Click on the Web button to go there now.";
    expectTemplate(IDD_HELP_VIEWER, Template{FRAME, 0, 0, 307, 90, "Quarno", 8, "MS Shell Dlg", {
        {401, "static", "", 6, 27, 21, 20, CHILD | SS_ICON},
        {-1, "static", "Quarno was unable to locate a recent version of the Windows HTML help "
                       "viewer, which is required to display Quarno help.  In order to use "
                       "Quarno you will need to install or update the help viewer.",
         39, 9, 263, 29, CHILD | SS_LEFT},
        // three lines high: two clip the text with the default address
        {-1, "static", second, 39, 44, 263, 24, CHILD | SS_LEFT},
        {IDOK, "button", "OK", 107, 71, 50, 14, CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON},
        {402, "button", "&Web", 167, 71, 50, 14, CHILD | WS_TABSTOP | BS_PUSHBUTTON},
    }});
}

#pragma pack(push, 2)
// One group-icon directory entry as stored in the resource, 14 bytes long. Packing to 2 keeps the
// WORD id right after bytesInRes; with default packing the struct would be padded to 16 bytes, and
// every entry after the first would be misread.
struct GroupIconEntry {
    BYTE width, height, colourCount, reserved;
    WORD planes, bitCount;
    DWORD bytesInRes;
    WORD id;
};
#pragma pack(pop)

TEST(Icon, GroupHoldsThreeSizesInThreeDepths)
{
    HMODULE module = GetModuleHandleA(nullptr);
    // 14 is RT_GROUP_ICON. The directory starts with three WORDs: reserved, type and entry count.
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(IDI_QUARNO), MAKEINTRESOURCEA(14));
    ASSERT_NE(found, nullptr);
    const WORD* group = static_cast<const WORD*>(LockResource(LoadResource(module, found)));
    ASSERT_EQ(group[1], 1);  // icons
    ASSERT_EQ(group[2], 9);
    const GroupIconEntry* entries = reinterpret_cast<const GroupIconEntry*>(group + 3);
    std::vector<std::pair<int, int>> seen;
    // Nine entries: three sizes times three depths.
    for (int i = 0; i < 9; ++i) {
        seen.emplace_back(entries[i].width, entries[i].bitCount);
        EXPECT_EQ(entries[i].width, entries[i].height);
        // Each image is there and the system can make an icon of it.
        HRSRC image = FindResourceA(module, MAKEINTRESOURCEA(entries[i].id), MAKEINTRESOURCEA(3));
        ASSERT_NE(image, nullptr);
        // The directory's byte count must match the image resource, because it is also the length
        // passed to CreateIconFromResourceEx below.
        EXPECT_EQ(SizeofResource(module, image), entries[i].bytesInRes);
        // 0x00030000 is the format version that CreateIconFromResourceEx takes, and TRUE asks for
        // an icon rather than a cursor. The image is built at its own width and height.
        HICON icon = CreateIconFromResourceEx(
            static_cast<PBYTE>(LockResource(LoadResource(module, image))), entries[i].bytesInRes,
            TRUE, 0x00030000, entries[i].width, entries[i].height, 0);
        EXPECT_NE(icon, nullptr) << entries[i].width << " px, " << entries[i].bitCount << " bit";
        if (icon)
            DestroyIcon(icon);
    }
    // Each size and depth pair must occur exactly once. With nine entries this leaves no room for
    // duplicates or other sizes: two 32-px 8-bit images would give that pair a count of 2 and
    // leave another pair at 0.
    for (int size : {16, 32, 48})
        for (int depth : {4, 8, 32})
            EXPECT_EQ(std::count(seen.begin(), seen.end(), std::make_pair(size, depth)), 1)
                << size << " px, " << depth << " bit";
}

// The string loop checks blocks 63 to 67. Since 1062 / 16 + 1 is also 67, texts 1058 to 1062 fall
// in the last block checked.
TEST(Language, DialogsAndStringsAreEnglishUnitedStates)
{
    HMODULE module = GetModuleHandleA(nullptr);
    // Dialogs (type 5) and string blocks (type 6) are looked up with exactly this language id.
    WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    for (int dialog : {IDD_INSTALL_FOLDER, IDD_PROGRESS, IDD_HELP_VIEWER})
        EXPECT_NE(FindResourceExA(module, MAKEINTRESOURCEA(5), MAKEINTRESOURCEA(dialog), english),
                  nullptr) << "dialog " << dialog;
    // Strings live in blocks of 16: ids 1004..1057 lie in blocks 63..67 (id / 16 + 1).
    for (int block = 1004 / 16 + 1; block <= 1057 / 16 + 1; ++block)
        EXPECT_NE(FindResourceExA(module, MAKEINTRESOURCEA(6), MAKEINTRESOURCEA(block), english),
                  nullptr) << "string block " << block;
}

TEST(Manifest, AsksForCommonControlsSixForThisProcessor)
{
    HMODULE module = GetModuleHandleA(nullptr);
    // 24 is RT_MANIFEST, and 1 is the manifest id of a process executable.
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(found, nullptr);
    // The text is built from the resource's size rather than read up to a terminator, since the
    // resource need not contain one.
    std::string manifest(static_cast<const char*>(LockResource(LoadResource(module, found))),
                         SizeofResource(module, found));
    // This is a search for exact text, so the name and version attributes must be adjacent, in
    // this order, with one space between them.
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              std::string::npos);
#ifdef _WIN64
    // The architecture the manifest names must match the one the test was built for.
    const char* arch = "processorArchitecture=\"amd64\"";
#else
    const char* arch = "processorArchitecture=\"x86\"";
#endif
    EXPECT_NE(manifest.find(arch), std::string::npos);
}

}  // namespace

namespace {

// Returning FALSE leaves every message, WM_INITDIALOG included, to the default dialog handling.
// The dialog needs no logic of its own to be measured.
INT_PTR CALLBACK quietDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

// Every static text of the dialog fits its control in the dialog's own font, so that nothing is
// clipped (the help-viewer text carries the configured address, whose length varies).
void expectTextsFit(int dialogId)
{
    // The dialog is created modeless and without an owner. Because FRAME lacks WS_VISIBLE it is
    // never shown, and measuring does not need it on screen.
    HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(dialogId),
                                     nullptr, quietDialogProc, 0);
    ASSERT_NE(dialog, nullptr) << "dialog " << dialogId;
    for (HWND control = GetWindow(dialog, GW_CHILD); control;
         control = GetWindow(control, GW_HWNDNEXT)) {
        // Sixteen characters hold "Static". A longer class name is cut short and still cannot
        // match it.
        char className[16];
        char text[512];
        GetClassNameA(control, className, sizeof className);
        LONG_PTR style = GetWindowLongPtrA(control, GWL_STYLE);
        // Skips controls that are not statics, icon statics such as 401 of the help viewer, and
        // statics with empty text.
        if (lstrcmpiA(className, "Static") != 0 || (style & SS_TYPEMASK) == SS_ICON ||
            GetWindowTextA(control, text, sizeof text) == 0)
            continue;
        RECT room;
        // The client rectangle is in pixels, so it is compared with text measured in pixels in the
        // same font.
        GetClientRect(control, &room);
        RECT need = room;
        HDC dc = GetDC(control);
        // The control's own font, which the dialog assigned from its font block, is selected. The
        // DC's default font would measure something else.
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
        // With DT_CALCRECT nothing is drawn. The text wraps at the control's width, bottom becomes
        // the wrapped height, and right becomes the widest line, which goes past the width only
        // when a single word is longer than a line.
        DrawTextA(dc, text, -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
        // The previous font is put back before the DC is released.
        SelectObject(dc, old);
        ReleaseDC(control, dc);
        EXPECT_LE(need.bottom, room.bottom) << "dialog " << dialogId << ": \"" << text << "\"";
        EXPECT_LE(need.right, room.right) << "dialog " << dialogId << ": \"" << text << "\"";
    }
    // Each dialog is destroyed before the next one is created.
    DestroyWindow(dialog);
}

TEST(DialogTemplates, TextsFitTheirControls)
{
    expectTextsFit(IDD_INSTALL_FOLDER);
    expectTextsFit(IDD_HELP_VIEWER);
}

}  // namespace
