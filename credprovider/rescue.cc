// The rescue logon: while the service cannot be reached, the tile asks the Local Security
// Authority who the typed account is (an interactive logon with the typed password, else a
// Kerberos S4U logon, which needs none) and lets only an administrator of this computer go on
// to the ordinary logon, where Windows checks the password itself.
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "credprovider/credential.h"
#include "credprovider/debug_log.h"

namespace credprovider {
namespace {

constexpr const char* kLogMethod = "GetLsaLogonToken";
// Windows' longest SID, the size of a block for a well-known one.
constexpr DWORD kSidBytes = 68;
constexpr USHORT kRdpProtocol = 2;

// The LSA's view of who logs on here; neither string is ever written through.
struct LogonConstants {
  char origin[32] = "MarvalenCloudCredentialProvider";
  char negotiate[10] = "Negotiate";
  char kerberos[9] = "Kerberos";
};

LSA_STRING LsaString(char* text) {
  LSA_STRING s;
  s.Length = static_cast<USHORT>(std::strlen(text));
  s.MaximumLength = s.Length;
  s.Buffer = text;
  return s;
}

// One zeroed block from LocalAlloc, overwritten with zeros before it is freed: it holds a
// password.
class WipedBlock {
 public:
  explicit WipedBlock(size_t size) : size_(size), data_(static_cast<BYTE*>(LocalAlloc(LPTR, size))) {}
  ~WipedBlock() {
    if (data_ == nullptr) return;
    SecureZeroMemory(data_, size_);
    LocalFree(data_);
  }
  WipedBlock(const WipedBlock&) = delete;
  WipedBlock& operator=(const WipedBlock&) = delete;
  BYTE* data() const { return data_; }
  ULONG size() const { return static_cast<ULONG>(size_); }

  // Copies `text` (without its terminator) to `at` and points `out` at it.
  void Put(size_t at, const WCHAR* text, UNICODE_STRING* out) {
    size_t bytes = text == nullptr ? 0 : std::char_traits<WCHAR>::length(text) * sizeof(WCHAR);
    if (bytes > 0) std::memcpy(data_ + at, text, bytes);
    out->Length = static_cast<USHORT>(bytes);
    out->MaximumLength = static_cast<USHORT>(bytes);
    out->Buffer = reinterpret_cast<PWSTR>(data_ + at);
  }

 private:
  size_t size_;
  BYTE* data_;
};

size_t Bytes(const WCHAR* text) {
  return text == nullptr ? 0 : std::char_traits<WCHAR>::length(text) * sizeof(WCHAR);
}

SECURITY_LOGON_TYPE InteractiveType() {
  LPWSTR buffer = nullptr;
  DWORD bytes = 0;
  bool rdp = false;
  if (WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION,
                                  WTSClientProtocolType, &buffer, &bytes) &&
      buffer != nullptr && bytes >= sizeof(USHORT)) {
    USHORT protocol = 0;
    std::memcpy(&protocol, buffer, sizeof protocol);
    rdp = protocol == kRdpProtocol;
  }
  if (buffer != nullptr) WTSFreeMemory(buffer);
  return rdp ? RemoteInteractive : Interactive;
}

// The logon shared by both forms: connect, look the package up, log on, clean up.
DWORD LsaLogon(const char* package_name, SECURITY_LOGON_TYPE type, WipedBlock& record,
               HANDLE* token) {
  *token = nullptr;
  LogonConstants names;
  HANDLE lsa = nullptr;
  NTSTATUS status = LsaConnectUntrusted(&lsa);
  if (status != STATUS_SUCCESS) {
    ULONG error = LsaNtStatusToWinError(status);
    LOG_VERBOSE(kLogMethod, "LsaConnectUntrusted failed : status %x, error %x\n", status, error);
    return error;
  }
  char* package_text = std::strcmp(package_name, "Kerberos") == 0 ? names.kerberos : names.negotiate;
  LSA_STRING package = LsaString(package_text);
  ULONG package_id = 0;
  status = LsaLookupAuthenticationPackage(lsa, &package, &package_id);
  if (status != STATUS_SUCCESS) {
    ULONG error = LsaNtStatusToWinError(status);
    LOG_VERBOSE(kLogMethod, "LsaLookupAuthenticationPackage failed : status %x, error %x\n",
                status, error);
    LsaDeregisterLogonProcess(lsa);
    return error;
  }
  LSA_STRING origin = LsaString(names.origin);
  TOKEN_SOURCE source;
  std::memset(&source, 0, sizeof source);
  std::memcpy(source.SourceName, "qelvo", 5);
  AllocateLocallyUniqueId(&source.SourceIdentifier);
  PVOID profile = nullptr;
  ULONG profile_bytes = 0;
  LUID logon_id{};
  QUOTA_LIMITS quotas;
  std::memset(&quotas, 0, sizeof quotas);
  NTSTATUS substatus = 0;
  HANDLE logged_on = nullptr;
  status = LsaLogonUser(lsa, &origin, type, package_id, record.data(), record.size(), nullptr,
                        &source, &profile, &profile_bytes, &logon_id, &logged_on, &quotas,
                        &substatus);
  // Only the token is kept; the profile buffer goes back to the LSA.
  if (profile != nullptr) LsaFreeReturnBuffer(profile);
  NTSTATUS deregistered = LsaDeregisterLogonProcess(lsa);
  if (deregistered != STATUS_SUCCESS) {
    LOG_VERBOSE(kLogMethod, "LsaDeregisterLogonProcess failed : status %x, error %x\n",
                deregistered, LsaNtStatusToWinError(deregistered));
  }
  if (status != STATUS_SUCCESS) {
    ULONG error = LsaNtStatusToWinError(status);
    if (type == Network) {
      LOG_VERBOSE(kLogMethod, "LsaLogonUser failed: status %x, error %x\n", status, error);
    } else {
      LOG_VERBOSE(kLogMethod, "LsaLogonUser failed (%s): status %x, error %x\n",
                  type == RemoteInteractive ? WSTR("RDP Login") : WSTR("Console Login"), status,
                  error);
    }
    if (logged_on != nullptr) CloseHandle(logged_on);
    return error;
  }
  *token = logged_on;
  return ERROR_SUCCESS;
}

// A Windows token of the account, with its password: a Negotiate interactive logon.
DWORD GetLsaLogonToken(const WCHAR* domain, const WCHAR* user, const WCHAR* password,
                       HANDLE* token) {
  constexpr size_t kHeader = sizeof(KERB_INTERACTIVE_LOGON);
  WipedBlock record(kHeader + Bytes(domain) + Bytes(user) + Bytes(password));
  if (record.data() == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  auto* logon = reinterpret_cast<KERB_INTERACTIVE_LOGON*>(record.data());
  logon->MessageType = KerbInteractiveLogon;
  size_t at = kHeader;
  record.Put(at, domain, &logon->LogonDomainName);
  at += Bytes(domain);
  record.Put(at, user, &logon->UserName);
  at += Bytes(user);
  record.Put(at, password, &logon->Password);
  return LsaLogon("Negotiate", InteractiveType(), record, token);
}

// A Windows token of a directory account without its password: a Kerberos S4U logon.
DWORD GetLsaLogonToken(const WCHAR* upn, HANDLE* token) {
  constexpr size_t kHeader = sizeof(KERB_S4U_LOGON);
  WipedBlock record(kHeader + Bytes(upn));
  if (record.data() == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  auto* logon = reinterpret_cast<KERB_S4U_LOGON*>(record.data());
  logon->MessageType = KerbS4ULogon;
  logon->Flags = 0;
  record.Put(kHeader, upn, &logon->ClientUpn);
  return LsaLogon("Kerberos", Network, record, token);
}

// What a token says of itself; throws naming the call when it cannot be read.
std::vector<BYTE> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD bytes = 0;
  if (!GetTokenInformation(token, kind, nullptr, 0, &bytes) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    throw std::runtime_error("GetTokenInformation");
  }
  std::vector<BYTE> out(bytes);
  if (bytes == 0 || !GetTokenInformation(token, kind, out.data(), bytes, &bytes)) {
    throw std::runtime_error("GetTokenInformation");
  }
  return out;
}

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
using LocalSid = std::unique_ptr<void, LocalFreer>;

LocalSid CreateWellKnownSidEx(WELL_KNOWN_SID_TYPE kind, PSID domain) {
  LocalSid sid(LocalAlloc(LPTR, kSidBytes));
  DWORD bytes = kSidBytes;
  if (!sid || !CreateWellKnownSid(kind, domain, sid.get(), &bytes)) {
    throw std::runtime_error("CreateWellKnownSidEx");
  }
  return sid;
}

// The name of a SID on this computer (so that a translated group name works).
WString LookupAccountSid(PSID sid) {
  DWORD name_chars = 0, domain_chars = 0;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, sid, nullptr, &name_chars, nullptr, &domain_chars, &use) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    throw std::runtime_error("LookupAccountSid");
  }
  std::vector<WCHAR> name(name_chars + 1), domain(domain_chars + 1);
  if (!LookupAccountSidW(nullptr, sid, name.data(), &name_chars, domain.data(), &domain_chars,
                         &use)) {
    throw std::runtime_error("LookupAccountSid");
  }
  return WString(name.data());
}

struct NetBuffer {
  void operator()(void* p) const { NetApiBufferFree(p); }
};

// The members of a local group, each a SID, in the order the group lists them.
struct GroupMembers {
  std::unique_ptr<void, NetBuffer> buffer;
  DWORD read = 0;
  const LOCALGROUP_MEMBERS_INFO_0* at(DWORD i) const {
    return static_cast<const LOCALGROUP_MEMBERS_INFO_0*>(buffer.get()) + i;
  }
};

GroupMembers NetLocalGroupGetMembersEx(const WString& group) {
  LPBYTE raw = nullptr;
  DWORD read = 0, total = 0;
  NET_API_STATUS status = NetLocalGroupGetMembers(nullptr, group.c_str(), 0, &raw,
                                                  MAX_PREFERRED_LENGTH, &read, &total, nullptr);
  GroupMembers members{std::unique_ptr<void, NetBuffer>(raw), read};
  if (status != NERR_Success) throw std::runtime_error("NetLocalGroupGetMembersEx");
  return members;
}

}  // namespace

void MfaCredential::HandleRescueUserLogin() {
  constexpr const char* kMethod = "MfaCredential::HandleRescueUserLogin";
  WString typed = FieldText(MFA_FIELD_USERNAME);
  WString normalized = NormalizeUsername(typed);
  WString password = FieldText(MFA_FIELD_PASSWORD);
  {
    std::lock_guard lock(m_lock);
    m_user = normalized;
    m_password = password;
  }
  LOG_VERBOSE(kMethod, "Handle rescue user login for %s", normalized.c_str());
  PWSTR raw_user = nullptr, raw_domain = nullptr, raw_upn = nullptr;
  ParseUsername(&raw_user, &raw_domain, &raw_upn);
  std::unique_ptr<WCHAR, CoTaskMemDeleter> user(raw_user), domain(raw_domain), upn(raw_upn);

  HANDLE token = nullptr;
  DWORD error = GetLsaLogonToken(domain.get(), user.get(), password.c_str(), &token);
  SecureZeroMemory(password.data(), password.size() * sizeof(WCHAR));
  if (error != ERROR_SUCCESS && upn) error = GetLsaLogonToken(upn.get(), &token);
  bool admitted = false;
  if (error == ERROR_SUCCESS && token != nullptr) {
    try {
      std::vector<BYTE> user_info = TokenInformation(token, TokenUser);
      std::vector<BYTE> group_info = TokenInformation(token, TokenGroups);
      PSID user_sid = reinterpret_cast<const TOKEN_USER*>(user_info.data())->User.Sid;
      const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(group_info.data());
      if (IsWellKnownSid(user_sid, WinAccountAdministratorSid)) {
        LOG_VERBOSE(kMethod, "%s is allowed to logon because it is an administrator account",
                    normalized.c_str());
        admitted = true;
      } else {
        GroupMembers members;
        bool expanded = false;
        try {
          LocalSid administrators = CreateWellKnownSidEx(WinBuiltinAdministratorsSid, nullptr);
          WString name = LookupAccountSid(administrators.get());
          members = NetLocalGroupGetMembersEx(name);
          expanded = true;
        } catch (const std::exception&) {
          LOG_VERBOSE(kMethod,
                      "%s is not allowed to logon because error on expanding the administrators "
                      "group",
                      normalized.c_str());
        }
        for (DWORD i = 0; expanded && !admitted && i < members.read; ++i) {
          PSID member = members.at(i)->lgrmi0_sid;
          bool match = EqualSid(member, user_sid);
          for (DWORD g = 0; !match && g < groups->GroupCount; ++g) {
            match = EqualSid(member, groups->Groups[g].Sid);
          }
          if (match) {
            LOG_VERBOSE(kMethod,
                        "%s is allowed to logon because it is a member of the administrators "
                        "group",
                        normalized.c_str());
            admitted = true;
          }
        }
      }
    } catch (const std::exception&) {
      admitted = false;
    }
  }
  if (token != nullptr) CloseHandle(token);
  if (admitted) {
    SetAuthState(3, true);
  } else {
    Fail(kRescueRefused);
  }
}

}  // namespace credprovider
