#include "pkcs12ext/records.h"

namespace pkcs12ext {
namespace {

using der::Class;
using der::Element;
using der::Reader;

core::Result<Reader> SequenceOf(const Element& e) {
  if (e.cls != Class::kUniversal || e.tag != der::kTagSequence || !e.constructed) {
    return core::Error("der: expected a constructed SEQUENCE");
  }
  return Reader(e.contents);
}

// The one SEQUENCE that fills `in`, opened for reading its fields.
core::Result<Reader> TopSequence(Bytes in) {
  ASSIGN_OR_RETURN(Element e, unmarshal(in));
  return SequenceOf(e);
}

core::Result<Reader> NextSequence(Reader& r) {
  ASSIGN_OR_RETURN(Element e, r.Sequence());
  return Reader(e.contents);
}

core::Result<algorithmIdentifier> ReadAlgorithmIdentifier(Reader& r) {
  ASSIGN_OR_RETURN(Reader in, NextSequence(r));
  algorithmIdentifier out;
  ASSIGN_OR_RETURN(out.Algorithm, in.ObjectId());
  if (!in.empty()) {
    ASSIGN_OR_RETURN(Element params, in.Next());
    out.Parameters = params.full;
  }
  RETURN_IF_ERROR(in.Finish());
  return out;
}

core::Result<contentInfo> ReadContentInfo(Reader& r) {
  ASSIGN_OR_RETURN(Reader in, NextSequence(r));
  contentInfo out;
  ASSIGN_OR_RETURN(out.ContentType, in.ObjectId());
  if (!in.empty()) {
    ASSIGN_OR_RETURN(out.Content, in.Explicit(0));
  }
  RETURN_IF_ERROR(in.Finish());
  return out;
}

core::Result<macData> ReadMacData(Reader& r) {
  ASSIGN_OR_RETURN(Reader in, NextSequence(r));
  macData out;
  ASSIGN_OR_RETURN(Reader digest, NextSequence(in));
  ASSIGN_OR_RETURN(out.Mac.Algorithm, ReadAlgorithmIdentifier(digest));
  ASSIGN_OR_RETURN(out.Mac.Digest, digest.OctetString());
  RETURN_IF_ERROR(digest.Finish());
  ASSIGN_OR_RETURN(out.MacSalt, in.OctetString());
  if (!in.empty()) {
    ASSIGN_OR_RETURN(out.Iterations, in.Integer());
  }
  RETURN_IF_ERROR(in.Finish());
  return out;
}

core::Result<safeBag> ReadSafeBag(Reader& r) {
  ASSIGN_OR_RETURN(Reader in, NextSequence(r));
  safeBag out;
  ASSIGN_OR_RETURN(out.Id, in.ObjectId());
  ASSIGN_OR_RETURN(Bytes value, in.Explicit(0));
  out.Value.assign(value.begin(), value.end());
  if (!in.empty()) {
    // The attributes (names, key ids) are not used, but they must be well formed.
    ASSIGN_OR_RETURN(Element set, in.Set());
    Reader attrs(set.contents);
    while (!attrs.empty()) {
      ASSIGN_OR_RETURN(Reader attr, NextSequence(attrs));
      pkcs12Attribute a;
      ASSIGN_OR_RETURN(a.Id, attr.ObjectId());
      ASSIGN_OR_RETURN(Element values, attr.Set());
      a.Value = values.full;
      RETURN_IF_ERROR(attr.Finish());
    }
  }
  RETURN_IF_ERROR(in.Finish());
  return out;
}

}  // namespace

core::Result<der::Element> unmarshal(Bytes in) {
  Reader r(in);
  ASSIGN_OR_RETURN(Element e, r.Next());
  if (!r.empty()) return core::Error("pkcs12: trailing data found");
  return e;
}

core::Result<pfxPdu> parsePfxPdu(Bytes in) {
  ASSIGN_OR_RETURN(Reader r, TopSequence(in));
  pfxPdu out;
  ASSIGN_OR_RETURN(out.Version, r.Integer());
  ASSIGN_OR_RETURN(out.AuthSafe, ReadContentInfo(r));
  if (!r.empty()) {
    ASSIGN_OR_RETURN(out.MacData, ReadMacData(r));
  }
  RETURN_IF_ERROR(r.Finish());
  return out;
}

core::Result<std::vector<contentInfo>> parseContentInfos(Bytes in) {
  ASSIGN_OR_RETURN(Reader r, TopSequence(in));
  std::vector<contentInfo> out;
  while (!r.empty()) {
    ASSIGN_OR_RETURN(contentInfo ci, ReadContentInfo(r));
    out.push_back(std::move(ci));
  }
  return out;
}

core::Result<encryptedData> parseEncryptedData(Bytes in) {
  ASSIGN_OR_RETURN(Reader r, TopSequence(in));
  encryptedData out;
  ASSIGN_OR_RETURN(out.Version, r.Integer());
  ASSIGN_OR_RETURN(Reader eci, NextSequence(r));
  ASSIGN_OR_RETURN(out.EncryptedContentInfo.ContentType, eci.ObjectId());
  ASSIGN_OR_RETURN(out.EncryptedContentInfo.ContentEncryptionAlgorithm,
                   ReadAlgorithmIdentifier(eci));
  if (!eci.empty()) {
    // [0] IMPLICIT OCTET STRING: primitive in DER.
    ASSIGN_OR_RETURN(Element content, eci.Expect(Class::kContext, 0, false));
    out.EncryptedContentInfo.EncryptedContent = content.contents;
  }
  RETURN_IF_ERROR(eci.Finish());
  RETURN_IF_ERROR(r.Finish());
  return out;
}

core::Result<std::vector<safeBag>> parseSafeBags(Bytes in) {
  ASSIGN_OR_RETURN(Reader r, TopSequence(in));
  std::vector<safeBag> out;
  while (!r.empty()) {
    ASSIGN_OR_RETURN(safeBag bag, ReadSafeBag(r));
    out.push_back(std::move(bag));
  }
  return out;
}

core::Result<certBag> parseCertBag(Bytes in) {
  ASSIGN_OR_RETURN(Reader r, TopSequence(in));
  certBag out;
  ASSIGN_OR_RETURN(out.Id, r.ObjectId());
  ASSIGN_OR_RETURN(Bytes wrapped, r.Explicit(0));
  Reader data(wrapped);
  ASSIGN_OR_RETURN(out.Data, data.OctetString());
  RETURN_IF_ERROR(data.Finish());
  RETURN_IF_ERROR(r.Finish());
  return out;
}

core::Result<encryptedPrivateKeyInfo> parseEncryptedPrivateKeyInfo(Bytes in) {
  ASSIGN_OR_RETURN(Reader r, TopSequence(in));
  encryptedPrivateKeyInfo out;
  ASSIGN_OR_RETURN(out.AlgorithmIdentifier, ReadAlgorithmIdentifier(r));
  ASSIGN_OR_RETURN(out.EncryptedData, r.OctetString());
  RETURN_IF_ERROR(r.Finish());
  return out;
}

core::Result<pbeParams> parsePbeParams(Bytes in) {
  ASSIGN_OR_RETURN(Reader r, TopSequence(in));
  pbeParams out;
  ASSIGN_OR_RETURN(out.Salt, r.OctetString());
  ASSIGN_OR_RETURN(out.Iterations, r.Integer());
  RETURN_IF_ERROR(r.Finish());
  return out;
}

core::Result<Bytes> parseOctetString(Bytes in) {
  ASSIGN_OR_RETURN(Element e, unmarshal(in));
  if (e.cls != Class::kUniversal || e.tag != der::kTagOctetString || e.constructed) {
    return core::Error("der: expected a primitive OCTET STRING");
  }
  return e.contents;
}

#define PKCS12EXT_OID(name, dotted)                           \
  const der::Oid& name() {                                    \
    static const der::Oid oid = der::Oid::FromDotted(dotted); \
    return oid;                                               \
  }
PKCS12EXT_OID(oidDataContentType, "1.2.840.113549.1.7.1")
PKCS12EXT_OID(oidEncryptedDataContentType, "1.2.840.113549.1.7.6")
PKCS12EXT_OID(oidCertBag, "1.2.840.113549.1.12.10.1.3")
PKCS12EXT_OID(oidPKCS8ShroundedKeyBag, "1.2.840.113549.1.12.10.1.2")
PKCS12EXT_OID(oidCertTypeX509Certificate, "1.2.840.113549.1.9.22.1")
PKCS12EXT_OID(oidSHA1, "1.3.14.3.2.26")
PKCS12EXT_OID(oidPBEWithSHAAnd3KeyTripleDESCBC, "1.2.840.113549.1.12.1.3")
PKCS12EXT_OID(oidPBEWithSHAAnd40BitRC2CBC, "1.2.840.113549.1.12.1.6")
#undef PKCS12EXT_OID

}  // namespace pkcs12ext
