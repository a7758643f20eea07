// The tile's fifteen fields: ids, the descriptor table the provider hands out, and the state
// each field starts in.
#pragma once

#include "platform/win32.h"

namespace credprovider {

enum MFA_FIELD_ID : DWORD {
  MFA_FIELD_TILEIMAGE = 0,
  MFA_FIELD_LARGE_TEXT = 1,
  MFA_FIELD_MFA_LABEL = 2,
  MFA_FIELD_USERNAME = 3,
  MFA_FIELD_PASSWORD = 4,
  MFA_FIELD_SUBMIT_BUTTON = 5,
  MFA_FIELD_MFA_TEXT = 6,
  MFA_FIELD_MFA_OPTION = 7,
  MFA_FIELD_MFA_DESC = 8,
  MFA_FIELD_MFA_PROGRESS = 9,
  MFA_FIELD_MFA_ANSWER = 10,
  MFA_FIELD_NEW_PASSWORD = 11,
  MFA_FIELD_CONFIRM_PASSWORD = 12,
  MFA_FIELD_RESET_LINK = 13,
  MFA_FIELD_START_OVER_LINK = 14,
  MFA_FIELD_NUM_FIELDS = 15,
};

struct FIELD_STATE_PAIR {
  CREDENTIAL_PROVIDER_FIELD_STATE cpfs;
  CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE cpfis;
};

extern const CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR s_rgCredProvFieldDescriptors[MFA_FIELD_NUM_FIELDS];
extern const FIELD_STATE_PAIR s_rgFieldStatePairs[MFA_FIELD_NUM_FIELDS];

}  // namespace credprovider
