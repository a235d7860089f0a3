#!/usr/bin/env bash
# Makes the simulator's test certificate authority and the certificates its
# https listener and the tests use. For tests only: the keys are public, so
# never name ca.pem in the deploy.ini of a real deployment.
#
#   ca.pem / ca.key               "Fenlio Test Authority", the authority a test deploy.ini trusts (ca_file)
#   server.pem / server.key       *.fenlio.localhost, localhost, 127.0.0.1, signed by the authority
#   wrong-host.pem                *.elsewhere.test, signed by the authority (key: server.key)
#   expired.pem                   *.fenlio.localhost, valid only in 2000 (key: server.key)
#   self-signed.pem               *.fenlio.localhost, signed by its own key (server.key)
#   other-authority-server.pem    *.fenlio.localhost, signed by another authority (key: server.key)
#
# Every certificate is valid from 2020 to 2120 (but the expired one), so a
# machine whose clock is a little off still accepts them.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
names="DNS:*.fenlio.localhost,DNS:fenlio.localhost,DNS:localhost,IP:127.0.0.1"
from=20200101000000Z
until=21200101000000Z

cat > "$work/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
dir = $work
database = \$dir/index.txt
serial = \$dir/serial
new_certs_dir = \$dir
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
[any]
organizationName = optional
commonName = supplied
[authority]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
CNF
: > "$work/index.txt"
echo 1000 > "$work/serial"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
request() { openssl req -new -key "$1" -subj "/O=Fenlio tests/CN=$2" -out "$work/req"; }
# sign OUT CA.pem CA.key START END [subjectAltName]: a server certificate (or, without a name list, an authority)
sign() {
  local out=$1 cert=$2 cakey=$3 start=$4 end=$5 san=${6:-}
  local ext=(-extensions authority)
  if [ -n "$san" ]; then
    printf '[server]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
      "$san" > "$work/ext"
    ext=(-extfile "$work/ext" -extensions server)
  fi
  local self=()
  if [ "$cert" = "-" ]; then self=(-selfsign); cert=(); else cert=(-cert "$cert"); fi
  openssl ca -batch -config "$work/ca.cnf" "${self[@]}" "${cert[@]}" -keyfile "$cakey" -in "$work/req" \
    -startdate "$start" -enddate "$end" "${ext[@]}" -notext -out "$work/out.pem" 2>/dev/null
  openssl x509 -in "$work/out.pem" -out "$out"
}

key ca.key
request ca.key "Fenlio Test Authority"
sign ca.pem - ca.key $from $until

key server.key
request server.key fenlio.localhost
sign server.pem ca.pem ca.key $from $until "$names"
sign expired.pem ca.pem ca.key 20000101000000Z 20010101000000Z "$names"
sign wrong-host.pem ca.pem ca.key $from $until "DNS:*.elsewhere.test"
sign self-signed.pem - server.key $from $until "$names"

key "$work/other.key"
request "$work/other.key" "Another Test Authority"
sign "$work/other.pem" - "$work/other.key" $from $until
request server.key fenlio.localhost
sign other-authority-server.pem "$work/other.pem" "$work/other.key" $from $until "$names"
