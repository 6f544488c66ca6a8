#!/usr/bin/env bash
# The Windows installer under Wine, in the temporary WINEPREFIX and HOME that
# scripts/win-test.sh makes: installed silently (files, Start-menu entry,
# HKCU keys), the installed program asked its version and run in helper
# mode, then uninstalled silently, after which the user's profile and
# HKCU\Software\Classes are as they were before the install; then once more
# where another program has ".ofd" (and keeps it).
#   installer_test.sh SETUP.EXE PROGRAM.EXE WEBVIEW2LOADER.DLL VERSION
# (PROGRAM.EXE and the loader: the files the installer must have installed;
# VERSION: the program's.)
set -euo pipefail
installer="$1" program="$2" loader="$3" version="$4"

fail() {
  printf 'installer test: FAILED: %s\n' "$*" >&2
  exit 1
}
step() { printf 'installer test: %s\n' "$*"; }

[ -n "${WINEPREFIX:-}" ] || fail "WINEPREFIX is not set: run it through scripts/win-test.sh, which makes a temporary prefix"
# Wine's menu builder would turn the Start-menu entry into desktop files in
# HOME, in a process of its own that outlives the install.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"
# The Chinese names go between this script and Wine as UTF-8.
export LC_ALL=C.UTF-8

work="$(mktemp -d "${TMPDIR:-/tmp}/ov-installer-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Every Wine program here is bounded, so a hang fails this test with a cause.
run_wine() { timeout 300 wine "$@" </dev/null; }
winvar() { run_wine cmd.exe /c "echo %$1%" | tr -d '\r'; }
to_unix() { winepath -u "$1" 2>/dev/null; }
to_windows() { winepath -w "$1" 2>/dev/null; }
has_key() { run_wine reg query "$1" >/dev/null 2>&1; }
# A key and its subkeys as text (reg query prints through the console's code
# page, which has no Chinese; an export keeps every character).
key_text() {
  local file="$work/key.reg"
  rm -f "$file"
  if run_wine reg export "$1" "$(to_windows "$file")" /y >/dev/null 2>&1; then
    iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r'
  fi
}
# The files and folders below the user's profile, less the temporary folder
# (where the uninstaller runs a copy of itself from).
profile_listing() { (cd "$profile" && find . -path ./Temp -prune -o -print | LC_ALL=C sort); }

product="Omvex发票打印助手"
classes='HKCU\Software\Classes'
uninstall_list='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'
uninstall_key="$uninstall_list\\OmvexInvoicePrint"
win_local="$(winvar LOCALAPPDATA)"
win_instdir="$win_local\\Programs\\$product"
win_exe="$win_instdir\\invoice-print.exe"
profile="$(to_unix "$(winvar USERPROFILE)")"
instdir="$(to_unix "$win_local")/Programs/$product"
shortcut="$(to_unix "$(winvar APPDATA)")/Microsoft/Windows/Start Menu/Programs/$product.lnk"
[ -d "$profile" ] || fail "no user profile in the prefix ($profile)"

# Another program's claim on PDF files, which must survive both; no claim on
# ".ofd" yet. (The other program's keys go at the end, so that a run again in
# the same prefix starts the same.)
others_claims_go() {
  local ext
  for ext in .pdf .ofd; do run_wine reg delete "$classes\\$ext" /f >/dev/null 2>&1 || true; done
}
others_claims_go
trap 'others_claims_go; rm -rf "$work"' EXIT
run_wine reg add "$classes\\.pdf" /ve /d AcroExch.Document.DC /f >/dev/null
run_wine reg add "$classes\\.pdf\\OpenWithProgids" /v AcroExch.Document.DC /t REG_NONE /f >/dev/null

# What an uninstall must leave as it was before the install.
snapshot() {
  classes_before="$(key_text "$classes")"
  programs_list_before="$(has_key "$uninstall_list" && echo present || echo absent)"
  profile_before="$(profile_listing)"
  [ -n "$classes_before" ] || fail "could not export $classes"
}
uninstall() {
  run_wine "$instdir/uninstall.exe" /S || fail "the uninstaller ended with status $?"
  # The uninstaller hands over to a copy of itself in the temporary folder
  # and ends; the copy takes its entry off the list of programs last.
  local deadline=$((SECONDS + 300))
  while has_key "$uninstall_key"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the uninstaller did not finish: $uninstall_key is still there"
    sleep 0.2
  done
  [ ! -e "$instdir" ] || fail "the uninstaller left $instdir: $(ls -A "$instdir")"
  [ ! -e "$shortcut" ] || fail "the uninstaller left the Start-menu entry"
  local classes_after profile_after
  classes_after="$(key_text "$classes")"
  [ "$classes_after" = "$classes_before" ] ||
    fail "HKCU\\Software\\Classes differs from before the install:"$'\n'"$(diff <(echo "$classes_before") <(echo "$classes_after"))"
  profile_after="$(profile_listing)"
  [ "$profile_after" = "$profile_before" ] ||
    fail "the user's profile differs from before the install:"$'\n'"$(diff <(echo "$profile_before") <(echo "$profile_after"))"
  [ "$(has_key "$uninstall_list" && echo present || echo absent)" = "$programs_list_before" ] ||
    fail "the uninstaller left the list of programs $uninstall_list, empty, which was not there before"
}
snapshot

step "silent install"
run_wine "$installer" /S || fail "the installer ended with status $?"
for f in invoice-print.exe WebView2Loader.dll uninstall.exe; do
  [ -f "$instdir/$f" ] || fail "not installed: $instdir/$f"
done
cmp -s "$program" "$instdir/invoice-print.exe" || fail "the installed invoice-print.exe is not $program"
cmp -s "$loader" "$instdir/WebView2Loader.dll" || fail "the installed WebView2Loader.dll is not $loader"
[ -f "$shortcut" ] || fail "no Start-menu entry $shortcut"
strings -el "$shortcut" | grep -q 'invoice-print\.exe$' || fail "the Start-menu entry does not start invoice-print.exe"

# The registry, value by value, as an export writes it (backslashes and
# quotes escaped).
esc() { local s="${1//\\/\\\\}"; printf '%s' "${s//\"/\\\"}"; }
command_line="@=\"$(esc "\"$win_exe\" \"%1\"")\""
expect_in_key() {
  local key="$1" text
  shift
  text="$(key_text "$key")"
  [ -n "$text" ] || fail "no key $key"
  for line in "$@"; do
    grep -qxF -- "$line" <<<"$text" || fail "$key lacks the line: $line"$'\n'"it holds:"$'\n'"$text"
  done
}
expect_in_key "$classes\\.ofd" '@="OmvexInvoicePrint.ofd"' '"OmvexInvoicePrint.ofd"=hex(0):'
expect_in_key "$classes\\.pdf" '@="AcroExch.Document.DC"' '"AcroExch.Document.DC"=hex(0):00,00' '"OmvexInvoicePrint.pdf"=hex(0):'
expect_in_key "$classes\\OmvexInvoicePrint.ofd" '@="OFD 电子发票"' "$command_line" "@=\"$(esc "$win_exe,0")\""
expect_in_key "$classes\\OmvexInvoicePrint.pdf" "$command_line"
expect_in_key "$classes\\Applications\\invoice-print.exe" "\"FriendlyAppName\"=\"$product\"" \
  '".ofd"=hex(0):' '".pdf"=hex(0):' "$command_line"
expect_in_key "$uninstall_key" "\"DisplayName\"=\"$product\"" "\"InstallLocation\"=\"$(esc "$win_instdir")\"" \
  "\"QuietUninstallString\"=\"$(esc "\"$win_instdir\\uninstall.exe\" /S")\""

step "the installed program"
answer="$(run_wine "$instdir/invoice-print.exe" --version | tr -d '\r')" || fail "--version ended with status $?"
[ "$answer" = "$version" ] || fail "the installed program's --version said '$answer', not '$version'"

src="$work/新版本" target="$work/旧 版本" helper_work="$work/ov_auth_update_1" opened="$work/opened.txt"
mkdir -p "$src/子目录" "$target" "$helper_work"
printf 'new' >"$src/程序.txt"
printf '%%PDF-1.4' >"$src/子目录/发票.pdf"
printf 'old' >"$target/旧文件.txt"
win_target="$(to_windows "$target")"
status=0
OV_TEST_OPEN_RECORD="$(to_windows "$opened")" run_wine "$instdir/invoice-print.exe" --install-update \
  "$(to_windows "$src")" "$win_target" "$(to_windows "$helper_work")" || status=$?
[ "$status" -eq 0 ] || fail "helper mode ended with status $status"
[ "$(cat "$target/程序.txt")" = new ] || fail "helper mode did not copy the new files into $target"
[ "$(cat "$target/子目录/发票.pdf")" = '%PDF-1.4' ] || fail "helper mode did not copy the subfolder"
[ ! -e "$target/旧文件.txt" ] || fail "helper mode left the old files in $target"
[ ! -e "$helper_work" ] || fail "helper mode left its work folder"
[ "$(cat "$opened")" = "$win_target" ] || fail "helper mode opened '$(cat "$opened" 2>/dev/null)', not '$win_target'"

step "silent uninstall"
# The program's own update leaves its backup beside it.
printf 'MZ' >"$instdir/invoice-print.exe.old"
uninstall

step "an install and uninstall where another program has .ofd"
run_wine reg add "$classes\\.ofd" /ve /d Other.Ofd.Reader /f >/dev/null
snapshot
run_wine "$installer" /S || fail "the installer ended with status $?"
expect_in_key "$classes\\.ofd" '@="Other.Ofd.Reader"' '"OmvexInvoicePrint.ofd"=hex(0):'
uninstall
step "passed"
