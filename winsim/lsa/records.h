// The LSA's reader of the records a caller hands to LsaLogonUser and
// LsaCallAuthenticationPackage, as 64-bit Windows lays them out. A text's Buffer is either an
// offset from the record's start (a packed record, as a logon serialization carries it) or an
// address inside the record; either way the text must lie within the record's bytes. The
// bytes come from another process: nothing outside them is ever read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/result.h"

namespace winsim::lsa {

struct InteractiveRecord {
  uint32_t message_type = 0;  // 2 interactive, 7 workstation unlock
  std::u16string domain, user, password;
};
struct S4uRecord {
  std::u16string upn, realm;
};
struct ChangePasswordRecord {
  std::u16string domain, account, old_password, new_password;
};

// KERB_INTERACTIVE_LOGON (56 bytes) or KERB_INTERACTIVE_UNLOCK_LOGON (64) and their texts.
core::Result<InteractiveRecord> ReadInteractiveLogon(const uint8_t* record, size_t size);
// KERB_S4U_LOGON (40 bytes) and its texts.
core::Result<S4uRecord> ReadS4uLogon(const uint8_t* record, size_t size);
// KERB_CHANGEPASSWORD_REQUEST (80 bytes) and its texts.
core::Result<ChangePasswordRecord> ReadChangePassword(const uint8_t* record, size_t size);

}  // namespace winsim::lsa
