// A strict DER reader for the bundle's structures. Only the distinguished encoding is accepted:
// indefinite lengths, non-minimal tags, lengths and integers, and constructed forms of
// primitive types are refused, and every length is checked against the bytes that remain
// before anything is read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace pkcs12ext::der {

using Bytes = std::span<const uint8_t>;

enum class Class : uint8_t { kUniversal = 0, kApplication = 1, kContext = 2, kPrivate = 3 };

inline constexpr uint32_t kTagInteger = 2;
inline constexpr uint32_t kTagOctetString = 4;
inline constexpr uint32_t kTagOid = 6;
inline constexpr uint32_t kTagSequence = 16;
inline constexpr uint32_t kTagSet = 17;

struct Element {
  Class cls = Class::kUniversal;
  bool constructed = false;
  uint32_t tag = 0;
  Bytes full;      // identifier, length and contents
  Bytes contents;  // contents only
};

// Reads the element at the start of `in`; `*consumed` is set to its whole size.
core::Result<Element> ReadElement(Bytes in, size_t* consumed);

// An object identifier kept as its DER contents; compared by those bytes.
class Oid {
 public:
  Oid() = default;
  // Checks the encoding of each component.
  static core::Result<Oid> FromContents(Bytes contents);
  // For the program's own constants; the text must be a valid dotted identifier.
  static Oid FromDotted(std::string_view dotted);

  bool empty() const { return der_.empty(); }
  const std::vector<uint8_t>& der() const { return der_; }
  std::string Dotted() const;
  friend bool operator==(const Oid&, const Oid&) = default;

 private:
  std::vector<uint8_t> der_;
};

// Walks the elements inside a constructed value (or a whole buffer), one after the other.
class Reader {
 public:
  explicit Reader(Bytes data) : rest_(data) {}

  bool empty() const { return rest_.empty(); }
  core::Result<Element> Next();
  // The next element, which must have this class, tag and form.
  core::Result<Element> Expect(Class cls, uint32_t tag, bool constructed);

  core::Result<Element> Sequence() { return Expect(Class::kUniversal, kTagSequence, true); }
  core::Result<Element> Set() { return Expect(Class::kUniversal, kTagSet, true); }
  core::Result<Bytes> OctetString();
  core::Result<int64_t> Integer();
  core::Result<Oid> ObjectId();
  // The contents of an [n] EXPLICIT wrapper: the inner element's encoding.
  core::Result<Bytes> Explicit(uint32_t n);

  // Fails when elements remain that the structure does not define.
  core::Status Finish() const;

 private:
  Bytes rest_;
};

// The value of a DER INTEGER that fits in 64 bits.
core::Result<int64_t> ParseInteger(const Element& e);

}  // namespace pkcs12ext::der
