#!/usr/bin/env bash
# Checks an installed SDK tree the way a user meets it:
#   tests/sdk/check_installed.sh PLATFORM PREFIX WORKDIR     PLATFORM: linux, win32 or win64
# - the shipped binaries carry no debug information, and on Linux the
#   libraries have versioned sonames and the manual pages and the bash
#   completion work (check_docs.sh);
# - the example program builds against the tree twice, through
#   find_package(Talvern) and through pkg-config;
# - both builds run against the simulated system module in a sandbox
#   (under Wine for Windows) and route a trigger.
# Windows runs use the current WINEPREFIX (a 64-bit prefix for win64).
set -euo pipefail
platform=$1 prefix=$(realpath "$2") work=$3
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
rm -rf "$work" && mkdir -p "$work"
fail() { echo "check_installed: $platform: $*" >&2; exit 1; }

case $platform in
  linux) triple="" ;;
  win32) triple=i686-w64-mingw32 ;;
  win64) triple=x86_64-w64-mingw32 ;;
  *) fail "unknown platform" ;;
esac

# The library directory: lib, or lib/<multiarch> in a system installation (the
# Debian packages), where the simulated module sits in talvern/.
libdir=lib
if [ "$platform" = linux ]; then
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
  [ -d "$prefix/lib/$multiarch" ] && libdir=lib/$multiarch
fi

# Shipped binaries: stripped of their debug information.
if [ "$platform" = linux ]; then
  binaries=("$prefix"/bin/pxictl "$prefix"/bin/simctl "$prefix/$libdir"/*.so.*.*.*)
  for module in "$prefix/$libdir/libTALVERNSimSystemModule.so" "$prefix/$libdir/talvern/libTALVERNSimSystemModule.so"; do
    [ -f "$module" ] && binaries+=("$module")
  done
  objdump=objdump
else
  binaries=("$prefix"/bin/*.exe "$prefix"/bin/*.dll)
  objdump=$triple-objdump
fi
[ ${#binaries[@]} -ge 7 ] || fail "expected 7 shipped binaries, found ${binaries[*]}"
for b in "${binaries[@]}"; do
  [ -f "$b" ] || fail "missing $b"
  if "$objdump" -h "$b" | grep -q '\.debug_info'; then fail "$b carries debug information"; fi
done
if [ "$platform" = linux ]; then
  for lib in TALVERNTriggerManager TALVERNChDrSw TALVERNCh8s TALVERNCh; do
    soname=$(readelf -d "$prefix/$libdir/lib$lib.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib.so has soname '$soname'"
    [ -f "$prefix/$libdir/$soname" ] || fail "no $soname in $libdir/"
  done
  # The manual pages and the bash completion.
  "$here/check_docs.sh" "$prefix" || fail "manual pages or completion"
fi

# Linux: the system module for real chassis, its set-up tool (which registers
# the module it finds where it was installed) and the udev rule.
if [ "$platform" = linux ]; then
  # Beside the simulated module: the library directory, or its talvern/ in a
  # system installation.
  moddir=$libdir
  [ -f "$prefix/$libdir/talvern/libTALVERNI2cSystemModule.so" ] && moddir=$libdir/talvern
  for f in bin/talvern-i2c "$moddir/libTALVERNI2cSystemModule.so" lib/udev/rules.d/60-talvern-i2c.rules; do
    [ -f "$prefix/$f" ] || fail "missing $f"
  done
  for b in bin/talvern-i2c "$moddir/libTALVERNI2cSystemModule.so"; do
    if objdump -h "$prefix/$b" | grep -q '\.debug_info'; then fail "$b carries debug information"; fi
  done
  "$prefix/bin/talvern-i2c" --root "$work/i2c-root" install i2c-0 >"$work/talvern-i2c.log" 2>&1 ||
    { cat "$work/talvern-i2c.log"; fail "talvern-i2c install failed"; }
  registered=$(cat "$work/i2c-root/etc/pxisa/registry/HKEY_LOCAL_MACHINE/SOFTWARE/WOW6432Node/PXISA/Services/System Modules/Talvern/I2C system module/Library")
  [ "$(realpath "$registered")" = "$(realpath "$prefix/$moddir/libTALVERNI2cSystemModule.so")" ] ||
    fail "talvern-i2c registered '$registered', not the installed module"
fi

# The example, built through find_package and through pkg-config.
cmake_args=(-S "$source_dir/examples" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release)
[ -n "$triple" ] && cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-$triple.cmake")
[ "$platform" = linux ] && cmake_args+=(-DCMAKE_BUILD_RPATH="$prefix/$libdir")
cmake "${cmake_args[@]}" >"$work/cmake-configure.log" 2>&1 || { cat "$work/cmake-configure.log"; fail "find_package build failed to configure"; }
cmake --build "$work/cmake-build" >"$work/cmake-build.log" 2>&1 || { cat "$work/cmake-build.log"; fail "find_package build failed"; }

export PKG_CONFIG_LIBDIR="$prefix/$libdir/pkgconfig" PKG_CONFIG_PATH=""
flags=$(pkg-config --cflags --libs talvern-triggermanager) || fail "pkg-config does not know talvern-triggermanager"
if [ "$platform" = linux ]; then
  exe_ext="" runner=()
  cc "$source_dir/examples/route_trigger.c" -o "$work/route_trigger_pc" $flags -Wl,-rpath,"$prefix/$libdir"
else
  exe_ext=.exe runner=("$source_dir/cmake/wine-run")
  # One running machine for all the runs: a Wine session that ends is a
  # restart, which deletes the trigger state file.
  : "${WINEPREFIX:?WINEPREFIX must name the Wine prefix to run in}"
  # A server left running (e.g. by an earlier run) is ended first.
  . "$source_dir/cmake/wine-env.sh"
  talvern_wine_start || fail "cannot start a persistent Wine server for $WINEPREFIX"
  trap talvern_wine_stop EXIT
  "$triple-gcc-posix" -static "$source_dir/examples/route_trigger.c" -o "$work/route_trigger_pc.exe" $flags
  # A Windows program finds the DLLs beside itself.
  cp "$prefix"/bin/*.dll "$work/cmake-build/"
  cp "$prefix"/bin/*.dll "$work/"
fi

# A sandbox with the sample chassis and the simulated system module.
root="$work/root"
if [ "$platform" = linux ]; then
  mkdir -p "$root/etc/pxisa" "$root/dev/shm"
  cp "$prefix/share/talvern/samples/pxisys.ini" "$root/etc/pxisa/pxisys.ini"
else
  mkdir -p "$root/Windows"
  cp "$prefix/share/talvern/samples/pxisys.ini" "$root/Windows/pxisys.ini"
fi
"${runner[@]}" "$prefix/bin/simctl$exe_ext" --root "$root" install >"$work/simctl.log" 2>&1 \
  || { cat "$work/simctl.log"; fail "simctl install failed"; }

for exe in "$work/cmake-build/route_trigger$exe_ext" "$work/route_trigger_pc$exe_ext"; do
  out=$(TALVERN_ROOT="$root" "${runner[@]}" "$exe" 2>&1) || { echo "$out"; fail "$exe failed"; }
  echo "$out" | tr -d '\r' | grep -qx "bus 2 line 5: reserved by route-trigger-example, routed from bus 1 line 5" \
    || { echo "$out"; fail "$exe did not route bus 1 line 5 to bus 2 line 5"; }
  echo "$out" | tr -d '\r' | grep -qx "bus 2 line 5: free" || { echo "$out"; fail "$exe did not clean up"; }
done
# What the example left behind: nothing reserved.
state=$(TALVERN_ROOT="$root" "${runner[@]}" "$prefix/bin/pxictl$exe_ext" --root "$root" show)
echo "$state" | tr -d '\r' | grep -q "Trigger lines (0 reserved)" || { echo "$state"; fail "lines left reserved"; }
echo "check_installed: $platform: the example built through find_package and pkg-config routed a trigger and cleaned up"
