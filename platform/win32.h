// The one place the system takes its Windows declarations from: the SDK on Windows, the
// stand-in's own headers here. Nothing else in the system includes a winsim header.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "core/wide.h"

#ifdef _WIN32
// ntstatus.h holds every status code; winnt.h defines some of them too unless told not to.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <aclapi.h>
#include <dpapi.h>
#include <lm.h>
#include <ncrypt.h>
#include <ntsecapi.h>
#include <ntstatus.h>
#include <sddl.h>
#include <shlwapi.h>
#include <userenv.h>
#include <wincred.h>
#include <wincrypt.h>
#include <winsvc.h>
#include <wtsapi32.h>
// wincrypt.h names some of its structure types by macros that OpenSSL's type names collide
// with; OpenSSL drops them only when it comes after windows.h. The system means OpenSSL's.
#undef X509_NAME
#undef X509_EXTENSIONS
#undef PKCS7_ISSUER_AND_SERIAL
#undef PKCS7_SIGNER_INFO
#undef OCSP_REQUEST
#undef OCSP_RESPONSE
#if __has_include(<ncryptprotect.h>)
#include <ncryptprotect.h>
#else
// MinGW-w64 has no protection descriptor header. The system binds those calls by name and
// needs only the descriptor's handle type, opaque as the SDK declares it.
typedef struct NCRYPT_DESCRIPTOR_HANDLE__* NCRYPT_DESCRIPTOR_HANDLE;
#endif
// The safe string calls, without strsafe.h renaming the C library's unsafe ones.
#define STRSAFE_NO_DEPRECATE
#include <strsafe.h>
#if __has_include(<credentialprovider.h>)
#include <credentialprovider.h>
#else
// MinGW-w64 ships no credential provider header; the stand-in's declarations of those
// interfaces are written as the SDK's, against the COM basics of windows.h.
#include "winsim/com/credentialprovider.h"
#endif
#else
#include "winsim/certstore/api.h"
#include "winsim/com/api.h"
#include "winsim/com/credentialprovider.h"
#include "winsim/console/api.h"
#include "winsim/core/kernel.h"
#include "winsim/core/winerror.h"
#include "winsim/core/wintypes.h"
#include "winsim/dpapi/api.h"
#include "winsim/eventlog/api.h"
#include "winsim/firmware/api.h"
#include "winsim/gdi/api.h"
#include "winsim/loader/api.h"
#include "winsim/lsa/api.h"
#include "winsim/mdm/api.h"
#include "winsim/netapi/api.h"
#include "winsim/pipes/api.h"
#include "winsim/pipes/objects_api.h"
#include "winsim/process/api.h"
#include "winsim/process/spawn/api.h"
#include "winsim/registry/api.h"
#include "winsim/scm/api.h"
#include "winsim/security/api.h"
#include "winsim/wts/api.h"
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
// core converts to and from this type under a name of its own (core/wide.h).
static_assert(std::is_same_v<WCHAR, core::WideChar>, "WCHAR is core::WideChar");
