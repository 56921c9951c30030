#!/usr/bin/env bash
# Reads a program's import table and header, as Windows XP SP3's loader would, and fails where
# XP could not start it: a DLL that XP does not have, a function that XP's system DLLs do not
# export, or a subsystem version above XP's 5.01.
#
# Usage: xp_imports_test.sh OBJDUMP PROGRAM.exe
set -uo pipefail

objdump=$1
program=$2

# The DLLs of a Windows XP SP3 installation that a program like this one may link with.
readonly xp_dlls="advapi32.dll comctl32.dll comdlg32.dll gdi32.dll imm32.dll kernel32.dll
msvcrt.dll ntdll.dll ole32.dll oleaut32.dll psapi.dll rpcrt4.dll shell32.dll shlwapi.dll
user32.dll uxtheme.dll version.dll winmm.dll ws2_32.dll"

# Functions that XP SP3's system DLLs lack, with the Windows that first exported each: the
# "Minimum supported client" of each function's documentation. The toolchain's runtimes pull in
# the synchronisation and fiber-storage ones when a newer target is chosen; the others are the
# later replacements of calls this program makes.
readonly post_xp_functions="
GetTickCount64 kernel32 Vista
InitializeCriticalSectionEx kernel32 Vista
InitializeSRWLock kernel32 Vista
AcquireSRWLockExclusive kernel32 Vista
AcquireSRWLockShared kernel32 Vista
ReleaseSRWLockExclusive kernel32 Vista
ReleaseSRWLockShared kernel32 Vista
TryAcquireSRWLockExclusive kernel32 7
TryAcquireSRWLockShared kernel32 7
InitializeConditionVariable kernel32 Vista
SleepConditionVariableCS kernel32 Vista
SleepConditionVariableSRW kernel32 Vista
WakeConditionVariable kernel32 Vista
WakeAllConditionVariable kernel32 Vista
InitOnceExecuteOnce kernel32 Vista
InitOnceBeginInitialize kernel32 Vista
InitOnceComplete kernel32 Vista
CreateEventExW kernel32 Vista
CreateMutexExW kernel32 Vista
CreateSemaphoreExW kernel32 Vista
FlsAlloc kernel32 Vista
FlsFree kernel32 Vista
FlsGetValue kernel32 Vista
FlsSetValue kernel32 Vista
GetThreadId kernel32 Vista
GetCurrentProcessorNumber kernel32 Vista
QueryFullProcessImageNameA kernel32 Vista
QueryFullProcessImageNameW kernel32 Vista
GetFinalPathNameByHandleW kernel32 Vista
GetFileInformationByHandleEx kernel32 Vista
SetFileInformationByHandle kernel32 Vista
CancelIoEx kernel32 Vista
CompareStringEx kernel32 Vista
CompareStringOrdinal kernel32 Vista
LCMapStringEx kernel32 Vista
GetLocaleInfoEx kernel32 Vista
GetUserDefaultLocaleName kernel32 Vista
GetErrorMode kernel32 Vista
CreateSymbolicLinkW kernel32 Vista
Wow64DisableWow64FsRedirection kernel32 Vista
QueryThreadCycleTime kernel32 Vista
GetLogicalProcessorInformationEx kernel32 7
K32EnumProcesses kernel32 7
K32GetModuleFileNameExW kernel32 7
CreateRemoteThreadEx kernel32 7
GetSystemTimePreciseAsFileTime kernel32 8
CreateFile2 kernel32 8
GetOverlappedResultEx kernel32 8
WaitOnAddress kernel32 8
WakeByAddressSingle kernel32 8
WakeByAddressAll kernel32 8
SetDefaultDllDirectories kernel32 8
AddDllDirectory kernel32 8
SetThreadDescription kernel32 10-1607
SetProcessDPIAware user32 Vista
IsProcessDPIAware user32 Vista
ChangeWindowMessageFilter user32 Vista
ChangeWindowMessageFilterEx user32 7
AddClipboardFormatListener user32 Vista
ShutdownBlockReasonCreate user32 Vista
RegisterPowerSettingNotification user32 Vista
GetWindowDisplayAffinity user32 7
SetProcessDpiAwarenessContext user32 10-1703
GetDpiForWindow user32 10-1607
GetDpiForSystem user32 10-1607
GetSystemMetricsForDpi user32 10-1607
SystemParametersInfoForDpi user32 10-1607
AdjustWindowRectExForDpi user32 10-1607
TaskDialog comctl32 Vista
TaskDialogIndirect comctl32 Vista
LoadIconMetric comctl32 Vista
LoadIconWithScaleDown comctl32 Vista
DrawThemeTextEx uxtheme Vista
RegGetValueA advapi32 Vista
RegGetValueW advapi32 Vista
RegDeleteTreeW advapi32 Vista
RegSetKeyValueW advapi32 Vista
InitiateShutdownW advapi32 Vista
SHGetKnownFolderPath shell32 Vista
"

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

while read -r _ dll; do
  grep -qw -- "$dll" <<<"$xp_dlls" || fail "imports $dll, which Windows XP does not have"
done < <(grep '^DLL ' <<<"$imports")

while read -r function dll version; do
  [ -z "$function" ] && continue
  if grep -qE "^FN $dll\.dll $function\$" <<<"$imports"; then
    fail "imports $function from $dll.dll: Windows $version and later only"
  fi
done <<<"$post_xp_functions"

major=$(awk '/^MajorSubsystemVersion/ { print $2 }' <<<"$dump")
minor=$(awk '/^MinorSubsystemVersion/ { print $2 }' <<<"$dump")
if [ -z "$major" ] || [ -z "$minor" ]; then
  fail "no subsystem version in the header of $program"
elif [ $((major * 100 + minor)) -gt "$xp_subsystem" ]; then
  fail "subsystem version $major.$minor: XP's loader refuses anything above 5.01"
fi

echo "$program: $dll_count DLLs, $function_count functions, subsystem $major.$minor"
[ "$failures" -eq 0 ]
