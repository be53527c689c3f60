# Sourced by the scripts: whether this machine executes 32-bit x86 Linux programs (Wine's
# 32-bit side is one), and whether it does so through an emulator registered with binfmt_misc.
# Some kernels run no 32-bit code at all; there qemu-user runs it (install-deps sets that up).

# The ELF magic and mask of 32-bit x86 executables and shared objects, as binfmt_misc reads them.
X86_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
X86_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
BINFMT_DIR=/proc/sys/fs/binfmt_misc

# x86_probe FILE [wait]: writes a 32-bit x86 program made by hand (one loadable segment, exit(42)
# through int 0x80), so nothing needs building first; its exit code tells it ran rather than the
# kernel refusing it (126, "Exec format error"). With "wait" it first reads one byte from its
# standard input, so another process can look at it while it runs.
x86_probe() {
  local head='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08'
  local tail='\x05\x00\x00\x00\x00\x10\x00\x00'
  local exit42='\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80'
  # read(0, esp, 1)
  local read1='\xb8\x03\x00\x00\x00\x31\xdb\x89\xe1\xba\x01\x00\x00\x00\xcd\x80'
  if [ "${2:-}" = wait ]; then
    printf "$head"'\x70\x00\x00\x00\x70\x00\x00\x00'"$tail$read1$exit42" >"$1"
  else
    printf "$head"'\x60\x00\x00\x00\x60\x00\x00\x00'"$tail$exit42" >"$1"
  fi
  chmod +x "$1"
}

# True when a 32-bit x86 program runs here, natively or emulated.
x86_runs() {
  local dir rc
  dir=$(mktemp -d)
  x86_probe "$dir/probe"
  rc=0
  "$dir/probe" 2>/dev/null || rc=$?
  rm -rf "$dir"
  [ "$rc" -eq 42 ]
}

# Prints the program the kernel really runs for a 32-bit x86 program started now: the probe
# itself when the kernel runs it, the interpreter of a binfmt_misc entry (qemu-i386) when an
# entry takes it. Empty when it did not start.
x86_runner() {
  local dir pid exe i
  dir=$(mktemp -d)
  x86_probe "$dir/probe" wait
  mkfifo "$dir/in"
  "$dir/probe" <"$dir/in" 2>/dev/null &
  pid=$!
  exec {hold}>"$dir/in"
  exe=
  for i in $(seq 1 100); do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || { exe=; break; }
    case ${exe##*/} in bash | sh) exe=; sleep 0.05 ;; *) break ;; esac
  done
  printf x >&"$hold"
  exec {hold}>&-
  wait "$pid" 2>/dev/null
  rm -rf "$dir"
  echo "$exe"
}

# The names of the enabled binfmt_misc entries that take 32-bit x86 programs: an ELF magic of
# the 32-bit class with machine 3 (the kernel may store the magic already masked, so only the
# bytes the mask keeps are compared).
x86_binfmt_entries() {
  local e magic
  [ -d "$BINFMT_DIR" ] || return 0
  for e in "$BINFMT_DIR"/*; do
    case ${e##*/} in register | status | '*') continue ;; esac
    [ -f "$e" ] || continue
    grep -qx enabled "$e" 2>/dev/null || continue
    magic=$(sed -n 's/^magic //p' "$e" 2>/dev/null)
    [ "${magic:0:10}" = 7f454c4601 ] && [ "${magic:36:4}" = 0300 ] && echo "${e##*/}"
  done
  return 0
}

# True when 32-bit x86 programs run through an emulator (an enabled binfmt_misc entry takes
# them; the kernel asks binfmt_misc before running an ELF program itself).
x86_emulated() {
  [ -n "$(x86_binfmt_entries)" ]
}
