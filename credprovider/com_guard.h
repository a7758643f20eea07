// What every COM method of the provider shares: no exception leaves it, and the TRUE/FALSE
// texts of its log lines.
#pragma once

#include <new>

#include "platform/win32.h"

namespace credprovider {

// Runs `body`, turning an exception into an HRESULT: E_OUTOFMEMORY for a failed allocation,
// else E_FAIL.
template <typename F>
HRESULT Guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

inline const WCHAR* Flag(bool value) { return value ? WSTR("TRUE") : WSTR("FALSE"); }

}  // namespace credprovider
