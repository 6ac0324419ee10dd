#!/usr/bin/env bash
# The MSVC import libraries of the Windows DLLs, checked without a Microsoft
# toolchain: a C program that calls every entry point, compiled with clang for
# the MSVC ABI against the public headers, links with lld-link against the .lib
# files alone, and the program then imports each entry point by its plain name
# from the right DLL.
#   tests/sdk/msvc_import_libraries.sh ARCH LIBDIR INCLUDEDIR WORKDIR    ARCH: i686 or x86_64
set -euo pipefail
arch=$1 libdir=$2 include=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
fail() { echo "msvc_import_libraries: $*" >&2; exit 1; }
case $arch in
  i686) machine=x86 ;;
  x86_64) machine=x64 ;;
  *) fail "unknown architecture $arch" ;;
esac

cat >"$work/program.c" <<'C'
#include <talvern/trigger_manager.h>
#include <talvern/chassis_driver.h>

int start(void) {
    int32_t session = 0, failedIndex = 0, state = 0, count = 0, bus = 0;
    const int32_t buses[1] = {1}, lines[1] = {0};
    char owner[256];
    int32_t sum = PXISA_ChassisTrig_OpenChassis(1, "msvc", &session);
    sum += PXISA_ChassisTrig_SetReservation((uint32_t)session, 1, 0, 1);
    sum += PXISA_ChassisTrig_SetReservationMultiple((uint32_t)session, 1, buses, lines, &failedIndex);
    sum += PXISA_ChassisTrig_GetLineInformation((uint32_t)session, 1, 0, &state, 0, 0, owner);
    sum += PXISA_ChassisTrig_SetRoute((uint32_t)session, 1, 0, 2, 0);
    sum += PXISA_ChassisTrig_ClearRoute((uint32_t)session, 2, 0);
    sum += PXISA_ChassisTrig_ClearAllRoutesAndReservations((uint32_t)session);
    sum += PXISA_ChassisTrig_CloseChassis((uint32_t)session);
    sum += PXISA_Chassis_GetCount("TALVERN", "90000102", &count);
    sum += PXISA_Chassis_GetPCIRootBusNumber("TALVERN", "90000102", 1, 1, &bus);
    return (int)sum;
}
C
clang --target="$arch-pc-windows-msvc" -ffreestanding -fno-stack-protector -O1 -I "$include" \
      -c "$work/program.c" -o "$work/program.obj"
for driver in TALVERNChDrSw TALVERNCh8s TALVERNCh; do
  lld-link /nologo /entry:start /subsystem:console /nodefaultlib /machine:$machine \
           /out:"$work/program-$driver.exe" "$work/program.obj" \
           "$libdir/TALVERNTriggerManager.lib" "$libdir/$driver.lib" \
    || fail "lld-link could not resolve the entry points through TALVERNTriggerManager.lib and $driver.lib"
  imports=$(llvm-readobj --coff-imports "$work/program-$driver.exe")
  for dll_names in "TALVERNTriggerManager.dll:PXISA_ChassisTrig_OpenChassis PXISA_ChassisTrig_CloseChassis PXISA_ChassisTrig_SetReservation PXISA_ChassisTrig_SetReservationMultiple PXISA_ChassisTrig_GetLineInformation PXISA_ChassisTrig_SetRoute PXISA_ChassisTrig_ClearRoute PXISA_ChassisTrig_ClearAllRoutesAndReservations" \
                   "$driver.dll:PXISA_Chassis_GetCount PXISA_Chassis_GetPCIRootBusNumber"; do
    dll=${dll_names%%:*}
    # The import table's block of that DLL.
    block=$(awk -v dll="$dll" '/Import \{/{inblock=0} /Name: /{inblock=($2==dll)} inblock' <<<"$imports")
    [ -n "$block" ] || fail "program-$driver.exe imports nothing from $dll:
$imports"
    for name in ${dll_names#*:}; do
      grep -qE "Symbol: $name \(" <<<"$block" || fail "program-$driver.exe does not import $name by its plain name from $dll:
$block"
    done
  done
done
echo "msvc_import_libraries: $arch: a clang-cl-ABI program linked with lld-link against the .lib files imports every entry point by name"
