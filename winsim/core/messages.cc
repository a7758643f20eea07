// FormatMessageW over the stand-in's system message table: the texts Windows gives for the
// codes the system meets, each ending in CR LF as Windows words them.
#include <cstring>
#include <map>
#include <string>

#include "core/utf.h"
#include "winsim/core/kernel.h"

namespace {

const std::map<DWORD, const char*>& SystemMessages() {
  static const auto* table = new std::map<DWORD, const char*>{
      {0, "The operation completed successfully."},
      {1, "Incorrect function."},
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {4, "The system cannot open the file."},
      {5, "Access is denied."},
      {6, "The handle is invalid."},
      {8, "Not enough memory resources are available to process this command."},
      {13, "The data is invalid."},
      {14, "Not enough memory resources are available to complete this operation."},
      {18, "There are no more files."},
      {31, "A device attached to the system is not functioning."},
      {32, "The process cannot access the file because it is being used by another process."},
      {38, "Reached the end of the file."},
      {50, "The request is not supported."},
      {80, "The file exists."},
      {87, "The parameter is incorrect."},
      {109, "The pipe has been ended."},
      {120, "This function is not supported on this system."},
      {121, "The semaphore timeout period has expired."},
      {122, "The data area passed to a system call is too small."},
      {123, "The filename, directory name, or volume label syntax is incorrect."},
      {126, "The specified module could not be found."},
      {127, "The specified procedure could not be found."},
      {161, "The specified path is invalid."},
      {183, "Cannot create a file when that file already exists."},
      {203, "The system could not find the environment option that was entered."},
      {231, "All pipe instances are busy."},
      {232, "The pipe is being closed."},
      {233, "No process is on the other end of the pipe."},
      {234, "More data is available."},
      {258, "The wait operation timed out."},
      {259, "No more data is available."},
      {317,
       "The system cannot find message text for message number 0x%1 in the message file for "
       "%2."},
      {535, "There is a process on other end of the pipe."},
      {536, "Waiting for a process to open the other end of the pipe."},
      {995,
       "The I/O operation has been aborted because of either a thread exit or an application "
       "request."},
      {996, "Overlapped I/O event is not in a signaled state."},
      {997, "Overlapped I/O operation is in progress."},
      {998, "Invalid access to memory location."},
      {1004, "Invalid flags."},
      {1008, "An attempt was made to reference a token that does not exist."},
      {1009, "The configuration registry database is corrupt."},
      {1010, "The configuration registry key is invalid."},
      {1011, "The configuration registry key could not be opened."},
      {1012, "The configuration registry key could not be read."},
      {1013, "The configuration registry key could not be written."},
      {1015, "The registry is corrupted. The structure of one of the files containing registry "
              "data is corrupted, or the system's memory image of the file is corrupted, or the "
              "file could not be recovered because the alternate copy or log was absent or "
              "corrupted."},
      {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
      {1052, "The requested control is not valid for this service."},
      {1053, "The service did not respond to the start or control request in a timely fashion."},
      {1056, "An instance of the service is already running."},
      {1057, "The account name is invalid or does not exist, or the password is invalid for the "
             "account name specified."},
      {1058,
       "The service cannot be started, either because it is disabled or because it has no "
       "enabled devices associated with it."},
      {1060, "The specified service does not exist as an installed service."},
      {1061, "The service cannot accept control messages at this time."},
      {1062, "The service has not been started."},
      {1063, "The service process could not connect to the service controller."},
      {1066, "The service has returned a service-specific error code."},
      {1067, "The process terminated unexpectedly."},
      {1069, "The service did not start due to a logon failure."},
      {1072, "The specified service has been marked for deletion."},
      {1073, "The specified service already exists."},
      {1077, "No attempts to start the service have been made since the last boot."},
      {1078, "The name is already in use as either a service name or a service display name."},
      {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
      {1168, "Element not found."},
      {1300, "Not all privileges or groups referenced are assigned to the caller."},
      {1305, "The revision level is unknown."},
      {1309,
       "An attempt has been made to operate on an impersonation token by a thread that is not "
       "currently impersonating a client."},
      {1312, "A specified logon session does not exist. It may already have been terminated."},
      {1313, "A specified privilege does not exist."},
      {1314, "A required privilege is not held by the client."},
      {1315, "The name provided is not a properly formed account name."},
      {1316, "The specified account already exists."},
      {1317, "The specified account does not exist."},
      {1323, "Unable to update the password. The value provided as the current password is "
              "incorrect."},
      {1326, "The user name or password is incorrect."},
      {1332, "No mapping between account names and security IDs was done."},
      {1337, "The security ID structure is invalid."},
      {1338, "The security descriptor structure is invalid."},
      {1346,
       "Either a required impersonation level was not provided, or the provided impersonation "
       "level is invalid."},
      {1347, "Cannot open an anonymous level security token."},
      {1349, "The type of the token is inappropriate for its attempted use."},
      {1355, "The specified domain either does not exist or could not be contacted."},
      {1368, "Unable to impersonate using a named pipe until data has been read from that pipe."},
      {1376, "The specified local group does not exist."},
      {1377, "The specified account name is not a member of the group."},
      {1378, "The specified account name is already a member of the group."},
      {1379, "The specified local group already exists."},
      {1387,
       "A member could not be added to or removed from the local group because the member does "
       "not exist."},
      {1388,
       "A new member could not be added to a local group because the member has the wrong "
       "account type."},
      {1460, "This operation returned because the timeout period expired."},
      {1629, "The data supplied is of the wrong type."},
      {1722, "The RPC server is unavailable."},
      {124, "The system call level is not correct."},
      {193, "%1 is not a valid Win32 application."},
      {267, "The directory name is invalid."},
      {12, "The access code is invalid."},
      {20, "The system cannot find the device specified."},
      {53, "The network path was not found."},
      {2202, "The specified username is invalid."},
      {2220, "The group name could not be found."},
      {2221, "The user name could not be found."},
      {2223, "The group already exists."},
      {2224, "The account already exists."},
  };
  return *table;
}

}  // namespace

extern "C" DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id,
                                       DWORD /*language_id*/, LPWSTR buffer, DWORD size,
                                       void* /*arguments*/) {
  std::string text;
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    text = core::Utf16ZToUtf8(static_cast<const WCHAR*>(source));
  } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
    auto it = SystemMessages().find(message_id);
    if (it == SystemMessages().end()) {
      SetLastError(ERROR_MR_MID_NOT_FOUND);
      return 0;
    }
    text = std::string(it->second) + "\r\n";
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string wide = core::Utf8ToUtf16(text);
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    if (buffer == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    auto* out = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, (wide.size() + 1) * sizeof(WCHAR)));
    if (out == nullptr) return 0;
    std::memcpy(out, wide.data(), wide.size() * sizeof(WCHAR));
    out[wide.size()] = 0;
    *reinterpret_cast<LPWSTR*>(buffer) = out;
    return static_cast<DWORD>(wide.size());
  }
  if (buffer == nullptr || size < wide.size() + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, wide.data(), wide.size() * sizeof(WCHAR));
  buffer[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}
