#!/usr/bin/env bash
# Reads a program's import table and header, as Windows XP SP3's loader would, and fails where
# XP could not start it: a function, from any DLL, that is not on the list of those known to be
# in XP SP3 (xp_imports_allowed.txt beside this script), or a subsystem version above XP's 5.01.
#
# Usage: xp_imports_test.sh OBJDUMP PROGRAM.exe
set -uo pipefail

objdump=$1
program=$2

# Every function the program may import, with the oldest Windows that has it: a new import
# fails here until it is added there with its version.
readonly allowed_list=$(dirname "$0")/xp_imports_allowed.txt

# The Windows versions up to XP SP3, whose loader must find every import, and the later ones.
readonly xp_or_older="NT3.1 NT3.5 NT4 2000 XP XP-SP1 XP-SP2 XP-x64 XP-SP3"
readonly after_xp="Vista 7 8 8.1 10 11"

# XP's subsystem version: 5.01.
readonly xp_subsystem=501

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

dump=$("$objdump" -p "$program") || { echo "cannot read $program" >&2; exit 2; }

imports=$(awk '
  /^[[:space:]]*DLL Name:/ { dll = tolower($3); print "DLL " dll; next }
  dll != "" && /^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[A-Za-z_]/ { print "FN " dll " " $3 }
  /^$/ { if (dll != "") blank++ }
' <<<"$dump")

dll_count=$(grep -c '^DLL ' <<<"$imports")
function_count=$(grep -c '^FN ' <<<"$imports")
if [ "$dll_count" -eq 0 ] || [ "$function_count" -eq 0 ]; then
  fail "no import table read from $program: the check would pass anything"
fi

allowed=$(grep -v -e '^#' -e '^[[:space:]]*$' "$allowed_list" |
  awk '{ print "FN " tolower($1) " " $2 " " $3 }') || { echo "cannot read $allowed_list" >&2; exit 2; }

while read -r _ dll function; do
  entry=$(grep -F "FN $dll $function " <<<"$allowed" | head -n 1)
  if [ -z "$entry" ]; then
    fail "imports $function from $dll, which is not in $allowed_list: add it with the oldest" \
         "Windows that has it"
    continue
  fi
  version=${entry##* }
  if [[ " $after_xp " == *" $version "* ]]; then
    fail "imports $function from $dll: Windows $version and later only"
  elif [[ " $xp_or_older " != *" $version "* ]]; then
    fail "$function from $dll is listed with '$version', not a Windows version"
  fi
done < <(grep '^FN ' <<<"$imports")

major=$(awk '/^MajorSubsystemVersion/ { print $2 }' <<<"$dump")
minor=$(awk '/^MinorSubsystemVersion/ { print $2 }' <<<"$dump")
if [ -z "$major" ] || [ -z "$minor" ]; then
  fail "no subsystem version in the header of $program"
elif [ $((major * 100 + minor)) -gt "$xp_subsystem" ]; then
  fail "subsystem version $major.$minor: XP's loader refuses anything above 5.01"
fi

echo "$program: $dll_count DLLs, $function_count functions, subsystem $major.$minor"
[ "$failures" -eq 0 ]
