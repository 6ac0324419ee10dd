#!/bin/busybox sh
# /init of the kernel test's virtual machine (see run_i2c_stub.sh): drives the
# trigger manager through the i2c system module against the kernel's i2c-stub
# chip, checks the chip's registers with busybox's i2cget, and compares the PCI
# device tree layer with the kernel's sysfs. Every result is one line
# "KTEST ok ..." or "KTEST FAIL ..." on the serial console; "KTEST END" last.
/bin/busybox --install -s /bin
export PATH=/bin:/opt/talvern/bin
umask 022
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/shm /run /tmp
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
mount -t tmpfs -o mode=0755 tmpfs /run
chmod 1777 /tmp
# The trigger state's directory as the package makes it, and logging on.
mkdir -p /run/talvern /tmp/talvern
chgrp talvern /run/talvern
chmod 2770 /run/talvern
LOG=/tmp/talvern/TRM_logFile.txt

# Whatever happens below, the machine powers off.
( sleep "${KTEST_WATCHDOG:-200}"; echo "KTEST FAIL watchdog: the checks did not end in time"; echo "KTEST END"; poweroff -f ) &

passed=0
failed=0
echo  # the firmware leaves terminal codes on the console's first line
ok() { echo "KTEST ok $*"; passed=$((passed + 1)); }
bad() { echo "KTEST FAIL $*"; failed=$((failed + 1)); }
check() {  # check NAME COMMAND...
  name=$1; shift
  if "$@" >/tmp/out 2>&1; then ok "$name"; else bad "$name: $(tr '\n' ' ' </tmp/out)"; fi
}
expect() {  # expect NAME ACTUAL EXPECTED
  if [ "$2" = "$3" ]; then ok "$1"; else bad "$1: got '$2', expected '$3'"; fi
}

STUB_NAME="SMBus stub driver"
stub() {  # stub CHIP_ADDR: (re)loads i2c-stub with one chip; sets BUS
  rmmod i2c_stub 2>/dev/null
  insmod /modules/i2c-stub.ko chip_addr="$1" || return 1
  BUS=""
  for d in /sys/class/i2c-adapter/i2c-*; do
    [ "$(cat "$d/name" 2>/dev/null)" = "$STUB_NAME" ] && BUS=${d##*/i2c-}
  done
  [ -n "$BUS" ] && [ -c "/dev/i2c-$BUS" ]
}
# The bridge registers 0x35..0x3C (enable 1, direction 1, enable 2, ...), read
# by busybox's own i2cget, not through anything of ours.
registers() {
  out=""
  for r in 0x35 0x36 0x37 0x38 0x39 0x3a 0x3b 0x3c; do
    out="$out $(i2cget -y "$BUS" 0x58 "$r" b 2>&1)"
  done
  echo "${out# }"
}
# The module's status in the trigger manager's log since `: >$LOG`.
module_status() {
  sed -n 's/.*SMBus\(Write\|Read\)(): System Module status: \([0-9]*\).*/\2/p' "$LOG" | head -1
}
drop_state() { rm -f /run/talvern/talvern_trm_cache.bin /dev/shm/talvern_trm_cache.bin; }

# ---- the i2c modules and the stub chip at 0x58
for m in $(cat /modules/order); do
  [ "$m" = i2c-stub.ko ] || insmod "/modules/$m"
done
check "i2c-stub at 0x58 gives an adapter named '$STUB_NAME' and its /dev/i2c-N" stub 0x58

# ---- set-up tool: pxiesys.ini entry and registration, by adapter name
check "talvern-i2c install by adapter name" talvern-i2c install "$STUB_NAME" Talvern "I2C system module"
check "pxiesys.ini names the adapter" grep -q "AddressInfo = \"$STUB_NAME\"" /etc/pxisa/pxiesys.ini
i2cset -y "$BUS" 0x58 0x34 0x05
expect "talvern-i2c read goes through the module" "$(talvern-i2c read "$STUB_NAME" 0x34 2>&1)" "0x05"
check "talvern-i2c write goes through the module" talvern-i2c write "i2c-$BUS" 0x3c 0x81
expect "i2cget sees the module's write" "$(i2cget -y "$BUS" 0x58 0x3c b)" "0x81"
i2cset -y "$BUS" 0x58 0x3c 0x00

# ---- the bridge count that a rebuild reads is the chip's register 0x34
for count in 2 3; do
  i2cset -y "$BUS" 0x58 0x34 "$count"
  drop_state
  S=$(pxictl open "count-$count" 2>&1)
  expect "rebuild reads bridge count $count from register 0x34" \
    "$(pxictl show --json 2>&1 | sed -n 's/.*"bridgeCount": \([0-9]*\).*/\1/p')" "$count"
done

# ---- routes, unroute and a two-hop connect set and clear exactly their bits
S=$(pxictl open scope-driver)
expect "session opened" "$(echo "$S" | grep -c '^[0-9][0-9]*$')" "1"
Z="0x00 0x00 0x00 0x00 0x00 0x00"
expect "bridge registers start clear" "$(registers)" "0x00 0x00 $Z"
pxictl reserve "$S" 1 3 >/dev/null
check "route 2:3 -> 1:3" pxictl route "$S" 2 3 1 3
expect "route 2:3 -> 1:3 sets line 3 of bridge 1, downward" "$(registers)" "0x08 0x08 $Z"
pxictl reserve "$S" 2 5 >/dev/null
check "route 1:5 -> 2:5" pxictl route "$S" 1 5 2 5
expect "route 1:5 -> 2:5 adds line 5 upward, line 3 kept" "$(registers)" "0x28 0x08 $Z"
check "unroute 1:3" pxictl unroute "$S" 1 3
expect "unroute 1:3 clears only line 3" "$(registers)" "0x20 0x00 $Z"
pxictl reserve "$S" 3 0 >/dev/null
check "connect 1:0 -> 3:0 over two bridges" pxictl connect "$S" 1:0 3:0
expect "connect sets line 0 of bridges 1 and 2, upward" "$(registers)" \
  "0x21 0x00 0x01 0x00 0x00 0x00 0x00 0x00"
check "disconnect 3:0" pxictl disconnect "$S" 3:0
expect "disconnect clears both hops" "$(registers)" "0x20 0x00 $Z"
check "unroute 2:5" pxictl unroute "$S" 2 5
expect "all bridge registers clear again" "$(registers)" "0x00 0x00 $Z"
expect "bridge count register untouched" "$(i2cget -y "$BUS" 0x58 0x34 b)" "0x03"

# ---- failures: the trigger manager fails the call and logs the module's status
# (kind * 1000 + errno: 2 adapter not found, 3 cannot open, 5 bus error).
fails_with() {  # fails_with NAME KIND COMMAND... (the log from the last `: >$LOG` on when KEEP_LOG=1)
  name=$1 kind=$2; shift 2
  [ "${KEEP_LOG:-0}" = 1 ] || : >"$LOG"
  if "$@" >/tmp/out 2>&1; then bad "$name: the call succeeded"; return; fi
  status=$(module_status)
  case "$status" in
    "$kind"[0-9][0-9][0-9]) ok "$name (pxictl: $(tr '\n' ' ' </tmp/out| sed 's/ *$//'); log: status $status)" ;;
    *) bad "$name: module status '$status' in the log, expected ${kind}nnn; log: $(tr '\n' ' ' <"$LOG" | tail -c 600)" ;;
  esac
}
stub 0x50
fails_with "no device at 0x58 (stub chip at 0x50): route fails, bus error in the log" 5 \
  pxictl route "$S" 2 3 1 3
expect "nothing written to the chip at 0x50" "$(i2cget -y "$BUS" 0x50 0x35 b)" "0x00"
rmmod i2c_stub
fails_with "adapter gone: route fails, adapter not found in the log" 2 pxictl route "$S" 2 3 1 3
# Named in pxiesys.ini but never present: the rebuild's reads fail.
check "talvern-i2c install of a missing adapter (warns)" talvern-i2c install "i2c-9"
drop_state
: >"$LOG"
S=$(pxictl open missing-adapter)
pxictl reserve "$S" 1 4 >/dev/null
KEEP_LOG=1
fails_with "AddressInfo i2c-9: rebuild reads fail, route fails, adapter not found in the log" 2 \
  pxictl route "$S" 2 4 1 4
KEEP_LOG=0
check "talvern-i2c install by name again" talvern-i2c install "$STUB_NAME" Talvern "I2C system module"
stub 0x58
i2cset -y "$BUS" 0x58 0x34 3
drop_state
S=$(pxictl open scope-driver)
pxictl reserve "$S" 1 3 >/dev/null
# A kernel driver bound at 0x58 (the i2c core's own "dummy" driver) owns the
# address: I2C_SLAVE refuses it, and the module does not force it.
echo dummy 0x58 >"/sys/bus/i2c/devices/i2c-$BUS/new_device"
check "the dummy driver is bound at 0x58" test -e "/sys/bus/i2c/devices/$BUS-0058/driver"
fails_with "0x58 claimed by a kernel driver: route fails, device busy in the log" 4 pxictl route "$S" 2 3 1 3
expect "the status names EBUSY" "$status" "4016"
echo 0x58 >"/sys/bus/i2c/devices/i2c-$BUS/delete_device"
# A member of the group talvern who may not open /dev/i2c-N.
chmod 0600 "/dev/i2c-$BUS"
chmod 0666 "$LOG"
fails_with "/dev/i2c-$BUS not openable by uid 1000: route fails, cannot open in the log" 3 \
  su tester -s /bin/sh -c "/opt/talvern/bin/pxictl route $S 2 3 1 3"
expect "the status names EACCES" "$status" "3013"
# What the udev rule grants: group talvern, 0660.
chgrp talvern "/dev/i2c-$BUS"
chmod 0660 "/dev/i2c-$BUS"
check "with the udev rule's mode uid 1000 routes" su tester -s /bin/sh -c "/opt/talvern/bin/pxictl route $S 2 3 1 3"
expect "and the chip has the route" "$(registers)" "0x08 0x08 $Z"

# ---- the PCI device tree layer against the kernel's own sysfs
hex4() { printf '%04X' "$(cat "$1")"; }
hwid() {  # hwid DIR
  printf 'PCI\\VEN_%s&DEV_%s&SUBSYS_%s%s&REV_%02X' "$(hex4 "$1/vendor")" "$(hex4 "$1/device")" \
    "$(hex4 "$1/subsystem_device")" "$(hex4 "$1/subsystem_vendor")" "$(cat "$1/revision")"
}
busof() { b=${1#*:}; b=${b%%:*}; echo $((0x$b)); }  # decimal bus of DDDD:BB:DD.F
for link in /sys/bus/pci/devices/*; do
  a=${link##*/}
  d=$(readlink -f "$link")
  h=$(hwid "$d")
  dev=${a##*:}; fn=${dev#*.}; dev=${dev%.*}
  if [ -f "$d/label" ]; then desc=$(cat "$d/label"); else desc="PCI device $(hex4 "$d/vendor"):$(hex4 "$d/device")"; fi
  child="-"; cbus="-"
  for c in "$d"/[0-9a-f][0-9a-f][0-9a-f][0-9a-f]:[0-9a-f][0-9a-f]:[0-9a-f][0-9a-f].[0-7]; do
    [ -d "$c" ] || continue
    child="$(hwid "$c")\\${c##*/}"; cbus=$(busof "${c##*/}")
    # The kernel's own word on the bus behind a bridge.
    if [ -f "$d/secondary_bus_number" ] && [ "$(cat "$d/secondary_bus_number")" != "$cbus" ]; then
      bad "sysfs: $a's first child is on bus $cbus, secondary_bus_number says $(cat "$d/secondary_bus_number")"
    fi
    break
  done
  printf '%s|%s|%s|%s|%s|%s|%s|%s\n' "$h\\$a" "$h" "PCI bus $(busof "$a"), device $((0x$dev)), function $fn" \
    "$desc" "$(busof "$a")" "$child" "$child" "$cbus"
done | sort >/tmp/pci-kernel.txt
pci_tree_dump 2>&1 | sort >/tmp/pci-layer.txt
if cmp -s /tmp/pci-kernel.txt /tmp/pci-layer.txt; then
  ok "PCI tree layer matches sysfs for $(wc -l </tmp/pci-kernel.txt) devices"
else
  bad "PCI tree layer differs from sysfs: $(diff /tmp/pci-kernel.txt /tmp/pci-layer.txt | tr '\n' ' ' | head -c 1500)"
fi
# The topology under test is really there: bridges whose children sit on new buses.
bridges=$(awk -F'|' '$8 != "-" && $8 != $5' /tmp/pci-layer.txt | wc -l)
if [ "$bridges" -ge 5 ]; then ok "$bridges bridges with children on a bus of their own"; else bad "only $bridges bridges with children on a new bus"; fi
expect "x3130 switch ports (upstream 8232, downstream 8233) present" \
  "$(awk -F'|' '$2 ~ /VEN_104C&DEV_823[23]&/' /tmp/pci-layer.txt | wc -l)" "3"

echo "KTEST RESULT $passed $failed"
echo "KTEST END"
sync
poweroff -f
