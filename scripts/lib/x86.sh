# Sourced by the scripts: whether this machine executes 32-bit x86 Linux programs (Wine's
# 32-bit side is one), and whether it does so through an emulator registered with binfmt_misc.
# Some kernels run no 32-bit code at all; there qemu-user runs it (install-deps sets that up).

# The ELF magic and mask of 32-bit x86 executables and shared objects, as binfmt_misc reads them.
X86_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
X86_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
BINFMT_DIR=/proc/sys/fs/binfmt_misc

# True when a 32-bit x86 program runs here, natively or emulated. The program is 96 bytes made
# by hand (one loadable segment: exit(42) through int 0x80), so nothing needs building first;
# its exit code tells it ran rather than the kernel refusing it (126, "Exec format error").
x86_runs() {
  local dir rc
  dir=$(mktemp -d)
  printf '\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' \
    >"$dir/probe"
  chmod +x "$dir/probe"
  rc=0
  "$dir/probe" 2>/dev/null || rc=$?
  rm -rf "$dir"
  [ "$rc" -eq 42 ]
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
