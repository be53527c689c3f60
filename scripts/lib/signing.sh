# Code signing of the binaries and the installer package with osslsigncode (sourced).
#
# A deployment signs with its own code-signing certificate: ZN_SIGN_CERT (PEM certificate,
# with its chain if any) and ZN_SIGN_KEY (PEM private key); ZN_SIGN_PASS_FILE names a file
# holding the key's password when it has one. Nothing of that lives in the tree. Without
# them the build makes a throw-away self-signed certificate in its own folder, for the
# tests and the demo (ZN_SIGN=0 turns signing off altogether).

# zn_signing_identity BUILD_WIN_DIR: sets zn_sign_cert and zn_sign_key, or returns 1 when
# signing is off.
zn_signing_identity() {
  local dir=$1/signing
  [ "${ZN_SIGN:-1}" != 0 ] || return 1
  if [ -n "${ZN_SIGN_CERT:-}" ] || [ -n "${ZN_SIGN_KEY:-}" ]; then
    [ -r "${ZN_SIGN_CERT:-}" ] && [ -r "${ZN_SIGN_KEY:-}" ] || {
      echo "signing: ZN_SIGN_CERT and ZN_SIGN_KEY must both name readable files" >&2; return 2; }
    zn_sign_cert=$ZN_SIGN_CERT zn_sign_key=$ZN_SIGN_KEY
    return 0
  fi
  zn_sign_cert=$dir/throwaway-cert.pem zn_sign_key=$dir/throwaway-key.pem
  # made once per build folder, again when it would expire within a day
  if ! openssl x509 -in "$zn_sign_cert" -noout -checkend 86400 >/dev/null 2>&1 || [ ! -r "$zn_sign_key" ]; then
    mkdir -p "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -keyout "$zn_sign_key" \
      -out "$zn_sign_cert" -subj "/CN=ZN throw-away code signing (tests only)" \
      -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
      >/dev/null 2>&1 || { echo "signing: openssl could not make the throw-away certificate" >&2; return 2; }
    chmod 600 "$zn_sign_key"
  fi
}

# zn_sign_file FILE DESCRIPTION: signs a PE file or an MSI package in place (SHA-256, no
# time stamp: the build machine may be offline).
zn_sign_file() {
  local file=$1 name=$2 pass=()
  [ -n "${ZN_SIGN_PASS_FILE:-}" ] && pass=(-readpass "$ZN_SIGN_PASS_FILE")
  rm -f "$file.signing"
  osslsigncode sign -certs "$zn_sign_cert" -key "$zn_sign_key" "${pass[@]}" -h sha256 \
    -n "$name" -in "$file" -out "$file.signing" >/dev/null || {
    rm -f "$file.signing"; echo "signing: osslsigncode failed on $file" >&2; return 2; }
  mv "$file.signing" "$file"
}
