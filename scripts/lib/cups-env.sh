# A print queue for the printing tests, sourced by the test scripts after wine-env.sh.
#
# cups_start BUILD_DIR: when no CUPS scheduler answers, starts cupsd with a private
# configuration under BUILD_DIR/cups (its own socket, spool and logs; stopped by cups_stop),
# and exports CUPS_SERVER so lpadmin, lp and Wine's spooler use it. It adds the queue
# "ZNPDF", a raw queue whose backend copies each job to a file (BUILD_DIR/cups/out/ZNPDF.out): a job's bytes
# land there unchanged, so a PDF sent by the reader is read back with pdftotext. The queue is
# made the default printer. Returns non-zero (and says why) when no queue could be had.
cups_start() {
  local build=$1 dir
  dir=$build/cups
  command -v cupsd >/dev/null || { echo "cups-env: cupsd is not installed" >&2; return 1; }
  mkdir -p "$dir"/{etc,spool/tmp,cache,log,run,out,state,bin/backend}
  # the system's filters and backends, and "znfile", which copies a job to the file its
  # device URI names (the file device of CUPS wrote nothing on this machine)
  local d
  for d in /usr/lib/cups/*; do
    [ "$(basename "$d")" = backend ] || ln -sfn "$d" "$dir/bin/$(basename "$d")"
  done
  for d in /usr/lib/cups/backend/*; do ln -sfn "$d" "$dir/bin/backend/$(basename "$d")"; done
  cat >"$dir/bin/backend/znfile" <<'SH'
#!/bin/sh
# znfile:/PATH - writes each job's bytes to PATH
if [ $# -eq 0 ]; then echo 'direct znfile "Unknown" "File for tests"'; exit 0; fi
out=${DEVICE_URI#znfile:}
if [ -n "$6" ]; then cat "$6" >"$out.tmp"; else cat >"$out.tmp"; fi && mv "$out.tmp" "$out"
SH
  # 0700: the scheduler then runs it as its own user instead of "lp", which cannot reach a
  # build folder under a private parent (mktemp -d makes them 0700)
  chmod 0700 "$dir/bin/backend/znfile"
  chmod 1777 "$dir/out" "$dir/spool/tmp"
  export ZN_CUPS_OUT="$dir/out/ZNPDF.out"
  export CUPS_SERVER="$dir/run/cups.sock"
  if [ ! -S "$CUPS_SERVER" ] || ! lpstat -r >/dev/null 2>&1; then
    cat >"$dir/etc/cupsd.conf" <<CONF
Listen $dir/run/cups.sock
LogLevel warn
WebInterface No
Browsing No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
    cat >"$dir/etc/cups-files.conf" <<CONF
FileDevice Yes
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
ServerBin $dir/bin
DataDir /usr/share/cups
CONF
    /usr/sbin/cupsd -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" || {
      echo "cups-env: cupsd does not start (see $dir/log/error_log)" >&2; return 1; }
    export ZN_CUPS_STARTED=1
    local i
    for i in $(seq 1 100); do lpstat -r >/dev/null 2>&1 && break; sleep 0.1; done
  fi
  lpadmin -p ZNPDF -E -v "znfile:$ZN_CUPS_OUT" || return 1
  lpadmin -d ZNPDF || return 1
}

cups_stop() {
  # cupsd writes its pid file into StateDir
  local pidfile=${ZN_BUILD_DIR:-build}/cups/state/cupsd.pid
  if [ -n "${ZN_CUPS_STARTED:-}" ] && [ -f "$pidfile" ]; then kill "$(cat "$pidfile")" 2>/dev/null || true; fi
}
