# Sourced by the scripts: a Wine session of our own for one run.
# Makes (once) a 32-bit prefix inside the build folder, starts Xvfb when no display is set,
# keeps one wineserver alive for the whole run and stops what it started on exit.
# Usage: wine_env_start <build-folder>

wine_env_start() {
  local build=$1
  export WINEPREFIX="$build/wineprefix"
  export WINEARCH=win32
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  # one locale for every run, so the ANSI code page is 1252 unless a test asks otherwise
  export LC_ALL=C.UTF-8 LANG=C.UTF-8
  # Tests that look at how the processor reports a fault ask whether it is emulated
  # (qemu-user hands Wine an access violation as an illegal instruction).
  # shellcheck source=x86.sh
  source "$(dirname "${BASH_SOURCE[0]}")/x86.sh"
  if x86_emulated; then export ZN_X86_EMULATED=1; else unset ZN_X86_EMULATED; fi

  _wine_xvfb_pid=
  if [ -z "${DISPLAY:-}" ]; then
    local n
    for n in $(seq "${ZN_XVFB_FIRST:-90}" "$(( ${ZN_XVFB_FIRST:-90} + 30 ))"); do
      [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
    done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    _wine_xvfb_pid=$!
    export DISPLAY=":$n"
    local i
    for i in $(seq 1 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
  fi

  if [ ! -f "$WINEPREFIX/.znready-3" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    # Xvfb has no window manager: unmanaged windows hide and show at once instead of
    # waiting about 2 s for a manager that never answers
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    # Wine's own fonts (Marlett draws the caption buttons, Tahoma is the dialog font and the
    # one the CJK link below hangs on): under qemu-user Wine was seen not to load them from
    # its data folder, so the prefix gets copies in its Fonts folder, where it always looks
    cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    # the user folders are links into $HOME: make them real so nothing escapes the build folder
    local d
    for d in "$WINEPREFIX"/drive_c/users/*/*; do
      if [ -L "$d" ]; then rm -f "$d"; mkdir -p "$d"; fi
    done
    wineserver -w
    touch "$WINEPREFIX/.znready-3"
  fi

  wineserver -p
  trap wine_env_stop EXIT
  # The first program of a session starts the prefix's services, and the first GUI program
  # the desktop process (explorer). Both live on and keep the standard handles of whoever
  # started them, so a test that reads a program's output to its end would wait for them
  # forever. Start them here with no handles to keep, and pay their start-up time here.
  timeout 300 wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  timeout 300 wine rundll32.exe </dev/null >/dev/null 2>&1 || true
  # Chinese texts draw with the CJK font that install-deps brings instead of as boxes. Wine
  # puts its own links for Tahoma and Microsoft Sans Serif back whenever a process runs under
  # another ANSI code page than the one before (the code-page tests do), so they are set at
  # every session start, after the processes above have run under this session's code page.
  # Window captions use the bold face, which needs links of its own.
  local face
  for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "Tahoma Bold" \
              "MS Shell Dlg Bold"; do
    timeout 300 wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
      /v "$face" /t REG_MULTI_SZ /d "wqy-microhei.ttc,WenQuanYi Micro Hei" /f </dev/null >/dev/null 2>&1 || true
  done
}

wine_env_stop() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "${_wine_xvfb_pid:-}" ]; then
    kill "$_wine_xvfb_pid" 2>/dev/null || true
    wait "$_wine_xvfb_pid" 2>/dev/null || true
  fi
}

# wine_env_worker BASE_BUILD WORKER_BUILD [INDEX]: a Wine session of its own for one worker of a test
# run that runs test modules side by side, so that no module sees another's windows, registry
# values or programs: the base prefix copied (at rest, it was made whole before its first use;
# the session start below sets again what changes per session), a display and a wineserver
# of its own. Leaves them running (wine_env_stop ends them) and exports what the tests need.
wine_env_worker() {
  local base=$1 dest=$2
  [ -f "$base/wineprefix/.znready-3" ] || { echo "wine-env: no prefix in $base" >&2; return 1; }
  rm -rf "$dest/wineprefix"
  mkdir -p "$dest"
  cp -a "$base/wineprefix" "$dest/wineprefix"
  unset DISPLAY
  # workers start at once: each looks for a free display in a range of its own
  ZN_XVFB_FIRST=$(( 130 + 40 * ${3:-0} )) wine_env_start "$dest"
  trap - EXIT
}
