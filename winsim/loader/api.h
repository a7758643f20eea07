// The module calls of kernel32 beyond the module table's (winsim/core/kernel.h): a module's
// entry point notifications, and the resource identifiers of winuser.h.
#pragma once

#include "winsim/core/wintypes.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#define RT_BITMAP MAKEINTRESOURCE(2)

#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_DLL_INIT_FAILED 1114L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

extern "C" {

// The stand-in never sends thread notifications; the call only checks the module.
BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

}  // extern "C"
