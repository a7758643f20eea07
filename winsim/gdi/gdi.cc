#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include "winsim/core/kernel.h"
#include "winsim/gdi/api.h"
#include "winsim/loader/loader.h"
#include "winsim/loader/rsrc.h"

namespace winsim::gdi {
namespace {

struct Bitmap {
  LONG width = 0;
  LONG height = 0;
  std::vector<uint32_t> pixels;  // top-down, 0x00RRGGBB
};

std::mutex& Lock() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::set<Bitmap*>& Bitmaps() {
  static auto* bitmaps = new std::set<Bitmap*>;
  return *bitmaps;
}

uint32_t Get32(std::span<const uint8_t> s, size_t at) {
  return static_cast<uint32_t>(s[at]) | (static_cast<uint32_t>(s[at + 1]) << 8) |
         (static_cast<uint32_t>(s[at + 2]) << 16) | (static_cast<uint32_t>(s[at + 3]) << 24);
}

// A packed device-independent bitmap (BITMAPINFOHEADER, colour table, rows), uncompressed.
std::unique_ptr<Bitmap> Decode(std::span<const uint8_t> dib) {
  constexpr size_t kHeader = 40;
  if (dib.size() < kHeader || Get32(dib, 0) != kHeader) return nullptr;
  int32_t width = static_cast<int32_t>(Get32(dib, 4));
  int32_t height = static_cast<int32_t>(Get32(dib, 8));
  uint16_t planes = dib[12] | (dib[13] << 8);
  uint16_t bits = dib[14] | (dib[15] << 8);
  uint32_t compression = Get32(dib, 16);
  uint32_t used = Get32(dib, 32);
  bool top_down = height < 0;
  int64_t rows = top_down ? -static_cast<int64_t>(height) : height;
  if (width <= 0 || rows <= 0 || width > 16384 || rows > 16384 || planes != 1 ||
      compression != BI_RGB) {
    return nullptr;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return nullptr;
  size_t colours = bits <= 8 ? (used != 0 ? used : (1u << bits)) : 0;
  if (colours > 256) return nullptr;
  size_t table = kHeader;
  size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  size_t pixels = table + colours * 4;
  if (dib.size() < pixels || (dib.size() - pixels) / stride < static_cast<size_t>(rows)) {
    return nullptr;
  }
  auto bmp = std::make_unique<Bitmap>();
  bmp->width = width;
  bmp->height = static_cast<LONG>(rows);
  bmp->pixels.resize(static_cast<size_t>(width) * rows);
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* row = dib.data() + pixels + stride * (top_down ? r : rows - 1 - r);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t bgr = 0;
      if (bits <= 8) {
        size_t bit = static_cast<size_t>(x) * bits;
        size_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index >= colours) return nullptr;
        bgr = Get32(dib, table + index * 4) & 0xFFFFFF;
      } else {
        const uint8_t* p = row + static_cast<size_t>(x) * (bits / 8);
        bgr = p[0] | (p[1] << 8) | (p[2] << 16);
      }
      bmp->pixels[static_cast<size_t>(r) * width + x] = bgr;
    }
  }
  return bmp;
}

}  // namespace

size_t LiveBitmaps() {
  std::lock_guard lock(Lock());
  return Bitmaps().size();
}

}  // namespace winsim::gdi

extern "C" {

HBITMAP WINAPI LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName) {
  if (!IS_INTRESOURCE(lpBitmapName)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(lpBitmapName));
  std::span<const uint8_t> dib;
  if (!winsim::loader::FindResource(hInstance, winsim::rsrc::kTypeBitmap, id, &dib)) {
    return nullptr;
  }
  auto bmp = winsim::gdi::Decode(dib);
  if (!bmp) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  std::lock_guard lock(winsim::gdi::Lock());
  auto* raw = bmp.release();
  winsim::gdi::Bitmaps().insert(raw);
  return reinterpret_cast<HBITMAP>(raw);
}

int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv) {
  std::lock_guard lock(winsim::gdi::Lock());
  auto* bmp = static_cast<winsim::gdi::Bitmap*>(h);
  if (winsim::gdi::Bitmaps().count(bmp) == 0) return 0;
  if (pv == nullptr) return sizeof(BITMAP);
  if (c < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP out{};
  out.bmWidth = bmp->width;
  out.bmHeight = bmp->height;
  out.bmWidthBytes = bmp->width * 4;
  out.bmPlanes = 1;
  out.bmBitsPixel = 32;
  std::memcpy(pv, &out, sizeof out);
  return sizeof(BITMAP);
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  std::lock_guard lock(winsim::gdi::Lock());
  auto* bmp = static_cast<winsim::gdi::Bitmap*>(ho);
  if (winsim::gdi::Bitmaps().erase(bmp) == 0) return FALSE;
  delete bmp;
  return TRUE;
}

}  // extern "C"
