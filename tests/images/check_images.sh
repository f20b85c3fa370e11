#!/usr/bin/env bash
# Checks that the firmware images are the PE kinds the firmware loads as boot-service drivers,
# within their size limits.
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
check_size() {
  local image="$1" limit="$2"
  local size
  size="$(stat -c %s "$image")"
  if [ "$size" -le "$limit" ]; then
    echo "ok: $image: $size bytes, limit $limit"
  else
    echo "FAIL: $image: $size bytes, over its limit of $limit" >&2
    fail=1
  fi
}
check "$build/ia32/Quelmar.efi" "PE32 executable (EFI boot service driver) Intel 80386"
check "$build/x64/Quelmar.efi" "PE32+ executable (EFI boot service driver) x86-64"
check "$build/ia32/QuelmarEnroll.efi" "PE32 executable (EFI application) Intel 80386"
check "$build/x64/QuelmarEnroll.efi" "PE32+ executable (EFI application) x86-64"
check_size "$build/ia32/Quelmar.efi" $((64 * 1024))
check_size "$build/x64/Quelmar.efi" $((72 * 1024))
exit $fail
