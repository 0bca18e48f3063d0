#!/usr/bin/env bash
# The manual pages: they render without a warning, lexgrog reads their NAME
# line, both carry the same SETTINGS section with every setting that
# `quillon-cli config` lists and the README's table holds, and quillon-cli(1)
# describes every command of cli/main.cpp's table.
#   manpages_test.sh SOURCE_DIR QUILLON_CLI
set -euo pipefail
source_dir=$1
cli=$2
man_dir=$source_dir/packaging/man
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

for page in quillon.1 quillon-cli.1; do
  # man's own check (as lintian runs it), then every warning groff has.
  warnings=$({
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man_dir/$page"
    LC_ALL=C.UTF-8 groff -man -ww -z -k -Tutf8 "$man_dir/$page"
  } 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$page renders with warnings: $warnings"
  lexgrog "$man_dir/$page" >/dev/null || fail "lexgrog cannot read the NAME line of $page"
done

settings() { sed -n '/^\.SH SETTINGS/,/^\.SH /p' "$man_dir/$1"; }
[[ -n $(settings quillon.1) ]] || fail "quillon.1 has no SETTINGS section"
[[ $(settings quillon.1) == "$(settings quillon-cli.1)" ]] ||
  fail "the SETTINGS sections of quillon.1 and quillon-cli.1 differ"

# Every setting the program knows (`key = value  (source)` lines of `config`,
# with no settings file and none of the variables set), each also in the
# README's table (`| key | QUILLON_KEY | meaning | default |`).
config_home=$(mktemp -d)
trap 'rm -rf "$config_home"' EXIT
mapfile -t keys < <(env $(env | sed -n 's/^\(QUILLON_[A-Z0-9_]*\)=.*/-u \1/p') \
  XDG_CONFIG_HOME="$config_home" "$cli" config | sed -n 's/^\([a-z0-9_]*\) *= .*/\1/p')
((${#keys[@]} >= 15)) || fail "quillon-cli config lists only ${#keys[@]} settings"
for key in "${keys[@]}"; do
  variable=${key^^}
  grep -q "^| $key | QUILLON_$variable |" "$source_dir/README.md" ||
    fail "the setting $key (QUILLON_$variable) is not in the README's table"
  grep -q "^\.BR $key \" (\" QUILLON_$variable )\$" "$man_dir/quillon.1" ||
    fail "the setting $key (QUILLON_$variable) is not in the SETTINGS section"
done

mapfile -t commands < <(sed -n 's/^ *{"\([a-z0-9-]*\)", *\(nullptr\|[A-Za-z0-9]*Command\),.*/\1/p' "$source_dir/cli/main.cpp")
((${#commands[@]} >= 10)) || fail "found only ${#commands[@]} commands in cli/main.cpp"
# The COMMANDS section's item headers, with "\-" read as "-".
headers=$(sed -n '/^\.SH COMMANDS/,/^\.SH /p' "$man_dir/quillon-cli.1" | sed -n '/^\.TP/{n;p}' | sed 's/\\-/-/g')
for command in "${commands[@]}"; do
  grep -Eq "^\.B[IR]? \"?$command( |\"|\$)" <<<"$headers" ||
    fail "quillon-cli.1 does not describe the command \"$command\""
done

((failures == 0)) || exit 1
echo "manual pages: no warnings, ${#keys[@]} settings and ${#commands[@]} commands described"
