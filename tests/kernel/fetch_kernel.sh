#!/usr/bin/env bash
# Downloads Debian's 6.1 kernel package once and keeps what the kernel test
# boots: the kernel image and the i2c modules with their dependencies (xz
# decompressed, since busybox's insmod takes plain .ko files only). Nothing is
# installed: the package is unpacked into a scratch folder and removed again.
#
#   tests/kernel/fetch_kernel.sh [CACHE]    default ~/.cache/talvern/kernel
#
# Prints the cache folder; exit 1 when no kernel could be had.
set -euo pipefail

cache="${1:-${TALVERN_KERNEL_CACHE:-$HOME/.cache/talvern/kernel}}"
# The modules the test loads; their dependencies come from modules.dep.
wanted=(i2c-dev i2c-stub)

if [ -f "$cache/ready" ]; then
  echo "$cache"
  exit 0
fi

# The 6.1 flavour that Debian 12's linux-image-amd64 points at, else the newest listed.
pkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
      awk '/Depends: linux-image-6\.1\.[0-9.]+-[0-9]+-amd64$/ {print $2; exit}')
if [ -z "$pkg" ]; then
  pkg=$(apt-cache search --names-only '^linux-image-6\.1\.[0-9.]+-[0-9]+-amd64$' 2>/dev/null |
        awk '{print $1}' | sort -V | tail -1)
fi
if [ -z "$pkg" ]; then
  echo "fetch_kernel: no linux-image-6.1.*-amd64 package known to apt (apt-get update?)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/talvern-kernel.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "fetch_kernel: downloading $pkg" >&2
# apt-get download writes into the current directory; as root it may warn
# that it cannot drop privileges for the download, which is harmless.
(cd "$work" && apt-get download -q "$pkg" >&2) || {
  echo "fetch_kernel: apt-get download $pkg failed" >&2
  exit 1
}
deb=$(ls "$work"/*.deb | head -1)
dpkg-deb -x "$deb" "$work/root"

vmlinuz=$(ls "$work"/root/boot/vmlinuz-* 2>/dev/null | head -1)
moddir=$(ls -d "$work"/root/lib/modules/* 2>/dev/null | head -1)
if [ -z "$vmlinuz" ] || [ -z "$moddir" ]; then
  echo "fetch_kernel: $pkg holds no kernel image or modules" >&2
  exit 1
fi

rm -rf "$cache.new"
mkdir -p "$cache.new/modules"
cp "$vmlinuz" "$cache.new/vmlinuz"
basename "$moddir" >"$cache.new/version"
echo "$pkg" >"$cache.new/package"

# The package carries no modules.dep (depmod makes it when installing), so a
# module's dependencies come from its own "depends=" field. Load order:
# dependencies first, each module once. Modules built into the kernel are
# listed in modules.builtin and need nothing.
order=()
module_file() {  # module_file NAME: the module's file, '-' and '_' alike
  local pattern
  pattern=$(echo "$1" | sed 's/[-_]/[-_]/g')
  find "$moddir/kernel" -regextype posix-extended -regex ".*/${pattern}\.ko(\.xz)?" | head -1
}
plain() {  # plain FILE: the module's bytes, decompressed
  case "$1" in *.xz) xz -dc "$1" ;; *) cat "$1" ;; esac
}
add_module() {  # add_module NAME
  local name=$1 file dep m
  file=$(module_file "$name")
  if [ -z "$file" ]; then
    if grep -qE "/$(echo "$name" | sed 's/[-_]/[-_]/g')\.ko" "$moddir/modules.builtin" 2>/dev/null; then return 0; fi
    echo "fetch_kernel: module $name not in $pkg" >&2
    exit 1
  fi
  for m in "${order[@]}"; do [ "$m" = "$file" ] && return 0; done
  for dep in $(plain "$file" | tr '\0' '\n' | sed -n 's/^depends=//p' | head -1 | tr ',' ' '); do
    add_module "$dep"
  done
  order+=("$file")
}
for name in "${wanted[@]}"; do add_module "$name"; done
: >"$cache.new/modules/order"
for file in "${order[@]}"; do
  base=$(basename "$file" .xz)
  plain "$file" >"$cache.new/modules/$base"
  echo "$base" >>"$cache.new/modules/order"
done

touch "$cache.new/ready"
rm -rf "$cache"
mv "$cache.new" "$cache"
echo "$cache"
