// The bitmap calls of user32 and gdi32 that a credential tile uses, as the SDK declares them.
// A loaded bitmap is a device-dependent bitmap of the stand-in's display, 32 bits per pixel.
#pragma once

#include "winsim/com/api.h"
#include "winsim/core/wintypes.h"
#include "winsim/loader/api.h"

using HGDIOBJ = void*;

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};
using PBITMAP = BITMAP*;

#define BI_RGB 0L

extern "C" {

// A bitmap resource of `hInstance` (a module loaded from a file) by its id; null with the last
// error set (ERROR_RESOURCE_* as the module's resources answer, ERROR_INVALID_DATA for a
// bitmap that does not hold together). Names that are texts are not served.
HBITMAP WINAPI LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName);
// BITMAP for a bitmap handle: the bytes written, or the size needed when pv is null; 0 for
// anything else.
int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv);
BOOL WINAPI DeleteObject(HGDIOBJ ho);

}  // extern "C"

namespace winsim::gdi {
// Bitmaps alive in this process (for tests that look for leaks).
size_t LiveBitmaps();
}  // namespace winsim::gdi
