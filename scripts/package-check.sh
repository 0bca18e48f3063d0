#!/usr/bin/env bash
# Makes the Debian package in BUILD_DIR and checks it: the desktop entry, the
# AppStream metadata, lintian, the file list, the manual pages and the bash
# completion; as root it also installs the package, runs the programs, finds the
# manual pages and removes the package again, leaving the system as it was.
#   scripts/package-check.sh BUILD_DIR
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: scripts/package-check.sh BUILD_DIR" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
app_id=org.example.Quillon
started=$SECONDS

step() { echo "== package check: $* =="; }
fail() {
  echo "package check FAILED: $*" >&2
  exit 1
}

for tool in cpack dpkg-deb dpkg-parsechangelog desktop-file-validate appstreamcli lintian man lexgrog gzip file; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done

work=$(mktemp -d)
installed=0
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o Dpkg::Use-Pty=0)

# The packages installed now, one name a line.
installed_packages() {
  dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk '$1 == "ii" { print $2 }' | sort
}

# Removes the package and anything apt brought in for it.
remove_package() {
  "${apt[@]}" remove --purge quillon
  installed=0
  local added
  added=$(comm -13 "$work/before.txt" <(installed_packages))
  if [[ -n $added ]]; then
    echo "removing what the install brought in: $added"
    # shellcheck disable=SC2086 # one package name a word
    "${apt[@]}" remove --purge $added
  fi
}

cleanup() {
  local rc=$?
  if ((installed)); then
    echo "removing the package installed for the check"
    remove_package || rc=1
  fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT

# The version as the build knows it, and every place that repeats it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no CMAKE_PROJECT_VERSION in $build/CMakeCache.txt (configure the build first)"
step "version $version in the changelog, the metainfo and the manual pages"
changelog_version=$(dpkg-parsechangelog -l "$source_dir/packaging/changelog" -S Version)
[[ $changelog_version == "$version" ]] ||
  fail "packaging/changelog's newest entry is $changelog_version, the project is $version"
grep -q "<release version=\"$version\" date=\"[0-9-]*\"" "$source_dir/packaging/$app_id.metainfo.xml" ||
  fail "packaging/$app_id.metainfo.xml has no <release> for $version with a date"
for page in quillon.1 quillon-cli.1; do
  grep -q "^\.TH .* \"Quillon $version\"" "$source_dir/packaging/man/$page" ||
    fail "packaging/man/$page's .TH line does not name Quillon $version"
done

step "cpack -G DEB"
cmake --build "$build"
rm -f "$build"/quillon_*.deb
(cd "$build" && cpack -G DEB)
deb=$build/quillon_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "cpack made no $deb"
dpkg-deb --info "$deb"
dpkg-deb -x "$deb" "$work/root"

step "desktop-file-validate"
desktop-file-validate "$work/root/usr/share/applications/$app_id.desktop"
grep -qx "Exec=quillon" "$work/root/usr/share/applications/$app_id.desktop" || fail "the desktop entry does not start quillon"
grep -qx "Icon=$app_id" "$work/root/usr/share/applications/$app_id.desktop" || fail "the desktop entry's icon is not $app_id"

step "appstreamcli validate"
appstreamcli validate --no-net --strict "$work/root/usr/share/metainfo/$app_id.metainfo.xml"

step "lintian"
# Errors fail the check; warnings and notes are printed (packaging/CMakeLists.txt
# says why the remaining notes stay).
lintian --fail-on error --display-info "$deb"

step "dpkg -c against the expected files"
expected=(
  usr/bin/quillon
  usr/bin/quillon-cli
  "usr/share/applications/$app_id.desktop"
  "usr/share/metainfo/$app_id.metainfo.xml"
  "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
  "usr/share/icons/hicolor/16x16/apps/$app_id.png"
  "usr/share/icons/hicolor/32x32/apps/$app_id.png"
  "usr/share/icons/hicolor/48x48/apps/$app_id.png"
  "usr/share/icons/hicolor/64x64/apps/$app_id.png"
  "usr/share/icons/hicolor/128x128/apps/$app_id.png"
  "usr/share/icons/hicolor/256x256/apps/$app_id.png"
  usr/share/man/man1/quillon.1.gz
  usr/share/man/man1/quillon-cli.1.gz
  usr/share/bash-completion/completions/quillon-cli
  usr/share/doc/quillon/copyright
  usr/share/doc/quillon/changelog.gz
)
dpkg -c "$deb" | tee "$work/contents.txt"
# The files (not folders) of the package, without the leading "./".
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$work/contents.txt" | sort >"$work/files.txt"
printf '%s\n' "${expected[@]}" | sort >"$work/expected.txt"
missing=$(comm -13 "$work/files.txt" "$work/expected.txt")
extra=$(comm -23 "$work/files.txt" "$work/expected.txt")
[[ -z $extra ]] || echo "note: files beyond the expected list: $extra"
[[ -z $missing ]] || fail "files missing from the package: $missing"
for program in quillon quillon-cli; do
  file "$work/root/usr/bin/$program" | grep -q ', stripped' || fail "usr/bin/$program is not stripped"
done

step "manual pages (man --warnings, groff -ww, lexgrog)"
for page in quillon quillon-cli; do
  gz=$work/root/usr/share/man/man1/$page.1.gz
  gzip -t "$gz"
  # man's own check (as lintian runs it), then every warning groff has.
  warnings=$({
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$gz"
    gzip -dc "$gz" | LC_ALL=C.UTF-8 groff -man -ww -z -k -Tutf8
  } 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$page.1 renders with warnings: $warnings"
  lexgrog "$gz" || fail "lexgrog cannot read the NAME section of $page.1"
done

step "bash completion"
words=$(bash -c 'source "$1"; COMP_WORDS=(quillon-cli lo); COMP_CWORD=1; _quillon_cli; echo "${COMPREPLY[*]}"' \
  _ "$work/root/usr/share/bash-completion/completions/quillon-cli")
[[ $words == lookup ]] || fail "completing \"quillon-cli lo\" gave \"$words\", not \"lookup\""
echo "quillon-cli lo<TAB> -> $words"

if [[ $(id -u) -ne 0 ]]; then
  echo "package check: not running as root, so the install step (apt-get install, quillon-cli --version, man -w, apt-get remove) is SKIPPED"
elif dpkg-query -W -f='${Status}' quillon 2>/dev/null | grep -q "install ok installed"; then
  echo "package check: quillon is already installed on this system, so the install step is SKIPPED (it would replace and then remove that installation)"
else
  step "apt-get install, run, man -w, apt-get remove"
  installed_packages >"$work/before.txt"
  # Container images often tell dpkg to leave out /usr/share/man; let Quillon's pages
  # in for the check, so that man -w tests the package and not the image.
  include_man=()
  while read -r pattern; do
    # shellcheck disable=SC2053 # the pattern is dpkg's glob
    if [[ /usr/share/man/man1/quillon-cli.1.gz == $pattern ]]; then
      echo "note: dpkg excludes $pattern here; the check installs Quillon's manual pages all the same"
      include_man=(-o "Dpkg::Options::=--path-include=/usr/share/man/man1/quillon*")
    fi
  done < <(cat /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/* 2>/dev/null | sed -n 's/^path-exclude[= ]*//p')
  installed=1
  "${apt[@]}" install --no-install-recommends "${include_man[@]}" "$deb"
  out=$(/usr/bin/quillon-cli --version)
  [[ $out == "quillon-cli $version" ]] || fail "quillon-cli --version wrote \"$out\""
  echo "$out"
  out=$(/usr/bin/quillon --version)
  [[ $out == "quillon $version" ]] || fail "quillon --version wrote \"$out\""
  echo "$out"
  for page in quillon-cli quillon; do
    where=$(env -u MANPATH man -w "$page") || fail "man -w $page finds no page"
    [[ $where == /usr/share/man/man1/$page.1.gz ]] || fail "man -w $page found $where"
    echo "man -w $page: $where"
  done
  remove_package
  if dpkg-query -W -f='${Status}' quillon 2>/dev/null | grep -q "install ok installed"; then
    fail "quillon is still installed"
  fi
  [[ ! -e /usr/bin/quillon-cli ]] || fail "/usr/bin/quillon-cli is still there after the removal"
  installed_packages | cmp -s "$work/before.txt" - ||
    fail "the installed packages differ from before the check"
fi

echo "package check passed in $((SECONDS - started)) s: $deb"
