// The LSA records and calls of secur32.dll: the counted strings, the Kerberos logon, S4U and
// password-change records, the untrusted connection, the package lookup, the logon itself and
// the package call; and the NTSTATUS codes of a logon.
//
// The stand-in's LSA serves the local system account: its logons check passwords against the
// account database, whose hashes only root may read. Negotiate takes interactive and unlock
// records, Kerberos S4U records of the joined domain's accounts. Each logon is audited in the
// "Security" event log (4624 / 4625, with the logon type), as Windows audits it.
#pragma once

#include "winsim/core/winerror.h"
#include "winsim/core/wintypes.h"
#include "winsim/security/api.h"

#define STATUS_SUCCESS (static_cast<NTSTATUS>(0x00000000))
#define STATUS_INVALID_HANDLE (static_cast<NTSTATUS>(0xC0000008))
#define STATUS_INVALID_PARAMETER (static_cast<NTSTATUS>(0xC000000D))
#define STATUS_NO_MEMORY (static_cast<NTSTATUS>(0xC0000017))
#define STATUS_ACCESS_DENIED (static_cast<NTSTATUS>(0xC0000022))
#define STATUS_NO_LOGON_SERVERS (static_cast<NTSTATUS>(0xC000005E))
#define STATUS_NO_SUCH_USER (static_cast<NTSTATUS>(0xC0000064))
#define STATUS_WRONG_PASSWORD (static_cast<NTSTATUS>(0xC000006A))
#define STATUS_LOGON_FAILURE (static_cast<NTSTATUS>(0xC000006D))
#define STATUS_ACCOUNT_RESTRICTION (static_cast<NTSTATUS>(0xC000006E))
#define STATUS_PASSWORD_EXPIRED (static_cast<NTSTATUS>(0xC0000071))
#define STATUS_ACCOUNT_DISABLED (static_cast<NTSTATUS>(0xC0000072))
#define STATUS_NO_SUCH_PACKAGE (static_cast<NTSTATUS>(0xC00000FE))
#define STATUS_LOGON_TYPE_NOT_GRANTED (static_cast<NTSTATUS>(0xC000015B))
#define STATUS_PASSWORD_MUST_CHANGE (static_cast<NTSTATUS>(0xC0000224))
#define STATUS_PASSWORD_CHANGE_REQUIRED (static_cast<NTSTATUS>(0xC000030C))
#define NT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)

#define NEGOSSP_NAME_A "Negotiate"

struct UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using LSA_UNICODE_STRING = UNICODE_STRING;
using PLSA_UNICODE_STRING = UNICODE_STRING*;

struct STRING {
  USHORT Length;
  USHORT MaximumLength;
  CHAR* Buffer;
};
using LSA_STRING = STRING;
using PLSA_STRING = STRING*;

enum KERB_LOGON_SUBMIT_TYPE {
  KerbInteractiveLogon = 2,
  KerbSmartCardLogon = 6,
  KerbWorkstationUnlockLogon = 7,
  KerbSmartCardUnlockLogon = 8,
  KerbS4ULogon = 12,
};

enum SECURITY_LOGON_TYPE {
  UndefinedLogonType = 0,
  Interactive = 2,
  Network,
  Batch,
  Service,
  Proxy,
  Unlock,
  NetworkCleartext,
  NewCredentials,
  RemoteInteractive,
  CachedInteractive,
  CachedRemoteInteractive,
  CachedUnlock,
};
using PSECURITY_LOGON_TYPE = SECURITY_LOGON_TYPE*;

enum KERB_PROTOCOL_MESSAGE_TYPE {
  KerbChangePasswordMessage = 7,
};

struct KERB_INTERACTIVE_LOGON {
  KERB_LOGON_SUBMIT_TYPE MessageType;
  UNICODE_STRING LogonDomainName;
  UNICODE_STRING UserName;
  UNICODE_STRING Password;
};
using PKERB_INTERACTIVE_LOGON = KERB_INTERACTIVE_LOGON*;

struct KERB_INTERACTIVE_UNLOCK_LOGON {
  KERB_INTERACTIVE_LOGON Logon;
  LUID LogonId;
};
using PKERB_INTERACTIVE_UNLOCK_LOGON = KERB_INTERACTIVE_UNLOCK_LOGON*;

struct KERB_S4U_LOGON {
  KERB_LOGON_SUBMIT_TYPE MessageType;
  ULONG Flags;
  UNICODE_STRING ClientUpn;
  UNICODE_STRING ClientRealm;
};
using PKERB_S4U_LOGON = KERB_S4U_LOGON*;

#define TOKEN_SOURCE_LENGTH 8
struct TOKEN_SOURCE {
  CHAR SourceName[TOKEN_SOURCE_LENGTH];
  LUID SourceIdentifier;
};
using PTOKEN_SOURCE = TOKEN_SOURCE*;

struct QUOTA_LIMITS {
  SIZE_T PagedPoolLimit;
  SIZE_T NonPagedPoolLimit;
  SIZE_T MinimumWorkingSetSize;
  SIZE_T MaximumWorkingSetSize;
  SIZE_T PagefileLimit;
  LARGE_INTEGER TimeLimit;
};
using PQUOTA_LIMITS = QUOTA_LIMITS*;
using PNTSTATUS = NTSTATUS*;

struct KERB_CHANGEPASSWORD_REQUEST {
  KERB_PROTOCOL_MESSAGE_TYPE MessageType;
  UNICODE_STRING DomainName;
  UNICODE_STRING AccountName;
  UNICODE_STRING OldPassword;
  UNICODE_STRING NewPassword;
  BOOLEAN Impersonating;
};
using PKERB_CHANGEPASSWORD_REQUEST = KERB_CHANGEPASSWORD_REQUEST*;

extern "C" {

NTSTATUS WINAPI LsaConnectUntrusted(PHANDLE LsaHandle);
// The stand-in's packages have fixed ids: "MICROSOFT_AUTHENTICATION_PACKAGE_V1_0" 1,
// "Kerberos" 2, "Negotiate" 3; any other name is STATUS_NO_SUCH_PACKAGE.
NTSTATUS WINAPI LsaLookupAuthenticationPackage(HANDLE LsaHandle, PLSA_STRING PackageName,
                                               PULONG AuthenticationPackage);
NTSTATUS WINAPI LsaDeregisterLogonProcess(HANDLE LsaHandle);
// A logon: the account's token (its user, its directory groups, Everyone, Authenticated Users,
// the logon type's group and each local group that lists it or one of them) and a profile
// buffer that LsaFreeReturnBuffer frees. Failures: STATUS_LOGON_FAILURE (substatus
// STATUS_WRONG_PASSWORD or STATUS_NO_SUCH_USER), STATUS_PASSWORD_MUST_CHANGE,
// STATUS_ACCOUNT_RESTRICTION (substatus STATUS_PASSWORD_EXPIRED or STATUS_ACCOUNT_DISABLED),
// STATUS_LOGON_TYPE_NOT_GRANTED (a remote logon without Administrators or Remote Desktop
// Users), STATUS_NO_LOGON_SERVERS (an S4U logon outside the domain), STATUS_INVALID_PARAMETER
// (a record that does not hold together), STATUS_ACCESS_DENIED (a caller other than the
// system).
NTSTATUS WINAPI LsaLogonUser(HANDLE LsaHandle, PLSA_STRING OriginName,
                             SECURITY_LOGON_TYPE LogonType, ULONG AuthenticationPackage,
                             PVOID AuthenticationInformation,
                             ULONG AuthenticationInformationLength, PTOKEN_GROUPS LocalGroups,
                             PTOKEN_SOURCE SourceContext, PVOID* ProfileBuffer,
                             PULONG ProfileBufferLength, PLUID LogonId, PHANDLE Token,
                             PQUOTA_LIMITS Quotas, PNTSTATUS SubStatus);
// KERB_CHANGEPASSWORD_REQUEST to Negotiate or Kerberos: the package's answer is the protocol
// status (STATUS_WRONG_PASSWORD for a wrong old password); no return buffer.
NTSTATUS WINAPI LsaCallAuthenticationPackage(HANDLE LsaHandle, ULONG AuthenticationPackage,
                                             PVOID ProtocolSubmitBuffer, ULONG SubmitBufferLength,
                                             PVOID* ProtocolReturnBuffer,
                                             PULONG ReturnBufferLength, PNTSTATUS ProtocolStatus);
NTSTATUS WINAPI LsaFreeReturnBuffer(PVOID Buffer);
BOOL WINAPI AllocateLocallyUniqueId(PLUID Luid);
ULONG WINAPI LsaNtStatusToWinError(NTSTATUS Status);

}  // extern "C"
