// The one-time-code check of the offline logon: a time-based code (30-second steps, six digits,
// HMAC-SHA-1) over the secret of an otpauth key URL.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// True only when `code` (surrounding blanks removed) is the six-digit code of the key URL's
// "secret" for the current step, the one before or the one after. Every problem (a malformed
// URL, no secret, a secret that is not base-32, a code of another length) is a wrong code.
bool ValidateMFACode(std::string_view code, std::string_view key_url);
bool ValidateMFACodeAt(std::string_view code, std::string_view key_url,
                       std::chrono::sys_seconds now);

// The first value of the query parameter `name` of `url`, when the URL can be read and has it.
std::optional<std::string> UrlQueryValue(std::string_view url, std::string_view name);

// The key of a base-32 secret: upper-cased, missing "=" padding added, strictly decoded.
std::optional<std::vector<uint8_t>> DecodeBase32Secret(std::string_view secret);

// The six-digit code of `key` for step `counter`.
std::string TotpCode(const std::vector<uint8_t>& key, uint64_t counter);

}  // namespace common
