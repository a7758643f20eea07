// The one place the system takes its Windows declarations from: the SDK on Windows, the
// stand-in's own headers here. Nothing else in the system includes a winsim header.
#pragma once

#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include "winsim/certstore/api.h"
#include "winsim/console/api.h"
#include "winsim/core/kernel.h"
#include "winsim/core/winerror.h"
#include "winsim/core/wintypes.h"
#include "winsim/dpapi/api.h"
#include "winsim/eventlog/api.h"
#include "winsim/firmware/api.h"
#include "winsim/mdm/api.h"
#include "winsim/netapi/api.h"
#include "winsim/pipes/api.h"
#include "winsim/process/api.h"
#include "winsim/registry/api.h"
#include "winsim/scm/api.h"
#include "winsim/security/api.h"
#endif

// Wide text in system code: WCHAR is wchar_t on Windows and char16_t here, so a wide literal is
// written WSTR("...") (L"..." there, u"..." here) and a wide string is a WString; never
// char16_t, u"..." or std::u16string outside winsim/.
using WString = std::basic_string<WCHAR>;
using WStringView = std::basic_string_view<WCHAR>;
#ifdef _WIN32
#define WSTR_LITERAL_(s) L##s
#else
#define WSTR_LITERAL_(s) u##s
#endif
#define WSTR(s) WSTR_LITERAL_(s)
