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
# The COFF header's machine field, read from the image itself: the PE header's offset is
# at 0x3C, its machine two bytes after the "PE\0\0" signature.
machine() {
  local image="$1" expected="$2" pe got
  pe="$(od -An -t u4 -j 60 -N 4 "$image" | tr -d ' ')"
  got="$(od -An -t x2 -j $((pe + 4)) -N 2 "$image" | tr -d ' ')"
  if [ "$got" = "$expected" ]; then
    echo "ok: $image: machine 0x$got"
  else
    echo "FAIL: $image: machine 0x$got, expected 0x$expected" >&2
    fail=1
  fi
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
check "$build/aa64/Quelmar.efi" "PE32+ executable (EFI boot service driver) Aarch64"
check "$build/aa64/QuelmarHost.efi" "PE32+ executable (EFI application) Aarch64"
check "$build/aa64/QuelmarEnroll.efi" "PE32+ executable (EFI application) Aarch64"
machine "$build/aa64/Quelmar.efi" aa64
check_size "$build/ia32/Quelmar.efi" $((64 * 1024))
check_size "$build/x64/Quelmar.efi" $((72 * 1024))
check_size "$build/aa64/Quelmar.efi" $((80 * 1024))
exit $fail
