#include "core/format.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/utf.h"

namespace core {
namespace format_internal {
std::string Utf16ToUtf8ForFormat(WideStringView s) { return Utf16ToUtf8(s); }
}  // namespace format_internal

namespace {

// Digits of `u` below 10^prec, without trailing zeros; returns the text and u / 10^prec.
std::string FracDigits(uint64_t& u, int prec) {
  std::string out;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(u % 10);
    print = print || digit != 0;
    if (print) out.insert(out.begin(), static_cast<char>('0' + digit));
    u /= 10;
  }
  if (print) out.insert(out.begin(), '.');
  return out;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  uint64_t u = neg ? (~static_cast<uint64_t>(n) + 1) : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    std::string unit;
    int prec;
    if (u < 1000ULL) {
      prec = 0;
      unit = "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string frac = FracDigits(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    std::string frac = FracDigits(u, 9);
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  if (neg) out.insert(out.begin(), '-');
  return out;
}

namespace {

bool IsPrintableRune(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r < 0xA0) return false;
  if (r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  return true;
}

void AppendHex(std::string& out, uint64_t v, int digits, bool upper) {
  static const char* lower_digits = "0123456789abcdef";
  static const char* upper_digits = "0123456789ABCDEF";
  const char* d = upper ? upper_digits : lower_digits;
  std::string tmp;
  do {
    tmp.insert(tmp.begin(), d[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  while (static_cast<int>(tmp.size()) < digits) tmp.insert(tmp.begin(), '0');
  out += tmp;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    size_t w;
    DecodeUtf8(s, i, w);
    i += w;
    ++n;
  }
  return n;
}

struct Directive {
  bool minus = false, plus = false, zero = false, sharp = false, space = false;
  int width = -1;
  int prec = -1;
  char verb = 0;
};

std::string Pad(std::string body, const Directive& dir, bool numeric = false) {
  if (dir.width < 0) return body;
  size_t len = RuneCount(body);
  if (len >= static_cast<size_t>(dir.width)) return body;
  size_t fill = dir.width - len;
  if (dir.minus) return body + std::string(fill, ' ');
  if (dir.zero) {
    size_t at = 0;
    if (numeric && !body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) at = 1;
    if (numeric && body.size() > at + 1 && body[at] == '0' &&
        (body[at + 1] == 'x' || body[at + 1] == 'X'))
      at += 2;
    body.insert(at, std::string(fill, '0'));
    return body;
  }
  return std::string(fill, ' ') + body;
}

std::string FormatInteger(bool negative, uint64_t mag, const Directive& dir) {
  std::string digits;
  switch (dir.verb) {
    case 'x':
    case 'X':
      AppendHex(digits, mag, 0, dir.verb == 'X');
      if (dir.sharp) digits.insert(0, dir.verb == 'X' ? "0X" : "0x");
      break;
    case 'o': {
      std::string t;
      do {
        t.insert(t.begin(), static_cast<char>('0' + (mag & 7)));
        mag >>= 3;
      } while (mag);
      digits = (dir.sharp && t != "0" ? "0" : "") + t;
      break;
    }
    case 'b': {
      std::string t;
      do {
        t.insert(t.begin(), static_cast<char>('0' + (mag & 1)));
        mag >>= 1;
      } while (mag);
      digits = t;
      break;
    }
    default:
      digits = std::to_string(mag);
  }
  if (dir.prec >= 0) {
    while (static_cast<int>(digits.size()) < dir.prec) digits.insert(digits.begin(), '0');
    if (dir.prec == 0 && mag == 0) digits.clear();
  }
  if (negative) {
    digits.insert(digits.begin(), '-');
  } else if (dir.plus) {
    digits.insert(digits.begin(), '+');
  } else if (dir.space) {
    digits.insert(digits.begin(), ' ');
  }
  Directive paddir = dir;
  if (dir.prec >= 0) paddir.zero = false;
  return Pad(digits, paddir, true);
}

std::string ShortestFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci is like "-1.2345e+08": split mantissa digits and exponent.
  bool neg = !sci.empty() && sci[0] == '-';
  if (neg) sci.erase(0, 1);
  auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp = std::stoi(sci.substr(epos + 1));
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  if (exp < -4 || exp >= 6) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += e;
  } else if (exp < 0) {
    out = "0." + std::string(-exp - 1, '0') + digits;
  } else if (static_cast<int>(digits.size()) <= exp + 1) {
    out = digits + std::string(exp + 1 - digits.size(), '0');
  } else {
    out = digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
  }
  return neg ? "-" + out : out;
}

std::string FormatFloat(double v, const Directive& dir) {
  std::string body;
  if (dir.verb == 'v' || (dir.verb == 'g' && dir.prec < 0)) {
    body = ShortestFloat(v);
    if (dir.plus && body[0] != '-') body.insert(0, "+");
  } else {
    std::string f = "%";
    if (dir.plus) f += '+';
    if (dir.sharp) f += '#';
    if (dir.prec >= 0) f += "." + std::to_string(dir.prec);
    f += dir.verb;
    char buf[512];
    std::snprintf(buf, sizeof buf, f.c_str(), v);
    body = buf;
  }
  return Pad(body, dir, true);
}

std::string HexOfBytes(std::string_view s, const Directive& dir) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (dir.space && i > 0) out += ' ';
    if (dir.sharp && (dir.space || i == 0)) out += dir.verb == 'X' ? "0X" : "0x";
    AppendHex(out, static_cast<unsigned char>(s[i]), 2, dir.verb == 'X');
  }
  return out;
}

std::string Truncate(const std::string& s, int prec) {
  if (prec < 0) return s;
  size_t i = 0;
  for (int n = 0; n < prec && i < s.size(); ++n) {
    size_t w;
    DecodeUtf8(s, i, w);
    i += w;
  }
  return s.substr(0, i);
}

std::string DefaultText(const FormatArg& a);

std::string BadVerb(const FormatArg& a, char verb) {
  std::string out = "%!";
  out += verb;
  out += '(';
  if (a.kind == FormatArg::Kind::kNil) {
    out += "<nil>";
  } else {
    out += a.type_name;
    out += '=';
    out += DefaultText(a);
  }
  out += ')';
  return out;
}

std::string FormatOne(const FormatArg& a, const Directive& dir);

std::string DefaultText(const FormatArg& a) {
  Directive v;
  v.verb = 'v';
  return FormatOne(a, v);
}

bool IsByteList(const FormatArg& a) {
  return a.kind == FormatArg::Kind::kList && !a.list.empty() && a.list[0].type_name == "uint8";
}

std::string FormatText(const std::string& s, const Directive& dir) {
  switch (dir.verb) {
    case 'v':
    case 's':
      return Pad(Truncate(s, dir.prec), dir);
    case 'q':
      return Pad(Quote(Truncate(s, dir.prec)), dir);
    case 'x':
    case 'X':
      return Pad(HexOfBytes(dir.prec >= 0 ? s.substr(0, dir.prec) : s, dir), dir);
    default:
      return {};
  }
}

std::string FormatOne(const FormatArg& a, const Directive& dir) {
  using K = FormatArg::Kind;
  char verb = dir.verb;
  if (verb == 'T') return Pad(a.kind == K::kNil ? "<nil>" : std::string(a.type_name), dir);
  switch (a.kind) {
    case K::kBool:
      if (verb == 'v' || verb == 't') return Pad(a.b ? "true" : "false", dir);
      return BadVerb(a, verb);
    case K::kInt:
    case K::kUint: {
      bool neg = a.kind == K::kInt && a.i < 0;
      uint64_t mag = a.kind == K::kUint ? a.u
                     : neg              ? ~static_cast<uint64_t>(a.i) + 1
                                        : static_cast<uint64_t>(a.i);
      switch (verb) {
        case 'v':
        case 'd':
        case 'x':
        case 'X':
        case 'o':
        case 'b': {
          Directive s = dir;
          if (verb == 'v') s.verb = 'd';
          return FormatInteger(neg, mag, s);
        }
        case 'c': {
          std::string out;
          AppendUtf8(out, static_cast<char32_t>(mag));
          return Pad(out, dir);
        }
        case 'q': {
          std::string out;
          AppendUtf8(out, static_cast<char32_t>(mag));
          std::string q = Quote(out);
          return Pad("'" + q.substr(1, q.size() - 2) + "'", dir);
        }
        case 'U': {
          std::string out = "U+";
          AppendHex(out, mag, 4, true);
          return Pad(out, dir);
        }
        default:
          return BadVerb(a, verb);
      }
    }
    case K::kFloat:
      switch (verb) {
        case 'v':
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
          Directive s = dir;
          if (verb == 'F') s.verb = 'f';
          return FormatFloat(a.f, s);
        }
        default:
          return BadVerb(a, verb);
      }
    case K::kString:
    case K::kError:
    case K::kStringer:
      if (a.kind == K::kStringer && a.type_name == "time.Duration" &&
          (verb == 'd' || verb == 'x' || verb == 'X')) {
        Directive s = dir;
        bool neg = a.i < 0;
        return FormatInteger(neg, neg ? ~static_cast<uint64_t>(a.i) + 1 : a.i, s);
      }
      if (verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X') {
        return FormatText(a.s, dir);
      }
      return BadVerb(a, verb);
    case K::kPointer:
      if (verb == 'p' || verb == 'v') {
        if (a.p == nullptr && verb == 'v') return Pad("<nil>", dir);
        std::string out = "0x";
        AppendHex(out, reinterpret_cast<uintptr_t>(a.p), 0, false);
        return Pad(out, dir);
      }
      if (verb == 'x' || verb == 'X' || verb == 'd') {
        Directive s = dir;
        return FormatInteger(false, reinterpret_cast<uintptr_t>(a.p), s);
      }
      return BadVerb(a, verb);
    case K::kNil:
      if (verb == 'v') return Pad("<nil>", dir);
      return BadVerb(a, verb);
    case K::kList: {
      if (IsByteList(a) && (verb == 's' || verb == 'x' || verb == 'X' || verb == 'q')) {
        std::string bytes;
        for (const auto& e : a.list) bytes += static_cast<char>(e.u);
        return FormatText(bytes, dir);
      }
      std::string out = "[";
      Directive inner = dir;
      inner.width = -1;
      for (size_t k = 0; k < a.list.size(); ++k) {
        if (k > 0) out += ' ';
        out += FormatOne(a.list[k], inner);
      }
      out += ']';
      return Pad(out, dir);
    }
  }
  return BadVerb(a, verb);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t w;
    auto r = DecodeUtf8(s, i, w);
    if (!r) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2, false);
      i += w;
      continue;
    }
    char32_t c = *r;
    i += w;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsPrintableRune(c)) {
      AppendUtf8(out, c);
    } else if (c == '\a') {
      out += "\\a";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\v') {
      out += "\\v";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      AppendHex(out, c, 2, false);
    } else if (c < 0x10000) {
      out += "\\u";
      AppendHex(out, c, 4, false);
    } else {
      out += "\\U";
      AppendHex(out, c, 8, false);
    }
  }
  out += '"';
  return out;
}

std::string FormatList(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Directive dir;
    for (; i < format.size(); ++i) {
      char f = format[i];
      if (f == '-') {
        dir.minus = true;
      } else if (f == '+') {
        dir.plus = true;
      } else if (f == '0') {
        dir.zero = !dir.minus;
      } else if (f == '#') {
        dir.sharp = true;
      } else if (f == ' ') {
        dir.space = true;
      } else {
        break;
      }
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      dir.width = (dir.width < 0 ? 0 : dir.width) * 10 + (format[i] - '0');
      if (dir.width > 100000) dir.width = 100000;
      ++i;
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      dir.prec = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        dir.prec = dir.prec * 10 + (format[i] - '0');
        if (dir.prec > 100000) dir.prec = 100000;
        ++i;
      }
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    dir.verb = format[i++];
    if (dir.verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += dir.verb;
      out += "(MISSING)";
      continue;
    }
    out += FormatOne(args[next++], dir);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      if (args[k].kind == FormatArg::Kind::kNil) {
        out += "<nil>";
      } else {
        out += args[k].type_name;
        out += '=';
        out += DefaultText(args[k]);
      }
    }
    out += ')';
  }
  return out;
}

}  // namespace core
