#include "pkcs12ext/der.h"

#include <charconv>

#include "core/format.h"

namespace pkcs12ext::der {
namespace {

const char* ClassName(Class cls) {
  switch (cls) {
    case Class::kUniversal:
      return "UNIVERSAL";
    case Class::kApplication:
      return "APPLICATION";
    case Class::kContext:
      return "CONTEXT";
    case Class::kPrivate:
      return "PRIVATE";
  }
  return "?";
}

core::Error Truncated() { return core::Error("der: data truncated"); }

}  // namespace

core::Result<Element> ReadElement(Bytes in, size_t* consumed) {
  if (in.empty()) return Truncated();
  Element e;
  const uint8_t b0 = in[0];
  e.cls = static_cast<Class>(b0 >> 6);
  e.constructed = (b0 & 0x20) != 0;
  e.tag = b0 & 0x1f;
  size_t pos = 1;
  if (e.tag == 0x1f) {
    // High tag number form: base 128, no leading zero group, only for numbers above 30.
    uint32_t tag = 0;
    for (bool first = true;; first = false) {
      if (pos >= in.size()) return Truncated();
      const uint8_t b = in[pos++];
      if (first && b == 0x80) return core::Error("der: non-minimal tag");
      if (tag > (UINT32_MAX >> 7)) return core::Error("der: tag number too large");
      tag = (tag << 7) | (b & 0x7f);
      if ((b & 0x80) == 0) break;
    }
    if (tag < 0x1f) return core::Error("der: non-minimal tag");
    e.tag = tag;
  }
  if (e.cls == Class::kUniversal && e.tag == 0) {
    return core::Error("der: end-of-contents marker is not allowed");
  }

  if (pos >= in.size()) return Truncated();
  const uint8_t l0 = in[pos++];
  size_t length = 0;
  if (l0 < 0x80) {
    length = l0;
  } else if (l0 == 0x80) {
    return core::Error("der: indefinite length is not allowed");
  } else {
    const size_t n = l0 & 0x7f;
    if (n == 0x7f) return core::Error("der: reserved length form");
    if (n > 4) return core::Error("der: length too large");
    if (n > in.size() - pos) return Truncated();
    if (in[pos] == 0) return core::Error("der: non-minimal length");
    for (size_t i = 0; i < n; ++i) length = (length << 8) | in[pos + i];
    pos += n;
    if (length < 0x80) return core::Error("der: non-minimal length");
  }
  if (length > in.size() - pos) return Truncated();
  e.full = in.subspan(0, pos + length);
  e.contents = in.subspan(pos, length);
  *consumed = pos + length;
  return e;
}

core::Result<Oid> Oid::FromContents(Bytes contents) {
  if (contents.empty()) return core::Error("der: empty object identifier");
  uint64_t value = 0;
  bool start = true;
  for (const uint8_t b : contents) {
    if (start && b == 0x80) return core::Error("der: non-minimal object identifier component");
    if (value > (UINT64_MAX >> 7)) return core::Error("der: object identifier component too large");
    value = (value << 7) | (b & 0x7f);
    start = (b & 0x80) == 0;
    if (start) value = 0;
  }
  if (!start) return core::Error("der: object identifier truncated");
  Oid oid;
  oid.der_.assign(contents.begin(), contents.end());
  return oid;
}

Oid Oid::FromDotted(std::string_view dotted) {
  std::vector<uint64_t> parts;
  while (!dotted.empty()) {
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(dotted.data(), dotted.data() + dotted.size(), v);
    (void)ec;
    parts.push_back(v);
    dotted.remove_prefix(end - dotted.data());
    if (!dotted.empty()) dotted.remove_prefix(1);  // the dot
  }
  std::vector<uint64_t> subids;
  if (parts.size() >= 2) {
    subids.push_back(parts[0] * 40 + parts[1]);
    subids.insert(subids.end(), parts.begin() + 2, parts.end());
  }
  Oid oid;
  for (uint64_t v : subids) {
    uint8_t groups[10];
    int n = 0;
    do {
      groups[n++] = v & 0x7f;
      v >>= 7;
    } while (v != 0);
    while (n > 0) {
      --n;
      oid.der_.push_back(groups[n] | (n > 0 ? 0x80 : 0));
    }
  }
  return oid;
}

std::string Oid::Dotted() const {
  std::string out;
  uint64_t value = 0;
  bool first = true;
  for (const uint8_t b : der_) {
    value = (value << 7) | (b & 0x7f);
    if (b & 0x80) continue;
    if (first) {
      const uint64_t arc = value < 40 ? 0 : value < 80 ? 1 : 2;
      out = core::Format("%d.%d", arc, value - arc * 40);
      first = false;
    } else {
      out += core::Format(".%d", value);
    }
    value = 0;
  }
  return out;
}

core::Result<int64_t> ParseInteger(const Element& e) {
  if (e.cls != Class::kUniversal || e.tag != kTagInteger || e.constructed) {
    return core::Errorf("der: expected INTEGER, found [%s %d]", ClassName(e.cls), e.tag);
  }
  const Bytes c = e.contents;
  if (c.empty()) return core::Error("der: empty integer");
  if (c.size() > 1 && ((c[0] == 0x00 && (c[1] & 0x80) == 0) || (c[0] == 0xff && (c[1] & 0x80)))) {
    return core::Error("der: integer not minimally encoded");
  }
  if (c.size() > 8) return core::Error("der: integer too large");
  uint64_t v = (c[0] & 0x80) ? UINT64_MAX : 0;
  for (const uint8_t b : c) v = (v << 8) | b;
  return static_cast<int64_t>(v);
}

core::Result<Element> Reader::Next() {
  size_t consumed = 0;
  ASSIGN_OR_RETURN(Element e, ReadElement(rest_, &consumed));
  rest_ = rest_.subspan(consumed);
  return e;
}

core::Result<Element> Reader::Expect(Class cls, uint32_t tag, bool constructed) {
  ASSIGN_OR_RETURN(Element e, Next());
  if (e.cls != cls || e.tag != tag) {
    return core::Errorf("der: expected [%s %d], found [%s %d]", ClassName(cls), tag,
                        ClassName(e.cls), e.tag);
  }
  if (e.constructed != constructed) {
    return core::Errorf("der: [%s %d] must be %s", ClassName(cls), tag,
                        constructed ? "constructed" : "primitive");
  }
  return e;
}

core::Result<Bytes> Reader::OctetString() {
  ASSIGN_OR_RETURN(Element e, Expect(Class::kUniversal, kTagOctetString, false));
  return e.contents;
}

core::Result<int64_t> Reader::Integer() {
  ASSIGN_OR_RETURN(Element e, Expect(Class::kUniversal, kTagInteger, false));
  return ParseInteger(e);
}

core::Result<Oid> Reader::ObjectId() {
  ASSIGN_OR_RETURN(Element e, Expect(Class::kUniversal, kTagOid, false));
  return Oid::FromContents(e.contents);
}

core::Result<Bytes> Reader::Explicit(uint32_t n) {
  ASSIGN_OR_RETURN(Element e, Expect(Class::kContext, n, true));
  return e.contents;
}

core::Status Reader::Finish() const {
  if (!rest_.empty()) return core::Error("der: unexpected data after the last field");
  return core::Ok();
}

}  // namespace pkcs12ext::der
