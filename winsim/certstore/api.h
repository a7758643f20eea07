// Certificate stores of crypt32.dll: the system stores opened by name, certificate contexts
// made, enumerated, added, deleted and freed, and the certificate hash. The machine's stores live
// in the registry as Windows keeps them:
// HKLM\SOFTWARE\Microsoft\SystemCertificates\<STORE>\Certificates\<SHA-1> "Blob".
#pragma once

#include "winsim/core/winerror.h"
#include "winsim/core/wintypes.h"

using HCERTSTORE = void*;
using HCRYPTPROV_LEGACY = ULONG_PTR;
using ALG_ID = unsigned int;

struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  void* pCertInfo;  // the decoded form is not offered here
  HCERTSTORE hCertStore;
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

#define CERT_STORE_PROV_SYSTEM_W (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(10)))
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W

#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000
#define CERT_SYSTEM_STORE_LOCAL_MACHINE 0x00020000
#define CERT_SYSTEM_STORE_LOCATION_MASK 0x00FF0000

#define CERT_STORE_NO_CRYPT_RELEASE_FLAG 0x00000001
#define CERT_STORE_READONLY_FLAG 0x00008000
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000
#define CERT_STORE_CREATE_NEW_FLAG 0x00002000

#define CERT_STORE_ADD_NEW 1
#define CERT_STORE_ADD_USE_EXISTING 2
#define CERT_STORE_ADD_REPLACE_EXISTING 3
#define CERT_STORE_ADD_ALWAYS 4
#define CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES 5

#define CERT_STORE_CTRL_RESYNC 1
#define CERT_STORE_CTRL_NOTIFY_CHANGE 2
#define CERT_STORE_CTRL_COMMIT 3
#define CERT_STORE_CTRL_AUTO_RESYNC 4
#define CERT_STORE_CTRL_CANCEL_NOTIFY 5

#define CALG_SHA1 0x00008004

#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002

#ifndef CRYPT_E_EXISTS
#define CRYPT_E_EXISTS static_cast<DWORD>(0x80092005)
#endif
#ifndef CRYPT_E_NOT_FOUND
#define CRYPT_E_NOT_FOUND static_cast<DWORD>(0x80092004)
#endif
#ifndef CRYPT_E_ASN1_BADTAG
#define CRYPT_E_ASN1_BADTAG static_cast<DWORD>(0x8009310B)
#endif
#ifndef NTE_BAD_ALGID
#define NTE_BAD_ALGID static_cast<DWORD>(0x80090008)
#endif
#ifndef CRYPT_E_PENDING_CLOSE
#define CRYPT_E_PENDING_CLOSE static_cast<DWORD>(0x8009200F)
#endif

HCERTSTORE WINAPI CertOpenStore(LPCSTR store_provider, DWORD encoding_type,
                                HCRYPTPROV_LEGACY crypt_prov, DWORD flags, const void* para);
HCERTSTORE WINAPI CertOpenSystemStoreW(HCRYPTPROV_LEGACY prov, LPCWSTR subsystem_protocol);
BOOL WINAPI CertCloseStore(HCERTSTORE store, DWORD flags);
PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT prev);
BOOL WINAPI CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding_type,
                                             const BYTE* encoded, DWORD encoded_size,
                                             DWORD add_disposition, PCCERT_CONTEXT* added);
BOOL WINAPI CertControlStore(HCERTSTORE store, DWORD flags, DWORD ctrl_type, const void* ctrl_para);
// A context of its own, in no system store.
PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD encoding_type, const BYTE* encoded,
                                                   DWORD encoded_size);
BOOL WINAPI CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context,
                                             DWORD add_disposition, PCCERT_CONTEXT* store_context);
// Frees `context` whatever the outcome.
BOOL WINAPI CertDeleteCertificateFromStore(PCCERT_CONTEXT context);
PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT context);
BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT context);
BOOL WINAPI CryptHashCertificate(HCRYPTPROV_LEGACY prov, ALG_ID alg_id, DWORD flags,
                                 const BYTE* encoded, DWORD encoded_size, BYTE* computed_hash,
                                 DWORD* computed_hash_size);
