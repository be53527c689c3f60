# Sourced by the scripts: facts about this Debian machine's package sources.

# The Debian mirror this machine uses for bookworm (one-line or deb822 sources).
debian_mirror() {
  local uri
  uri=$(grep -hE '^deb(\s+\[[^]]*\])?\s+\S+\s+bookworm\s' /etc/apt/sources.list \
          /etc/apt/sources.list.d/*.list 2>/dev/null |
        sed -E 's/^deb(\s+\[[^]]*\])?\s+(\S+).*/\2/' | head -n 1 || true)
  if [ -z "$uri" ]; then
    uri=$(awk 'BEGIN { RS = "" }
      /(^|\n)Suites:[^\n]*[ \t]bookworm([ \t\n]|$)/ {
        if (match($0, /URIs:[ \t]*[^ \t\n]+/)) {
          u = substr($0, RSTART, RLENGTH); sub(/URIs:[ \t]*/, "", u); print u; exit
        }
      }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}
