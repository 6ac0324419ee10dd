#!/usr/bin/env bash
# The kernel test: boots Debian's 6.1 kernel in QEMU with an initramfs of
# busybox, the i2c-dev and i2c-stub modules and this build's programs and
# libraries, runs tests/kernel/i2c_stub_init.sh there as /init, and reads its
# results from the serial console. Real kernel, real i2c core and i2c-dev; the
# only simulated part is the SMBus chip (i2c-stub). The machine also gets a
# PCIe switch with bridges behind it for the PCI device tree check.
#
#   tests/kernel/run_i2c_stub.sh [BIN]     BIN: the Linux build's bin/ (build/linux/bin)
#
# Ends with "kernel: N passed, N failed"; exit 0 only when nothing failed. A
# missing QEMU, busybox or kernel is a failure, not a skip: scripts/setup
# provides them. KVM is used only when TALVERN_KERNEL_ACCEL=kvm asks for it.
set -uo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:-build/linux/bin}")
timeout_s=${TALVERN_KERNEL_TIMEOUT:-250}
accel=${TALVERN_KERNEL_ACCEL:-tcg}

give_up() {
  echo "kernel: $*" >&2
  echo "kernel: 0 passed, 1 failed"
  exit 1
}

qemu=$(command -v qemu-system-x86_64) || give_up "qemu-system-x86_64 is missing (Debian package qemu-system-x86; scripts/setup installs it)"
busybox=/bin/busybox
if ! [ -x "$busybox" ] || ldd "$busybox" >/dev/null 2>&1; then
  give_up "no static busybox at $busybox (Debian package busybox-static; scripts/setup installs it)"
fi
command -v cpio >/dev/null || give_up "cpio is missing (scripts/setup installs it)"
kernel=$(tests/kernel/fetch_kernel.sh) || give_up "no kernel: tests/kernel/fetch_kernel.sh failed"
for f in pxictl talvern-i2c pci_tree_dump libTALVERNTriggerManager.so.1 libTALVERNI2cSystemModule.so; do
  [ -e "$bin/$f" ] || give_up "$bin/$f is missing (build the linux preset first)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/talvern-kernel-test.XXXXXX")
qemu_pid=""
cleanup() {
  if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then kill -KILL "$qemu_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# ---- the initramfs
root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp,run,etc/pxisa,modules,opt/talvern/bin}
cp "$busybox" "$root/bin/busybox"
while read -r m; do cp "$kernel/modules/$m" "$root/modules/"; done <"$kernel/modules/order"
cp "$kernel/modules/order" "$root/modules/order"
cp "$bin/pxictl" "$bin/talvern-i2c" "$bin/pci_tree_dump" "$root/opt/talvern/bin/"
# The libraries with their soname links (not their split-off debug files).
for f in "$bin"/libTALVERN*.so*; do
  case "$f" in *.debug) continue ;; esac
  cp -P "$f" "$root/opt/talvern/bin/"
done
# Their shared libraries and the dynamic loader, at the paths ldd names.
for f in "$root"/opt/talvern/bin/*; do
  [ -L "$f" ] && continue
  ldd "$f" 2>/dev/null | grep -oE '/[^ ]+' | grep -v "^$root" | grep -v "^$bin"
done | sort -u | while read -r lib; do
  [ -e "$lib" ] || continue
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
cp sim/pxisys.ini "$root/etc/pxisa/pxisys.ini"
cat >"$root/etc/passwd" <<'USERS'
root:x:0:0:root:/root:/bin/sh
tester:x:1000:1000:tester:/tmp:/bin/sh
USERS
cat >"$root/etc/group" <<'GROUPS'
root:x:0:
talvern:x:999:tester
tester:x:1000:
GROUPS
cp tests/kernel/i2c_stub_init.sh "$root/init"
chmod 0755 "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initrd.gz" || give_up "cannot pack the initramfs"

# ---- the machine: q35 (PCIe) with a root port, a switch (x3130 upstream and
# two downstream ports), a PCIe-to-PCI bridge with a PCI bridge and a device
# behind it, and a second PCIe-to-PCI bridge with nothing behind it.
pci=(
  -device pcie-root-port,id=rp1,bus=pcie.0,addr=0x4,chassis=1,slot=1
  -device x3130-upstream,id=up1,bus=rp1
  -device xio3130-downstream,id=dn1,bus=up1,chassis=2,slot=1
  -device xio3130-downstream,id=dn2,bus=up1,chassis=2,slot=2
  -device pcie-pci-bridge,id=ppb1,bus=dn1
  -device pci-bridge,id=pb1,bus=ppb1,chassis_nr=3,addr=0x1
  -device pci-testdev,bus=pb1,addr=0x2
  -device pcie-pci-bridge,id=ppb2,bus=dn2
)
echo "kernel: booting $(cat "$kernel/package") ($accel) in QEMU"
start=$(date +%s)
timeout -k 5 "$timeout_s" "$qemu" -accel "$accel" -machine q35 -m 384 -smp 1 -nographic -no-reboot \
  -net none -kernel "$kernel/vmlinuz" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 panic=-1 quiet loglevel=1" "${pci[@]}" \
  </dev/null >"$work/console.log" 2>&1 &
qemu_pid=$!
wait "$qemu_pid"
qemu_rc=$?
qemu_pid=""
elapsed=$(( $(date +%s) - start ))

# Kept beside the build for whoever looks into a failure.
tr -d '\r' <"$work/console.log" >"$work/console.txt"
cp "$work/console.txt" "$bin/../kernel-console.log" 2>/dev/null || true
# The results, wherever the firmware's and kernel's output left them on a line.
grep -oE 'KTEST (ok|FAIL|RESULT) .*' "$work/console.txt" >"$work/results.txt"
grep -E '^KTEST (ok|FAIL) ' "$work/results.txt" | sed 's/^KTEST /kernel: /'
passed=$(grep -cE '^KTEST ok ' "$work/results.txt")
failed=$(grep -cE '^KTEST FAIL ' "$work/results.txt")
if ! grep -qE '^KTEST RESULT ' "$work/results.txt"; then
  # No result line: the machine did not boot, or the checks did not finish.
  echo "kernel: FAIL the virtual machine ended without its result (QEMU exit $qemu_rc after ${elapsed} s); console:"
  tail -40 "$work/console.txt" | sed 's/^/  | /'
  failed=$((failed + 1))
fi
echo "kernel: virtual machine ran ${elapsed} s"
echo "kernel: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
