// The LSA records and calls of secur32.dll that a logon serialization needs: the counted
// strings, the Kerberos logon and password-change records, the untrusted connection and the
// package lookup; and the NTSTATUS codes of a logon.
#pragma once

#include "winsim/core/winerror.h"
#include "winsim/core/wintypes.h"

#define STATUS_SUCCESS (static_cast<NTSTATUS>(0x00000000))
#define STATUS_INVALID_HANDLE (static_cast<NTSTATUS>(0xC0000008))
#define STATUS_INVALID_PARAMETER (static_cast<NTSTATUS>(0xC000000D))
#define STATUS_NO_MEMORY (static_cast<NTSTATUS>(0xC0000017))
#define STATUS_ACCESS_DENIED (static_cast<NTSTATUS>(0xC0000022))
#define STATUS_WRONG_PASSWORD (static_cast<NTSTATUS>(0xC000006A))
#define STATUS_LOGON_FAILURE (static_cast<NTSTATUS>(0xC000006D))
#define STATUS_ACCOUNT_RESTRICTION (static_cast<NTSTATUS>(0xC000006E))
#define STATUS_PASSWORD_EXPIRED (static_cast<NTSTATUS>(0xC0000071))
#define STATUS_ACCOUNT_DISABLED (static_cast<NTSTATUS>(0xC0000072))
#define STATUS_NO_SUCH_PACKAGE (static_cast<NTSTATUS>(0xC00000FE))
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
};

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
ULONG WINAPI LsaNtStatusToWinError(NTSTATUS Status);

}  // extern "C"
