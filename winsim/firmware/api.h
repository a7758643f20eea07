// The firmware-table call of kernel32.dll. Only the raw SMBIOS provider ('RSMB') is served.
#pragma once

#include "winsim/core/wintypes.h"

extern "C" {

UINT WINAPI GetSystemFirmwareTable(DWORD provider_signature, DWORD table_id, PVOID buffer,
                                   DWORD buffer_size);

}  // extern "C"
