#!/usr/bin/env bash
# Makes Debian's source packages reachable for apt-get source: when no
# deb-src entry is configured, writes one file of source entries copied from
# the machine's own binary entries of its release (same addresses, suites,
# components and keyring), and refreshes apt's lists.
#   scripts/windows/deb-src.sh --derive CODENAME FILE...   (for its test)
# prints what it would write for those sources files, or "configured".
set -euo pipefail

list_dir=/etc/apt/sources.list.d
ours=$list_dir/fenlio-deb-src.sources

has_deb_src() {
  [ ${#sources[@]} -gt 0 ] || return 1
  awk '
    FNR == 1 { if (types && !off) found = 1; types = 0; off = 0 }
    /^[ \t]*deb-src[ \t]/ { found = 1 }
    /^[Tt]ypes:/ && / deb-src( |$)/ { types = 1 }
    /^[Ee]nabled:[ \t]*no/ { off = 1 }
    /^[ \t]*$/ { if (types && !off) found = 1; types = 0; off = 0 }
    END { if (types && !off) found = 1; exit !found }' "${sources[@]}"
}

# One deb822 stanza of source entries per binary entry of this release;
# suites of other releases and third-party archives are left out.
derive() {
  awk -v codename="$codename" '
    function suites_of(list,   n, i, s, out) {
      n = split(list, s, /[ \t]+/); out = ""
      for (i = 1; i <= n; i++)
        if (s[i] == codename || index(s[i], codename "-") == 1) out = out (out == "" ? "" : " ") s[i]
      return out
    }
    function emit(uris, suites, comps, signed) {
      suites = suites_of(suites)
      if (uris == "" || suites == "") return
      printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uris, suites, comps
      if (signed != "") printf "Signed-By: %s\n", signed
      print ""
    }
    function flush() {
      if (is_deb && !off) emit(f["uris"], f["suites"], f["components"], f["signed-by"])
      delete f; key = ""; is_deb = 0; off = 0
    }
    FNR == 1 { flush() }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[ \t]*#/) next
      if ($0 ~ /^[ \t]*$/) { flush(); next }
      if ($0 ~ /^[ \t]/) { if (key != "") f[key] = f[key] "\n" $0; next }
      key = tolower(substr($0, 1, index($0, ":") - 1))
      val = substr($0, index($0, ":") + 1); sub(/^[ \t]+/, "", val); sub(/[ \t]+$/, "", val)
      f[key] = val
      if (key == "types" && (" " val " ") ~ / deb /) is_deb = 1
      if (key == "enabled" && tolower(val) == "no") off = 1
      next
    }
    /^[ \t]*deb[ \t]/ {
      line = $0; sub(/#.*/, "", line); sub(/[ \t]+$/, "", line); signed = ""
      if (match(line, /\[[^]]*\]/)) {
        opts = substr(line, RSTART + 1, RLENGTH - 2); line = substr(line, 1, RSTART - 1) substr(line, RSTART + RLENGTH)
        if (match(opts, /signed-by=[^ \t]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
      }
      n = split(line, w, /[ \t]+/); start = (w[1] == "" ? 2 : 1)
      comps = ""
      for (i = start + 3; i <= n; i++) comps = comps (comps == "" ? "" : " ") w[i]
      emit(w[start + 1], w[start + 2], comps, signed)
    }
    END { flush() }' "${sources[@]}"
}

if [ "${1:-}" = --derive ]; then
  codename=$2
  shift 2
  sources=("$@")
  if has_deb_src; then echo configured; else derive; fi
  exit 0
fi

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || { echo "windows.sh: deb-src: /etc/os-release names no release codename" >&2; exit 1; }
sources=()
[ -f /etc/apt/sources.list ] && sources+=(/etc/apt/sources.list)
for f in "$list_dir"/*.list "$list_dir"/*.sources; do [ -f "$f" ] && sources+=("$f"); done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
refresh() {
  if ! "${sudo_cmd[@]}" apt-get update -q >/dev/null; then
    echo "windows.sh: deb-src: apt-get update failed ($1)" >&2
    exit 1
  fi
}

if has_deb_src; then
  # Configured, but apt may not have read the source lists yet.
  [ -n "$(apt-cache showsrc curl 2>/dev/null)" ] || refresh "reading the source lists"
  exit 0
fi
entries=$(derive)
if [ -z "$entries" ]; then
  echo "windows.sh: deb-src: no apt entry for release $codename to derive a source entry from" >&2
  exit 1
fi
printf '# Source packages for the Windows build (scripts/windows.sh), derived from\n# the binary entries of this release.\n%s\n' "$entries" \
  | "${sudo_cmd[@]}" tee "$ours.tmp" >/dev/null
"${sudo_cmd[@]}" mv "$ours.tmp" "$ours"
echo "windows.sh: added $ours"
refresh "after adding $ours"
