#include "platform/common/redact.h"

namespace common {
namespace {

constexpr std::string_view kMask = "xxxxx";

bool EndsWord(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '`';
}

std::string RedactWord(std::string_view word) {
  std::string out;
  size_t pos = 0;
  // "scheme://user:password@host...": the user part goes.
  if (size_t scheme = word.find("://"); scheme != std::string_view::npos) {
    size_t start = scheme + 3;
    size_t authority_end = word.find_first_of("/?#", start);
    if (authority_end == std::string_view::npos) authority_end = word.size();
    size_t at = word.substr(0, authority_end).rfind('@');
    if (at != std::string_view::npos && at >= start) {
      out.append(word.substr(0, start));
      out.append(kMask);
      pos = at;
    }
  }
  size_t query = word.find('?', pos);
  if (query == std::string_view::npos) {
    out.append(word.substr(pos));
    return out;
  }
  out.append(word.substr(pos, query + 1 - pos));
  size_t fragment = word.find('#', query);
  std::string_view params = word.substr(query + 1, fragment == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : fragment - query - 1);
  // Each "name=value" keeps its name; a value without a name is masked whole.
  size_t i = 0;
  while (i <= params.size()) {
    size_t amp = params.find('&', i);
    std::string_view param = params.substr(i, amp == std::string_view::npos ? amp : amp - i);
    size_t eq = param.find('=');
    if (eq != std::string_view::npos) {
      out.append(param.substr(0, eq + 1));
      if (eq + 1 < param.size()) out.append(kMask);
    } else if (!param.empty()) {
      out.append(kMask);
    }
    if (amp == std::string_view::npos) break;
    out.push_back('&');
    i = amp + 1;
  }
  if (fragment != std::string_view::npos) out.append(word.substr(fragment));
  return out;
}

}  // namespace

std::string RedactUrls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (EndsWord(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = i;
    while (end < text.size() && !EndsWord(text[end])) ++end;
    std::string_view word = text.substr(i, end - i);
    if (word.find("://") != std::string_view::npos || word.find('?') != std::string_view::npos) {
      out.append(RedactWord(word));
    } else {
      out.append(word);
    }
    i = end;
  }
  return out;
}

}  // namespace common
