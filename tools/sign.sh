#!/usr/bin/env bash
# Signs the module and host images for Secure Boot, and writes signed key updates for
# enrolling the signing certificate on a test machine.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QUELMAR_BUILD_DIR:-$ROOT/build}"
# The test key and certificate of the distribution's firmware package: its X64 variable
# store and the AA64 package's test store already trust them, and the IA32 store is
# enrolled with them.
TEST_KEY=/usr/share/ovmf/PkKek-1-snakeoil.key
TEST_CERT=/usr/share/ovmf/PkKek-1-snakeoil.pem
# The package's notes publish the test key's password; it is read from there.
TEST_KEY_NOTES=/usr/share/doc/ovmf/README.Debian
# Owner of the signatures in the lists this tool writes.
OWNER_GUID=6c1b7d05-4b36-4f3c-9d0e-6a0f7c2d9e41
# The time stamp of the key updates: any time will do for a store that has none yet.
TIMESTAMP='2026-01-01 00:00:00'

usage() {
  cat <<USAGE
usage: ./quelmar sign [--key KEY --cert CERT] [--password-env NAME | --password-fd N]
                      [--enrollment DIR] [IMAGE...]
  Signs each IMAGE (default: Quelmar.efi and QuelmarHost.efi of build/ia32, build/x64
  and build/aa64)
  into NAME.signed.efi beside it and checks it with sbverify. Without --key and --cert,
  the firmware package's test key. A key with a password asks for it on the terminal,
  or takes it from the environment variable NAME or from file descriptor N.
  --enrollment DIR  writes db.auth, KEK.auth and PK.auth into DIR: the certificate as
                    db, KEK and PK, each update signed with the key (for QuelmarEnroll.efi)
USAGE
}

fail() {
  echo "sign: $*" >&2
  exit 1
}

# The test key's password as the package's notes state it ("The password for the key is
# 'x'."), or nothing when they do not.
test_key_password() {
  [ -r "$TEST_KEY_NOTES" ] || return 0
  tr '\n' ' ' <"$TEST_KEY_NOTES" | sed -n "s/.*The password for the key is[[:space:]]*'\([^']*\)'.*/\1/p"
}

key="" cert="" password_env="" password_fd="" enrollment=""
images=()
while [ $# -gt 0 ]; do
  case "$1" in
    --key) [ $# -ge 2 ] || fail "--key needs a file"; key="$2"; shift 2 ;;
    --cert) [ $# -ge 2 ] || fail "--cert needs a file"; cert="$2"; shift 2 ;;
    --password-env) [ $# -ge 2 ] || fail "--password-env needs a variable name"; password_env="$2"; shift 2 ;;
    --password-fd) [ $# -ge 2 ] || fail "--password-fd needs a number"; password_fd="$2"; shift 2 ;;
    --enrollment) [ $# -ge 2 ] || fail "--enrollment needs a folder"; enrollment="$2"; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    --) shift; images+=("$@"); break ;;
    -*) usage >&2; fail "unknown option $1" ;;
    *) images+=("$1"); shift ;;
  esac
done

for tool in sbsign sbverify openssl cert-to-efi-sig-list sign-efi-sig-list; do
  command -v "$tool" >/dev/null || fail "$tool is missing (./quelmar setup installs it)"
done
if [ -n "$key" ] || [ -n "$cert" ]; then
  [ -n "$key" ] && [ -n "$cert" ] || fail "--key and --cert go together"
fi
[ -z "$password_env" ] || [ -z "$password_fd" ] || fail "--password-env or --password-fd, not both"
if [ -n "$password_env" ]; then
  [[ "$password_env" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || fail "--password-env takes a variable name"
  [ -n "${!password_env+set}" ] || fail "the environment has no variable $password_env"
fi
[ -z "$password_fd" ] || [[ "$password_fd" =~ ^[0-9]+$ ]] || fail "--password-fd takes a descriptor number"

# The private key, decrypted, lives in this shell's memory only: it reaches each tool
# through a pipe, never a file or a command line.
if [ -z "$key" ]; then
  [ -z "$password_env$password_fd" ] || fail "the test key needs no password option"
  key="$TEST_KEY" cert="$TEST_CERT"
  [ -r "$key" ] && [ -r "$cert" ] || fail "no test key in $TEST_KEY and $TEST_CERT (package ovmf)"
  test_password="$(test_key_password)"
  if [ -n "$test_password" ]; then
    key_pem="$(printf '%s' "$test_password" | openssl pkey -in "$key" -passin stdin)" ||
      fail "cannot read the test key $key"
  else
    # Without the package's notes, openssl asks on the terminal.
    key_pem="$(openssl pkey -in "$key")" || fail "cannot read the test key $key"
  fi
else
  [ -r "$key" ] || fail "cannot read the key $key"
  [ -r "$cert" ] || fail "cannot read the certificate $cert"
  if [ -n "$password_env" ]; then
    key_pem="$(openssl pkey -in "$key" -passin "env:$password_env")" || fail "cannot read the key $key"
  elif [ -n "$password_fd" ]; then
    key_pem="$(openssl pkey -in "$key" -passin "fd:$password_fd")" || fail "cannot read the key $key"
  else
    key_pem="$(openssl pkey -in "$key")" || fail "cannot read the key $key"
  fi
fi
openssl x509 -in "$cert" -noout 2>/dev/null || fail "$cert is no PEM certificate"
# The key and the certificate must belong together, or every image would be refused.
[ "$(printf '%s\n' "$key_pem" | openssl pkey -pubout)" = "$(openssl x509 -in "$cert" -noout -pubkey)" ] ||
  fail "the key $key does not belong to the certificate $cert"

signed_name() {
  case "$1" in
    *.signed.efi) fail "$1 is already a signed image" ;;
    *.efi|*.EFI) printf '%s\n' "${1%.*}.signed.efi" ;;
    *) printf '%s\n' "$1.signed" ;;
  esac
}

sign_image() {
  local image="$1" output temp
  [ -f "$image" ] || fail "no image $image (./quelmar build makes them)"
  output="$(signed_name "$image")"
  # Written beside the output and renamed into place, so that a reader never sees half
  # an image.
  temp="$(mktemp "$output.XXXXXX")"
  if ! said="$(sbsign --key <(printf '%s\n' "$key_pem") --cert "$cert" --output "$temp" "$image" 2>&1)"; then
    rm -f "$temp"
    fail "sbsign could not sign $image: $said"
  fi
  if ! sbverify --cert "$cert" "$temp" >/dev/null; then
    rm -f "$temp"
    fail "sbverify does not accept the signed $image"
  fi
  chmod 0644 "$temp"
  mv -f "$temp" "$output"
  echo "sign: $output (verified)"
}

write_enrollment() {
  local dir="$1" var
  mkdir -p "$dir"
  cert-to-efi-sig-list -g "$OWNER_GUID" "$cert" "$dir/cert.esl" >/dev/null
  for var in db KEK PK; do
    sign-efi-sig-list -t "$TIMESTAMP" -g "$OWNER_GUID" -c "$cert" -k <(printf '%s\n' "$key_pem") \
      "$var" "$dir/cert.esl" "$dir/$var.auth" >/dev/null || fail "sign-efi-sig-list could not make $var.auth"
    echo "sign: $dir/$var.auth"
  done
  rm -f "$dir/cert.esl"
}

if [ -n "$enrollment" ]; then
  write_enrollment "$enrollment"
elif [ ${#images[@]} -eq 0 ]; then
  for arch in ia32 x64 aa64; do
    images+=("$BUILD/$arch/Quelmar.efi" "$BUILD/$arch/QuelmarHost.efi")
  done
fi
for image in ${images[@]+"${images[@]}"}; do
  sign_image "$image"
done
