#!/usr/bin/env bash
# quillon-cli's bash completion: what it offers for a table of command lines (the
# last word is the one being completed), and that it offers every command of the
# command table in cli/main.cpp.
#   completion_test.sh COMPLETION_FILE CLI_MAIN_CPP
set -euo pipefail
completion=$1
main_cpp=$2
# shellcheck source=/dev/null
source "$completion"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/subdir" "$dir/sub dir"
touch "$dir/subfile.json" "$dir/sub file.db"

failures=0

# The words offered for the command line, sorted and joined with "|".
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _quillon_cli
  ((${#COMPREPLY[@]})) || return 0
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|'
}

# check EXPECTED WORD...: the command line WORD... is offered EXPECTED.
check() {
  local expected=$1
  shift
  local got
  got=$(offers "$@")
  if [[ $got != "$expected" ]]; then
    echo "FAIL: [$*] offered \"$got\", expected \"$expected\""
    failures=$((failures + 1))
  fi
}

check 'lookup' quillon-cli lo
check 'base64-decode|base64-encode' quillon-cli base
check 'config' quillon-cli con
check '--help|--version' quillon-cli --
check 'decode|download|downloads' quillon-cli help d
check 'download|downloads' quillon-cli downl
check '--json' quillon-cli lookup --j
check '--delimited' quillon-cli records --d
check '--dir' quillon-cli download --d
check '--|--dir|--help' quillon-cli download c123456789 --
check '' quillon-cli download -- c123456789 --
check '--help' quillon-cli kind --
check '' quillon-cli kind thunder
check '' quillon-cli records db.sqlite SEL
check "$dir/sub dir|$dir/sub file.db|$dir/subdir|$dir/subfile.json" quillon-cli json "$dir/sub"
check "$dir/sub dir|$dir/sub file.db|$dir/subdir|$dir/subfile.json" quillon-cli records "$dir/sub"
check "$dir/sub dir|$dir/sub file.db|$dir/subdir|$dir/subfile.json" quillon-cli script "$dir/sub"
check "$dir/sub dir|$dir/subdir" quillon-cli download --dir "$dir/sub"
check "$dir/sub dir|$dir/subdir" quillon-cli download --dir = "$dir/sub"
check "--dir=$dir/sub dir|--dir=$dir/subdir" quillon-cli download "--dir=$dir/sub"
check 'clear|pause|remove|resume|retry' quillon-cli downloads ''
check 'remove|resume|retry' quillon-cli downloads re
check '--help|--json' quillon-cli downloads --
check '' quillon-cli downloads --json ''
check '--delete-file' quillon-cli downloads remove 3 --
check '' quillon-cli downloads remove --delete-file 3 --
check '' quillon-cli downloads pause 3 --

# Every command in the table, as `{"name", SomethingCommand,` lines.
mapfile -t commands < <(sed -n 's/^ *{"\([a-z0-9-]*\)", *\(nullptr\|[A-Za-z0-9]*Command\),.*/\1/p' "$main_cpp")
if ((${#commands[@]} < 10)); then
  echo "FAIL: found only ${#commands[@]} commands in $main_cpp"
  failures=$((failures + 1))
fi
all="|$(offers quillon-cli '')|"
for command in "${commands[@]}"; do
  if [[ $all != *"|$command|"* ]]; then
    echo "FAIL: the command \"$command\" is not completed"
    failures=$((failures + 1))
  fi
done

((failures == 0)) || exit 1
echo "completion: all cases passed (${#commands[@]} commands in the table)"
