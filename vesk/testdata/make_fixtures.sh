#!/bin/sh
# Makes the vesk bundles that the vesk tests read, as the cloud issues them: PKCS#12 with the
# empty password, the user's key and certificate first, then the tenant's CA. The keys are
# made here too; they protect nothing and exist only for these tests. Run from any folder; the
# files are written beside this script.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
days=36500

# ca NAME SUBJECT: a self-signed CA certificate.
ca() {
  openssl ecparam -name prime256v1 -genkey -noout -out "$work/$1.key"
  openssl req -x509 -new -key "$work/$1.key" -subj "$2" -days $days \
    -addext basicConstraints=critical,CA:TRUE -out "$work/$1.crt"
}
# user NAME SUBJECT CA: a certificate that is not a CA, issued by CA.
user() {
  openssl ecparam -name prime256v1 -genkey -noout -out "$work/$1.key"
  openssl req -new -key "$work/$1.key" -subj "$2" -out "$work/$1.csr"
  printf 'basicConstraints=critical,CA:FALSE\nextendedKeyUsage=clientAuth\n' > "$work/user.ext"
  openssl x509 -req -in "$work/$1.csr" -CA "$work/$3.crt" -CAkey "$work/$3.key" \
    -CAcreateserial -days $days -extfile "$work/user.ext" -out "$work/$1.crt"
}
# bundle OUT USER [CERTFILE]: the user's key and certificate, then the certificates of CERTFILE.
bundle() {
  out=$1
  name=$2
  shift 2
  extra=""
  [ $# -gt 0 ] && extra="-certfile $1"
  # shellcheck disable=SC2086
  openssl pkcs12 -export -legacy -inkey "$work/$name.key" -in "$work/$name.crt" $extra \
    -passout pass: -out "$out"
}

ca tenant "/CN=Tenant Vesk CA"
ca other "/CN=Other Vesk CA"
ca org "/CN=Tenant Vesk CA/O=Tenant Org"
user alice "/CN=alice@tenant" tenant
user bob "/CN=bob@tenant" tenant
user carol "/CN=carol@tenant" other
user dave "/CN=dave@tenant" tenant
user erin "/CN=erin@tenant" org

# The tenant's CA and a user: alice's and bob's bundles.
bundle alice.p12 alice "$work/tenant.crt"
bundle bob.p12 bob "$work/tenant.crt"
# Another tenant CA.
bundle other_ca.p12 carol "$work/other.crt"
# Two certificates that are not CAs (the later one, alice's, is the user's), then the CA.
cat "$work/alice.crt" "$work/tenant.crt" > "$work/two.crt"
bundle two_users.p12 dave "$work/two.crt"
# No CA at all.
bundle no_ca.p12 alice
# A CA whose subject has an organisation: "CN=Tenant Vesk CA,O=Tenant Org".
bundle o_after_cn.p12 erin "$work/org.crt"

# The seeds of the fuzz target.
mkdir -p fuzz
cp alice.p12 no_ca.p12 o_after_cn.p12 fuzz/
printf '{"_company":"Marvalen","filter":{"ISSUER":{"CN":"x"}},"pattern":"https://h"}' \
  > fuzz/chrome.json
printf 'SERIALNUMBER=1,CN = Tenant Vesk CA,O=Org' > fuzz/subject.txt
