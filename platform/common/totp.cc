#include "platform/common/totp.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/format.h"

namespace common {
namespace {

constexpr int kDigits = 6;
constexpr int64_t kPeriodSeconds = 30;

std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "%XX" escapes (and "+" as a blank in a query); nullopt for a broken escape.
std::optional<std::string> Unescape(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (query && s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> UrlQueryValue(std::string_view url, std::string_view name) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  url = url.substr(0, url.find('#'));
  size_t q = url.find('?');
  std::string_view before = url.substr(0, q);
  if (!Unescape(before, false)) return std::nullopt;
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // A pair with ";" or a broken escape is left out, the rest of the query still counts.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::optional<std::string> key = Unescape(pair.substr(0, eq), true);
    std::optional<std::string> value =
        Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!key || !value) continue;
    if (*key == name) return value;
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> DecodeBase32Secret(std::string_view secret) {
  std::string s;
  for (char c : secret) {
    if (c == '\r' || c == '\n') continue;  // line breaks are ignored by the decoder
    s.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  if (s.size() % 8 != 0) s.append(8 - s.size() % 8, '=');
  std::vector<uint8_t> out;
  for (size_t block = 0; block < s.size(); block += 8) {
    uint64_t bits = 0;
    int data = 0;
    for (int i = 0; i < 8; ++i) {
      char c = s[block + i];
      if (c == '=') {
        // Padding only ends the last block, and only after a whole number of bytes.
        for (int j = i; j < 8; ++j) {
          if (s[block + j] != '=') return std::nullopt;
        }
        if (block + 8 != s.size()) return std::nullopt;
        break;
      }
      int v;
      if (c >= 'A' && c <= 'Z') {
        v = c - 'A';
      } else if (c >= '2' && c <= '7') {
        v = c - '2' + 26;
      } else {
        return std::nullopt;
      }
      bits = (bits << 5) | static_cast<uint64_t>(v);
      ++data;
    }
    int bytes;
    switch (data) {
      case 8:
        bytes = 5;
        break;
      case 7:
        bytes = 4;
        break;
      case 5:
        bytes = 3;
        break;
      case 4:
        bytes = 2;
        break;
      case 2:
        bytes = 1;
        break;
      default:
        return std::nullopt;
    }
    bits <<= 5 * (8 - data);
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(bits >> (32 - 8 * i)));
  }
  return out;
}

std::string TotpCode(const std::vector<uint8_t>& key, uint64_t counter) {
  uint8_t msg[8];
  for (int i = 7; i >= 0; --i) {
    msg[i] = static_cast<uint8_t>(counter);
    counter >>= 8;
  }
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  static const uint8_t kEmpty = 0;
  if (HMAC(EVP_sha1(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), msg,
           sizeof(msg), mac, &mac_len) == nullptr ||
      mac_len < 20) {
    return "";
  }
  int offset = mac[mac_len - 1] & 0x0f;
  uint32_t value = (static_cast<uint32_t>(mac[offset] & 0x7f) << 24) |
                   (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                   (static_cast<uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
  return core::Format("%06d", value % 1000000);
}

bool ValidateMFACodeAt(std::string_view code, std::string_view key_url,
                       std::chrono::sys_seconds now) {
  code = TrimBlanks(code);
  if (code.size() != kDigits) return false;
  std::optional<std::string> secret = UrlQueryValue(TrimBlanks(key_url), "secret");
  if (!secret) return false;
  std::string_view trimmed = TrimBlanks(*secret);
  if (trimmed.empty()) return false;
  std::optional<std::vector<uint8_t>> key = DecodeBase32Secret(trimmed);
  if (!key) return false;
  int64_t seconds = now.time_since_epoch().count();
  if (seconds < 0) return false;
  int64_t step = seconds / kPeriodSeconds;
  bool match = false;
  for (int64_t s = step - 1; s <= step + 1; ++s) {
    if (s < 0) continue;
    std::string want = TotpCode(*key, static_cast<uint64_t>(s));
    // Constant time, so a caller cannot learn a code digit by digit from the timing.
    if (want.size() == code.size() && CRYPTO_memcmp(want.data(), code.data(), code.size()) == 0) {
      match = true;
    }
  }
  return match;
}

bool ValidateMFACode(std::string_view code, std::string_view key_url) {
  return ValidateMFACodeAt(
      code, key_url, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

}  // namespace common
