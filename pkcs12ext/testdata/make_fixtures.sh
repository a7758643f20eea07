#!/bin/sh
# Makes the bundles that pkcs12_test reads, with the openssl command line. The keys are made
# here too; they protect nothing and exist only for these tests. Run from any folder; the
# files are written beside this script.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

days=36500
openssl ecparam -name prime256v1 -genkey -noout -out "$work/root.key"
openssl req -x509 -new -key "$work/root.key" -subj "/CN=Fixture Root CA" -days $days \
  -addext basicConstraints=critical,CA:TRUE -out "$work/root.crt"

openssl ecparam -name prime256v1 -genkey -noout -out "$work/inter.key"
openssl req -new -key "$work/inter.key" -subj "/CN=Fixture Intermediate CA" -out "$work/inter.csr"
printf 'basicConstraints=critical,CA:TRUE\n' > "$work/ca.ext"
openssl x509 -req -in "$work/inter.csr" -CA "$work/root.crt" -CAkey "$work/root.key" \
  -CAcreateserial -days $days -extfile "$work/ca.ext" -out "$work/inter.crt"

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/user.key"
openssl req -new -key "$work/user.key" -subj "/CN=Fixture User" -out "$work/user.csr"
openssl x509 -req -in "$work/user.csr" -CA "$work/root.crt" -CAkey "$work/root.key" \
  -CAcreateserial -days $days -out "$work/user.crt"

openssl ecparam -name prime256v1 -genkey -noout -out "$work/leaf.key"
openssl req -new -key "$work/leaf.key" -subj "/CN=Fixture Leaf" -out "$work/leaf.csr"
openssl x509 -req -in "$work/leaf.csr" -CA "$work/inter.crt" -CAkey "$work/inter.key" \
  -CAcreateserial -days $days -out "$work/leaf.crt"
cat "$work/inter.crt" "$work/root.crt" > "$work/chain.crt"

user="-inkey $work/user.key -in $work/user.crt -certfile $work/root.crt"
export_p12() {
  out=$1
  shift
  openssl pkcs12 -export "$@" -out "$out"
}

# Certificates under RC2-40, key under triple DES, SHA-1 MAC.
export_p12 legacy.p12 -legacy $user -passout pass:fixture
# Certificates and key under triple DES.
export_p12 des3.p12 -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 $user \
  -passout pass:fixture
# Certificates in a plain data item.
export_p12 plaincerts.p12 -keypbe PBE-SHA1-3DES -certpbe NONE -macalg sha1 $user \
  -passout pass:fixture
# MAC without an iteration count (the default of 1).
export_p12 nomaciter.p12 -legacy -nomaciter $user -passout pass:fixture
export_p12 nomac.p12 -legacy -nomac $user -passout pass:fixture
export_p12 emptypass.p12 -legacy $user -passout pass:
# Today's default: PBES2 with AES and a SHA-256 MAC.
export_p12 default.p12 $user -passout pass:fixture
# A key and a chain of three certificates.
export_p12 chain3.p12 -legacy -inkey "$work/leaf.key" -in "$work/leaf.crt" \
  -certfile "$work/chain.crt" -passout pass:fixture
# Only the key: an authenticated safe of one item.
export_p12 nocerts.p12 -legacy -nocerts -inkey "$work/user.key" -passout pass:fixture
# A password of non-ASCII characters (in the Basic Multilingual Plane).
export_p12 unicode.p12 -legacy $user -passout pass:"pässwörd€"

# One byte after the PFX.
cp legacy.p12 trailing.p12
printf '\000' >> trailing.p12

# The seeds of the fuzz targets.
mkdir -p fuzz_decode fuzz_der
cp legacy.p12 des3.p12 nomaciter.p12 fuzz_decode/
cp legacy.p12 fuzz_der/
openssl x509 -in "$work/user.crt" -outform DER -out fuzz_der/cert.der
# The two safe-bag lists of the bundle with plain items: certificate bags, and the key bag.
auth=$(openssl asn1parse -inform DER -in plaincerts.p12 | awk -F: '/OCTET STRING/ {print $1+0; exit}')
set -- $(openssl asn1parse -inform DER -in plaincerts.p12 -strparse "$auth" |
  awk -F: '/d=3 .*OCTET STRING/ {print $1+0}')
openssl asn1parse -inform DER -in plaincerts.p12 -strparse "$auth" -strparse "$1" -noout \
  -out fuzz_der/certbags.der
openssl asn1parse -inform DER -in plaincerts.p12 -strparse "$auth" -strparse "$2" -noout \
  -out fuzz_der/keybags.der
