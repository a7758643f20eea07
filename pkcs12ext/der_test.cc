#include "pkcs12ext/der.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkcs12ext/records.h"

namespace pkcs12ext::der {
namespace {

using V = std::vector<uint8_t>;

struct ElementCase {
  const char* name;
  V in;
  const char* error;  // null: read
  uint32_t tag = 0;
  size_t contents = 0;
};

TEST(DerTest, ReadsOnlyDistinguishedHeaders) {
  const ElementCase cases[] = {
      {"short length", {0x04, 0x02, 0xaa, 0xbb}, nullptr, 4, 2},
      {"long length",
       [] {
         V v{0x04, 0x81, 0x80};
         v.resize(3 + 128);
         return v;
       }(),
       nullptr, 4, 128},
      {"high tag", {0x9f, 0x21, 0x00}, nullptr, 33, 0},
      {"empty input", {}, "der: data truncated"},
      {"header only", {0x30}, "der: data truncated"},
      {"indefinite length", {0x30, 0x80, 0x00, 0x00}, "der: indefinite length is not allowed"},
      {"length with a leading zero", {0x04, 0x81, 0x05, 1, 2, 3, 4, 5}, "der: non-minimal length"},
      {"long form for a short length", {0x04, 0x82, 0x00, 0x01, 0x00}, "der: non-minimal length"},
      {"long form below 128", {0x04, 0x81, 0x7f}, "der: non-minimal length"},
      {"reserved length form", {0x04, 0xff}, "der: reserved length form"},
      {"length of five bytes", {0x04, 0x85, 1, 0, 0, 0, 0}, "der: length too large"},
      {"length beyond the input", {0x04, 0x05, 1, 2}, "der: data truncated"},
      {"huge length beyond the input",
       {0x04, 0x84, 0xff, 0xff, 0xff, 0xff, 1},
       "der: data truncated"},
      {"length bytes cut", {0x04, 0x83, 0x01}, "der: data truncated"},
      {"high tag with a low number", {0x9f, 0x1e, 0x00}, "der: non-minimal tag"},
      {"high tag with a leading zero group", {0x9f, 0x80, 0x21, 0x00}, "der: non-minimal tag"},
      {"high tag cut", {0x9f, 0x81}, "der: data truncated"},
      {"high tag too large",
       {0x9f, 0x90, 0x80, 0x80, 0x80, 0x00, 0x00},
       "der: tag number too large"},
      {"end of contents", {0x00, 0x00}, "der: end-of-contents marker is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t consumed = 0;
    auto e = ReadElement(c.in, &consumed);
    if (c.error == nullptr) {
      ASSERT_TRUE(e.ok()) << e.error().text();
      EXPECT_EQ(e->tag, c.tag);
      EXPECT_EQ(e->contents.size(), c.contents);
      EXPECT_EQ(consumed, c.in.size());
    } else {
      ASSERT_FALSE(e.ok());
      EXPECT_EQ(e.error().text(), c.error);
    }
  }
}

TEST(DerTest, UnmarshalRefusesTrailingBytes) {
  const V one{0x05, 0x00};
  EXPECT_TRUE(unmarshal(one).ok());
  const V two{0x05, 0x00, 0x05, 0x00};
  auto r = unmarshal(two);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "pkcs12: trailing data found");
}

TEST(DerTest, Integers) {
  struct Case {
    V contents;
    int64_t value;
    const char* error;
  };
  const Case cases[] = {
      {{0x03}, 3, nullptr},
      {{0x00, 0x80}, 128, nullptr},
      {{0xff}, -1, nullptr},
      {{0x80}, -128, nullptr},
      {{0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, INT64_MAX, nullptr},
      {{}, 0, "der: empty integer"},
      {{0x00, 0x01}, 0, "der: integer not minimally encoded"},
      {{0xff, 0x80}, 0, "der: integer not minimally encoded"},
      {{0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 0, "der: integer too large"},
  };
  for (const auto& c : cases) {
    V in{0x02, static_cast<uint8_t>(c.contents.size())};
    in.insert(in.end(), c.contents.begin(), c.contents.end());
    Reader r(in);
    auto v = r.Integer();
    if (c.error == nullptr) {
      ASSERT_TRUE(v.ok()) << v.error().text();
      EXPECT_EQ(*v, c.value);
    } else {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().text(), c.error);
    }
  }
  // A constructed integer is BER only.
  const V constructed{0x22, 0x03, 0x02, 0x01, 0x01};
  Reader r(constructed);
  EXPECT_FALSE(r.Integer().ok());
}

TEST(DerTest, PrimitiveTypesRefuseTheConstructedForm) {
  const V octets{0x24, 0x04, 0x04, 0x02, 0xaa, 0xbb};
  Reader r(octets);
  auto o = r.OctetString();
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().text(), "der: [UNIVERSAL 4] must be primitive");
  const V sequence{0x10, 0x00};
  Reader s(sequence);
  EXPECT_FALSE(s.Sequence().ok());
}

TEST(DerTest, ObjectIdentifiers) {
  struct Case {
    const char* dotted;
    V der;
  };
  const Case cases[] = {
      {"1.2.840.113549.1.7.1", {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01}},
      {"1.3.14.3.2.26", {0x2b, 0x0e, 0x03, 0x02, 0x1a}},
      {"2.16.840.1.101.3.4.2.1", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}},
      {"2.999.3", {0x88, 0x37, 0x03}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dotted);
    EXPECT_EQ(Oid::FromDotted(c.dotted).der(), c.der);
    auto oid = Oid::FromContents(c.der);
    ASSERT_TRUE(oid.ok());
    EXPECT_EQ(oid->Dotted(), c.dotted);
  }
  const struct {
    V der;
    const char* error;
  } bad[] = {
      {{}, "der: empty object identifier"},
      {{0x2a, 0x80, 0x01}, "der: non-minimal object identifier component"},
      {{0x2a, 0x86}, "der: object identifier truncated"},
      {{0x2a, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01},
       "der: object identifier component too large"},
  };
  for (const auto& b : bad) {
    auto oid = Oid::FromContents(b.der);
    ASSERT_FALSE(oid.ok());
    EXPECT_EQ(oid.error().text(), b.error);
  }
}

TEST(DerTest, RecordsRefuseFieldsTheyDoNotDefine) {
  // pbeParams with a third field.
  const V extra{0x30, 0x08, 0x04, 0x01, 0xaa, 0x02, 0x01, 0x01, 0x05, 0x00};
  auto p = parsePbeParams(extra);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().text(), "der: unexpected data after the last field");

  const V good{0x30, 0x06, 0x04, 0x01, 0xaa, 0x02, 0x01, 0x07};
  auto q = parsePbeParams(good);
  ASSERT_TRUE(q.ok()) << q.error().text();
  EXPECT_EQ(q->Iterations, 7);
  EXPECT_EQ(q->Salt.size(), 1u);
}

}  // namespace
}  // namespace pkcs12ext::der
