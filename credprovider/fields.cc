#include "credprovider/fields.h"

namespace credprovider {
namespace {
LPWSTR Label(const WCHAR* text) { return const_cast<LPWSTR>(text); }
}  // namespace

const CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR s_rgCredProvFieldDescriptors[MFA_FIELD_NUM_FIELDS] = {
    {MFA_FIELD_TILEIMAGE, CPFT_TILE_IMAGE, Label(WSTR("Image")), {}},
    {MFA_FIELD_LARGE_TEXT, CPFT_LARGE_TEXT, Label(WSTR("Text")), {}},
    {MFA_FIELD_MFA_LABEL, CPFT_SMALL_TEXT, Label(WSTR("MfaLabel")), {}},
    {MFA_FIELD_USERNAME, CPFT_EDIT_TEXT, Label(WSTR("User name")), {}},
    {MFA_FIELD_PASSWORD, CPFT_PASSWORD_TEXT, Label(WSTR("Password")), {}},
    {MFA_FIELD_SUBMIT_BUTTON, CPFT_SUBMIT_BUTTON, Label(WSTR("Submit")), {}},
    {MFA_FIELD_MFA_TEXT, CPFT_SMALL_TEXT, Label(WSTR("MfaText")), {}},
    {MFA_FIELD_MFA_OPTION, CPFT_COMBOBOX, Label(WSTR("MfaOption")), {}},
    {MFA_FIELD_MFA_DESC, CPFT_SMALL_TEXT, Label(WSTR("MfaDesc")), {}},
    {MFA_FIELD_MFA_PROGRESS, CPFT_SMALL_TEXT, Label(WSTR("MfaProgress")), {}},
    {MFA_FIELD_MFA_ANSWER, CPFT_PASSWORD_TEXT, Label(WSTR("")), {}},
    {MFA_FIELD_NEW_PASSWORD, CPFT_PASSWORD_TEXT, Label(WSTR("New password")), {}},
    {MFA_FIELD_CONFIRM_PASSWORD, CPFT_PASSWORD_TEXT, Label(WSTR("Confirm password")), {}},
    {MFA_FIELD_RESET_LINK, CPFT_COMMAND_LINK, Label(WSTR("Reset Password")), {}},
    {MFA_FIELD_START_OVER_LINK, CPFT_COMMAND_LINK, Label(WSTR("Start over")), {}},
};

const FIELD_STATE_PAIR s_rgFieldStatePairs[MFA_FIELD_NUM_FIELDS] = {
    {CPFS_DISPLAY_IN_BOTH, CPFIS_NONE},           {CPFS_DISPLAY_IN_BOTH, CPFIS_NONE},
    {CPFS_HIDDEN, CPFIS_NONE},                    {CPFS_DISPLAY_IN_SELECTED_TILE, CPFIS_FOCUSED},
    {CPFS_HIDDEN, CPFIS_NONE},                    {CPFS_DISPLAY_IN_SELECTED_TILE, CPFIS_NONE},
    {CPFS_HIDDEN, CPFIS_NONE},                    {CPFS_HIDDEN, CPFIS_NONE},
    {CPFS_HIDDEN, CPFIS_NONE},                    {CPFS_HIDDEN, CPFIS_NONE},
    {CPFS_HIDDEN, CPFIS_NONE},                    {CPFS_HIDDEN, CPFIS_NONE},
    {CPFS_HIDDEN, CPFIS_NONE},                    {CPFS_DISPLAY_IN_SELECTED_TILE, CPFIS_NONE},
    {CPFS_HIDDEN, CPFIS_NONE},
};

}  // namespace credprovider
