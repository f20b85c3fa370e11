#!/usr/bin/env bash
# Checks that the firmware images are the PE kinds the firmware loads as boot-service drivers.
set -euo pipefail
build="$1"
fail=0
check() {
  local image="$1" expected="$2"
  local got
  got="$(file -b "$image")"
  case "$got" in
    "$expected"*) echo "ok: $image: $got" ;;
    *) echo "FAIL: $image: '$got', expected '$expected'" >&2; fail=1 ;;
  esac
}
check "$build/ia32/Quelmar.efi" "PE32 executable (EFI boot service driver) Intel 80386"
check "$build/x64/Quelmar.efi" "PE32+ executable (EFI boot service driver) x86-64"
check "$build/ia32/QuelmarEnroll.efi" "PE32 executable (EFI application) Intel 80386"
check "$build/x64/QuelmarEnroll.efi" "PE32+ executable (EFI application) x86-64"
exit $fail
