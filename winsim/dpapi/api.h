// Data protection: CryptProtectData and CryptUnprotectData of crypt32.dll, and the protection
// descriptor calls of ncrypt.dll. A blob opens only for the account that made it, on this
// machine.
#pragma once

#include "winsim/core/winerror.h"
#include "winsim/core/wintypes.h"

using SECURITY_STATUS = LONG;

struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using CRYPT_INTEGER_BLOB = DATA_BLOB;
using PDATA_BLOB = DATA_BLOB*;

struct CRYPTPROTECT_PROMPTSTRUCT {
  DWORD cbSize;
  DWORD dwPromptFlags;
  void* hwndApp;
  LPCWSTR szPrompt;
};
using PCRYPTPROTECT_PROMPTSTRUCT = CRYPTPROTECT_PROMPTSTRUCT*;

#define CRYPTPROTECT_UI_FORBIDDEN 0x1
#define CRYPTPROTECT_LOCAL_MACHINE 0x4
#define CRYPTPROTECT_AUDIT 0x10

struct NCRYPT_DESCRIPTOR_HANDLE__;
using NCRYPT_DESCRIPTOR_HANDLE = NCRYPT_DESCRIPTOR_HANDLE__*;

struct NCRYPT_ALLOC_PARA {
  DWORD cbSize;
  void* (*pfnAlloc)(SIZE_T);
  void (*pfnFree)(void*);
};

#define NCRYPT_SILENT_FLAG 0x00000040

#ifndef NTE_BAD_DATA
#define NTE_BAD_DATA (static_cast<SECURITY_STATUS>(0x80090005))
#endif
#ifndef NTE_BAD_KEY_STATE
#define NTE_BAD_KEY_STATE (static_cast<SECURITY_STATUS>(0x8009000B))
#endif
#ifndef NTE_NO_MEMORY
#define NTE_NO_MEMORY (static_cast<SECURITY_STATUS>(0x8009000E))
#endif
#ifndef NTE_INVALID_HANDLE
#define NTE_INVALID_HANDLE (static_cast<SECURITY_STATUS>(0x80090026))
#endif
#ifndef NTE_INVALID_PARAMETER
#define NTE_INVALID_PARAMETER (static_cast<SECURITY_STATUS>(0x80090027))
#endif
#ifndef NTE_NOT_SUPPORTED
#define NTE_NOT_SUPPORTED (static_cast<SECURITY_STATUS>(0x80090029))
#endif

extern "C" {

// The output buffer comes from LocalAlloc; the caller frees it with LocalFree.
BOOL WINAPI CryptProtectData(DATA_BLOB* data_in, LPCWSTR description, DATA_BLOB* entropy,
                             PVOID reserved, CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags,
                             DATA_BLOB* data_out);
BOOL WINAPI CryptUnprotectData(DATA_BLOB* data_in, LPWSTR* description, DATA_BLOB* entropy,
                               PVOID reserved, CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags,
                               DATA_BLOB* data_out);

// Only the rule "LOCAL=user" is served.
SECURITY_STATUS WINAPI NCryptCreateProtectionDescriptor(LPCWSTR descriptor, DWORD flags,
                                                        NCRYPT_DESCRIPTOR_HANDLE* handle);
SECURITY_STATUS WINAPI NCryptCloseProtectionDescriptor(NCRYPT_DESCRIPTOR_HANDLE handle);
// Without `memory` the output comes from LocalAlloc.
SECURITY_STATUS WINAPI NCryptProtectSecret(NCRYPT_DESCRIPTOR_HANDLE descriptor, DWORD flags,
                                           const BYTE* data, ULONG data_bytes,
                                           const NCRYPT_ALLOC_PARA* memory, void* window,
                                           BYTE** protected_blob, ULONG* protected_bytes);
SECURITY_STATUS WINAPI NCryptUnprotectSecret(NCRYPT_DESCRIPTOR_HANDLE* descriptor, DWORD flags,
                                             const BYTE* protected_blob, ULONG protected_bytes,
                                             const NCRYPT_ALLOC_PARA* memory, void* window,
                                             BYTE** data, ULONG* data_bytes);

}  // extern "C"

// Credential protection (wincred.h): a text sealed for the account itself, or, not as self,
// for the system, written as "@@D" and the sealed bytes in base64.
enum CRED_PROTECTION_TYPE {
  CredUnprotected,
  CredUserProtection,
  CredTrustedProtection,
  CredForSystemProtection,
};
using PCRED_PROTECTION_TYPE = CRED_PROTECTION_TYPE*;

extern "C" {
BOOL WINAPI CredProtectW(BOOL fAsSelf, LPWSTR pszCredentials, DWORD cchCredentials,
                         LPWSTR pszProtectedCredentials, DWORD* pcchMaxChars,
                         CRED_PROTECTION_TYPE* ProtectionType);
BOOL WINAPI CredIsProtectedW(LPWSTR pszProtectedCredentials,
                             CRED_PROTECTION_TYPE* pProtectionType);
BOOL WINAPI CredUnprotectW(BOOL fAsSelf, LPWSTR pszProtectedCredentials,
                           DWORD cchProtectedCredentials, LPWSTR pszCredentials,
                           DWORD* pcchMaxChars);
}  // extern "C"
