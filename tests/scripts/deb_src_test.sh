#!/usr/bin/env bash
# The source entries the Windows build adds are the machine's own binary
# entries of its release, nothing else; an existing deb-src entry means none
# is added. Each case is a folder of apt sources files and what is expected.
#   deb_src_test.sh scripts/windows/deb-src.sh
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# case NAME EXPECTED: runs the script over the files written into
# $work/NAME (in name order) and compares with EXPECTED.
case_() {
  local name=$1 expected=$2 got
  got=$(bash "$script" --derive bookworm "$work/$name"/* 2>&1)
  if [ "$got" != "$expected" ]; then
    echo "FAIL $name"; diff <(echo "$expected") <(echo "$got") | sed 's/^/  /'
    failed=1
  else
    echo "ok   $name"
  fi
}
file() { mkdir -p "$work/$1"; cat >"$work/$1/$2"; }

file deb822 debian.sources <<'S'
Types: deb
# a comment between fields
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
S
case_ deb822 "$(cat <<'E'
Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
E
)"

# Other releases' suites and third-party archives stay out; a disabled
# entry too.
file others a.sources <<'S'
Types: deb
URIs: http://mirror.example/debian
Suites: bookworm trixie cloud-sdk-bookworm
Components: main

Types: deb
URIs: http://vendor.example/node
Suites: nodistro
Components: main

Enabled: no
Types: deb
URIs: http://old.example/debian
Suites: bookworm
Components: main
S
case_ others "$(cat <<'E'
Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm
Components: main
E
)"

# One-line entries: options dropped but the keyring, comments cut.
file oneline sources.list <<'S'
deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://mirror.example/debian bookworm main non-free # comment
  deb http://mirror.example/debian-security bookworm-security main
# deb http://commented.example/debian bookworm main
S
case_ oneline "$(cat <<'E'
Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm
Components: main non-free
Signed-By: /usr/share/keyrings/k.gpg

Types: deb-src
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main
E
)"

# A file whose last line has no line end does not run into the next file,
# and a key given inline (continuation lines) is kept whole.
printf 'Types: deb\nURIs: http://a.example/debian\nSuites: bookworm\nComponents: main' | file twofiles 1.sources
file twofiles 2.sources <<'S'
Types: deb
URIs: http://b.example/debian
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL
 -----END PGP PUBLIC KEY BLOCK-----
S
case_ twofiles "$(cat <<'E'
Types: deb-src
URIs: http://a.example/debian
Suites: bookworm
Components: main

Types: deb-src
URIs: http://b.example/debian
Suites: bookworm
Components: main
Signed-By: 
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL
 -----END PGP PUBLIC KEY BLOCK-----
E
)"

# Existing source entries, in either form, mean nothing is added; disabled
# or commented ones do not count.
file has822 debian.sources <<'S'
Types: deb deb-src
URIs: http://mirror.example/debian
Suites: bookworm
Components: main
S
case_ has822 configured
file hasline sources.list <<'S'
deb http://mirror.example/debian bookworm main
deb-src http://mirror.example/debian bookworm main
S
case_ hasline configured
file disabled debian.sources <<'S'
Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb
URIs: http://mirror.example/debian
Suites: bookworm
Components: main
S
printf '# deb-src http://mirror.example/debian bookworm main\n' | file disabled sources.list
case_ disabled "$(cat <<'E'
Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm
Components: main
E
)"

exit $failed
