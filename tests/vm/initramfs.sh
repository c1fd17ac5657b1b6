#!/usr/bin/env bash
# Builds the virtual machine's initramfs: busybox-static, the kernel modules that the SCSI disks
# need (with every module they depend on, in an order that loads), sg3-utils' sg_inq, sg_modes,
# sg_raw and sg_reset and sdparm with their shared libraries, the program under test, and the
# guest scripts of this directory.
#   initramfs.sh KERNEL_DIR PROGRAM OUTPUT [FILE...]
# KERNEL_DIR is what kernel.sh printed; PROGRAM is copied to /usr/bin/tarvik (a statically linked
# program: it brings no libraries); the FILEs go to /vm in the guest. TARVIK_VM_PROGRAMS names
# further statically linked programs (blank-separated paths) that go to /usr/bin by their own names.
# TARVIK_VM_MODULES names further modules to load (blank-separated), such as a USB controller's.
set -euo pipefail
kernel_dir=$1 program=$2 output=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)

modules_dir=$(echo "$kernel_dir"/lib/modules/*)
[ -d "$modules_dir" ] || { echo "initramfs.sh: no modules in $kernel_dir" >&2; exit 1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,sbin,usr/bin,proc,sys,dev,tmp,out,vm,lib/modules}

cp /bin/busybox "$root/bin/busybox"
for applet in $(/bin/busybox --list); do
  [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done

# The modules wanted, each after the modules it depends on. The two crypto modules give
# crc-t10dif and crc64-rocksoft the algorithms that they ask the crypto API for when loaded. A
# newer kernel has the virtio, CRC and T10 PI code built in: those modules may be missing. Modules
# packed with xz (newer kernels) are unpacked here: busybox's insmod takes plain ones.
wanted=(scsi_common scsi_mod virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev
        virtio_pci virtio_scsi virtio_blk crct10dif_generic crc64_rocksoft_generic t10-pi sd_mod
        sg scsi_debug)
read -r -a extra_modules <<< "${TARVIK_VM_MODULES:-}"
wanted+=(${extra_modules[@]+"${extra_modules[@]}"})
may_be_built_in=" virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci crct10dif_generic
  crc64_rocksoft_generic t10-pi "
declare -A path placed
while IFS= read -r file; do
  name=${file##*/}
  name=${name%.xz}
  name=${name%.ko}
  path[$name]=$file
  path[${name//-/_}]=$file
done < <(find "$modules_dir/kernel" -name '*.ko' -o -name '*.ko.xz')
order=()
place() {
  local name=$1 dep
  if [ -z "${path[$name]:-}" ]; then
    [[ " $(echo $may_be_built_in) " == *" $name "* ]] && return 0
    echo "initramfs.sh: no module $name" >&2
    exit 1
  fi
  name=${path[$name]##*/}
  name=${name%.xz}
  name=${name%.ko}
  [ -z "${placed[$name]:-}" ] || return 0
  placed[$name]=1
  for dep in $(modinfo -F depends "${path[$name]}" | tr ',' ' '); do place "$dep"; done
  order+=("$name")
}
for m in "${wanted[@]}"; do place "$m"; done
for m in "${order[@]}"; do
  case ${path[$m]} in
    *.xz) xz -dc "${path[$m]}" > "$root/lib/modules/$m.ko" ;;
    *) cp "${path[$m]}" "$root/lib/modules/" ;;
  esac
  echo "$m"
done > "$root/lib/modules/load-order"

# sg3-utils (sg_raw replays commands of the trace) and sdparm (decodes the mode pages on its own,
# for the host to check tarvik-capture --show against) with the shared libraries and loader that
# ldd names.
for tool in sg_inq sg_modes sg_raw sg_reset sdparm; do
  cp "$(command -v $tool)" "$root/usr/bin/"
  for lib in $(ldd "$(command -v $tool)" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
done
# Some loaders find libraries only through their /lib64 name.
[ -e "$root/lib64/ld-linux-x86-64.so.2" ] || { mkdir -p "$root/lib64"; cp -L /lib64/ld-linux-x86-64.so.2 "$root/lib64/"; }

cp "$program" "$root/usr/bin/tarvik"
for extra in ${TARVIK_VM_PROGRAMS:-}; do cp "$extra" "$root/usr/bin/"; done
cp "$here/init" "$root/init"
chmod 755 "$root/init"
[ $# -eq 0 ] || cp "$@" "$root/vm/"

(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) > "$output"
