// Modules from files: LoadLibraryExW of a path loads the shared object there (dlopen, every
// symbol bound at once) and calls its entry point, as Windows calls a DLL's, with
// DLL_PROCESS_ATTACH and, when its last reference goes, DLL_PROCESS_DETACH. A module's handle
// is its image base (the load address of its ELF header). Its imports bind to the process
// that loads it, so a host must export the Windows calls (winsim linked whole, with
// -rdynamic); a module holds no copy of winsim. Resources come from its ".rsrc" section
// (winsim/loader/rsrc.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "winsim/core/wintypes.h"

namespace winsim::loader {

// Loads (or takes another reference to) the module file; null with the last error set:
// ERROR_MOD_NOT_FOUND (no such file, or it cannot be loaded), ERROR_BAD_EXE_FORMAT (no shared
// object), ERROR_PROC_NOT_FOUND (an import the process does not export),
// ERROR_DLL_INIT_FAILED (its entry point answered FALSE).
HMODULE Load(const std::filesystem::path& file);
bool IsLoaded(HMODULE module);
// An export of a loaded module by name; null with ERROR_PROC_NOT_FOUND.
FARPROC Proc(HMODULE module, const char* name);
// Drops one reference; the last one detaches and unloads.
BOOL Free(HMODULE module);
BOOL DisableThreadCalls(HMODULE module);

// The bytes of resource (type, id) of a loaded module; false with the last error set
// (ERROR_RESOURCE_DATA_NOT_FOUND: no resources at all or a damaged section,
// ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND, ERROR_INVALID_HANDLE).
bool FindResource(HMODULE module, WORD type, WORD id, std::span<const uint8_t>* data);

}  // namespace winsim::loader
