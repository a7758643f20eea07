#include "winsim/lsa/records.h"

#include <cstring>

#include "core/format.h"

namespace winsim::lsa {
namespace {

constexpr size_t kUnicodeString = 16;  // Length, MaximumLength, padding, Buffer

uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The UNICODE_STRING at `at` of the record: its text, which must lie inside the record.
core::Result<std::u16string> ReadText(const uint8_t* record, size_t size, size_t at,
                                      const char* name) {
  uint16_t length, maximum;
  uint64_t buffer;
  std::memcpy(&length, record + at, 2);
  std::memcpy(&maximum, record + at + 2, 2);
  std::memcpy(&buffer, record + at + 8, 8);
  if (length == 0) return std::u16string();
  if (length % 2 != 0 || length > maximum) {
    return core::Errorf("%s: length %d does not fit its maximum %d", name, length, maximum);
  }
  uint64_t base = reinterpret_cast<uintptr_t>(record);
  uint64_t offset = 0;
  if (buffer >= base && buffer - base < size) {
    offset = buffer - base;  // an address inside the record
  } else if (buffer < size) {
    offset = buffer;  // an offset from its start
  } else {
    return core::Errorf("%s lies outside the record", name);
  }
  if (offset > size || size - offset < length) {
    return core::Errorf("%s runs past the end of the record", name);
  }
  std::u16string text(length / 2, u'\0');
  std::memcpy(text.data(), record + offset, length);
  return text;
}

core::Status NeedSize(size_t size, size_t header, const char* what) {
  if (size < header) return core::Errorf("%s: %d bytes, fewer than its header's %d", what, size, header);
  return core::Ok();
}

}  // namespace

core::Result<InteractiveRecord> ReadInteractiveLogon(const uint8_t* record, size_t size) {
  constexpr size_t kHeader = 8 + 3 * kUnicodeString;  // 56
  if (record == nullptr) return core::Errorf("no logon record");
  RETURN_IF_ERROR(NeedSize(size, kHeader, "interactive logon"));
  InteractiveRecord out;
  out.message_type = Read32(record);
  if (out.message_type != 2 && out.message_type != 7) {
    return core::Errorf("message type %d is no interactive logon", out.message_type);
  }
  if (out.message_type == 7) RETURN_IF_ERROR(NeedSize(size, kHeader + 8, "unlock logon"));
  ASSIGN_OR_RETURN(out.domain, ReadText(record, size, 8, "LogonDomainName"));
  ASSIGN_OR_RETURN(out.user, ReadText(record, size, 24, "UserName"));
  ASSIGN_OR_RETURN(out.password, ReadText(record, size, 40, "Password"));
  return out;
}

core::Result<S4uRecord> ReadS4uLogon(const uint8_t* record, size_t size) {
  constexpr size_t kHeader = 8 + 2 * kUnicodeString;  // 40
  if (record == nullptr) return core::Errorf("no logon record");
  RETURN_IF_ERROR(NeedSize(size, kHeader, "S4U logon"));
  if (Read32(record) != 12) return core::Errorf("message type %d is no S4U logon", Read32(record));
  S4uRecord out;
  ASSIGN_OR_RETURN(out.upn, ReadText(record, size, 8, "ClientUpn"));
  ASSIGN_OR_RETURN(out.realm, ReadText(record, size, 24, "ClientRealm"));
  return out;
}

core::Result<ChangePasswordRecord> ReadChangePassword(const uint8_t* record, size_t size) {
  constexpr size_t kHeader = 8 + 4 * kUnicodeString + 8;  // 80
  if (record == nullptr) return core::Errorf("no request");
  RETURN_IF_ERROR(NeedSize(size, kHeader, "password change"));
  if (Read32(record) != 7) {
    return core::Errorf("message type %d is no password change", Read32(record));
  }
  ChangePasswordRecord out;
  ASSIGN_OR_RETURN(out.domain, ReadText(record, size, 8, "DomainName"));
  ASSIGN_OR_RETURN(out.account, ReadText(record, size, 24, "AccountName"));
  ASSIGN_OR_RETURN(out.old_password, ReadText(record, size, 40, "OldPassword"));
  ASSIGN_OR_RETURN(out.new_password, ReadText(record, size, 56, "NewPassword"));
  return out;
}

}  // namespace winsim::lsa
