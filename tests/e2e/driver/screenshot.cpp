// End-to-end driver: a screenshot of the virtual screen, taken with GDI and saved as a 24-bit .bmp.
#include "e2e.h"

#include <cstdint>

namespace e2e {

// Writes all of a buffer to an open file. Returns true when every byte went out.
static bool writeAll(HANDLE file, const void* data, DWORD size) {
  DWORD written = 0;
  // WriteFile may succeed yet write fewer bytes, so the count is checked too and a short write
  // counts as failure.
  return WriteFile(file, data, size, &written, nullptr) && written == size;
}

// Writes the file header, the info header and the rows (bottom-up, as the DIB holds them).
static bool writeBitmapFile(const std::string& path, const BITMAPINFOHEADER& info, const void* bits,
                            DWORD bitsSize, std::string* error) {
  BITMAPFILEHEADER head{};
  head.bfType = 0x4D42; // "BM"
  // A 24-bit BI_RGB image has no colour table, so the pixels start right after the two headers (14
  // + 40 bytes).
  head.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  head.bfSize = head.bfOffBits + bitsSize;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot create the file (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  bool ok = writeAll(file, &head, sizeof head) && writeAll(file, &info, sizeof info) &&
            writeAll(file, bits, bitsSize);
  CloseHandle(file);
  if (!ok) {
    *error = "cannot write the file";
    // A partly written file is removed, so no broken .bmp is left at the path.
    DeleteFileA(path.c_str());
  }
  return ok;
}

bool saveScreenshot(const std::string& path, std::string* error) {
  int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
  int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
  int cx = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  int cy = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  // When the virtual-screen metrics give no size, the primary screen at origin 0,0 is taken
  // instead.
  if (cx <= 0 || cy <= 0) {
    x = y = 0;
    cx = GetSystemMetrics(SM_CXSCREEN);
    cy = GetSystemMetrics(SM_CYSCREEN);
  }
  if (cx <= 0 || cy <= 0 || cx > 32768 || cy > 32768) {
    *error = "no screen size";
    return false;
  }
  // Rows of 24-bit pixels are padded to four bytes.
  uint64_t stride = (static_cast<uint64_t>(cx) * 3 + 3) & ~static_cast<uint64_t>(3);
  // For example, cx = 1366 gives 4098 bytes per row, rounded up to 4100; with cy = 768 that is
  // 3,148,800 bytes.
  uint64_t size = stride * static_cast<uint64_t>(cy);
  // The size has to fit the DWORD fields and the single write below, and the casts to DWORD rely
  // on it.
  if (size > 0x7FFFFFFF) {
    *error = "screen too large";
    return false;
  }

  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = cx;
  bi.bmiHeader.biHeight = cy; // positive: bottom-up rows, as .bmp files store them
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  bi.bmiHeader.biSizeImage = static_cast<DWORD>(size);

  HDC screen = GetDC(nullptr);
  if (!screen) {
    *error = "GetDC of the screen failed";
    return false;
  }
  bool ok = false;
  void* bits = nullptr;
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP dib = mem ? CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  if (!dib || !bits) {
    *error = "cannot make a bitmap of the screen's size";
  } else {
    HGDIOBJ old = SelectObject(mem, dib);
    // x and y may be negative when monitors lie left of or above the primary one; the virtual
    // screen's corner lands at 0,0 of the bitmap.
    if (BitBlt(mem, 0, 0, cx, cy, screen, x, y, SRCCOPY)) {
      // GDI may batch the copy; flushing makes sure it has finished before the bits are read.
      GdiFlush();
      ok = writeBitmapFile(path, bi.bmiHeader, bits, static_cast<DWORD>(size), error);
    } else {
      *error = "BitBlt from the screen failed (error " + std::to_string(GetLastError()) + ")";
    }
    // The DIB is put back out of the memory DC before DeleteObject, since a bitmap still selected
    // into a DC is not deleted.
    SelectObject(mem, old);
  }
  if (dib) DeleteObject(dib);
  if (mem) DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}

// Copies an area of a DC into 32-bit pixels; the result is empty when any GDI step fails.
std::vector<DWORD> pixelsOf(HDC source, const RECT& area) {
  int width = area.right - area.left, height = area.bottom - area.top;
  std::vector<DWORD> pixels;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // With top-down rows and no padding at 32 bits, the pixel at column c of row r is pixels[r *
  // width + c].
  info.bmiHeader.biHeight = -height; // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC memory = CreateCompatibleDC(source);
  HBITMAP dib = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (memory && dib && bits) {
    HGDIOBJ old = SelectObject(memory, dib);
    if (BitBlt(memory, 0, 0, width, height, source, area.left, area.top, SRCCOPY)) {
      GdiFlush();
      const DWORD* p = static_cast<const DWORD*>(bits);
      pixels.assign(p, p + static_cast<size_t>(width) * height);
    }
    SelectObject(memory, old);
  }
  if (dib) DeleteObject(dib);
  if (memory) DeleteDC(memory);
  return pixels;
}

} // namespace e2e
