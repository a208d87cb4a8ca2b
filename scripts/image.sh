#!/usr/bin/env bash
# Builds the interface-serve container image without a container registry:
#   1. builds interface-serve and interface-send and our Debian packages from them,
#   2. makes a package folder of them (build/image/context/repo, with a Packages index),
#   3. mmdebstrap: a Debian 12 root holding interface-kit-tools and what it depends on,
#      resolved by apt from Debian and that folder, and nothing else,
#   4. umoci: that root as the one layer of an OCI image with the Containerfile's
#      entrypoint, default arguments, user, ports and environment,
#   5. build/interface-serve-image.tar: the OCI archive, named IMAGE_NAME:version.
# Downloads Debian packages: run on demand, not in CI. Needs root (mmdebstrap, umoci).
# build/image/context is also the build context of packaging/container/Containerfile.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
work=$build/image
archive=$build/interface-serve-image.tar
suite=bookworm
mirror=http://deb.debian.org/debian
# shellcheck source=../packaging/container/image.conf
. "$top/packaging/container/image.conf"

# Only what is missing is installed, and nothing already there is upgraded.
missing=()
for pair in mmdebstrap:mmdebstrap umoci:umoci skopeo:skopeo dpkg-scanpackages:dpkg-dev; do
  command -v "${pair%%:*}" >/dev/null || missing+=("${pair##*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "image.sh: installing the missing Debian packages ${missing[*]} (apt-get, --no-upgrade)"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    --no-upgrade "${missing[@]}"
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "image.sh: run as root (mmdebstrap installs the packages as root into the new root)" >&2
  exit 1
fi

bash "$top/scripts/build.sh" --target interface-serve interface-send package_changelogs -j2
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
components=$(sed -n 's/^set(CPACK_COMPONENTS_ALL "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] && [ -n "$components" ] || { echo "image.sh: no CPack settings in $build" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/cpack" "$work/context/repo"
# One package per component, so that the packages of the window programs, which this
# build leaves out, do not stop the others; apt then tells if the tools need one of them.
for component in ${components//;/ }; do
  if (cd "$build" && cpack -G DEB -B "$work/cpack" -D CPACK_COMPONENTS_ALL="$component") \
      > "$work/cpack-$component.log" 2>&1; then
    echo "package: $component"
  else
    echo "package: $component not built (see $work/cpack-$component.log)"
  fi
done
cp "$work"/cpack/*.deb "$work/context/repo/"
(cd "$work/context/repo" && dpkg-scanpackages --multiversion . /dev/null > Packages) 2>/dev/null
cp "$top/packaging/container/Containerfile" "$work/context/"
# apt inside mmdebstrap's chroot reads the folder as the _apt user.
chmod -R a+rX "$work/context"
# mmdebstrap mounts a file:// folder at its own path inside the new root, making every
# folder above it there. A folder of this script's own below /tmp (which the root has)
# is removed from the root exactly; the checkout's path, wherever it lies, never enters.
mirror_folder=$(mktemp -d /tmp/interface-kit-image.XXXXXX)
trap 'rm -rf "$mirror_folder"' EXIT
cp -r "$work/context/repo" "$mirror_folder/repo"
chmod -R a+rX "$mirror_folder"

readarray -t settings < <(/usr/bin/python3 "$top/packaging/container/containerfile.py" --umoci)
setting() {
  local index
  for index in "${!settings[@]}"; do
    [ "${settings[$index]}" = "$1" ] && { echo "${settings[$((index + 1))]}"; return; }
  done
}
user=$(setting --config.user)
uid=${user%%:*}
gid=${user##*:}
workdir=$(setting --config.workingdir)

# As Debian's slim images: no manual pages, documentation (but the copyright files)
# or translations.
slim=(
  --dpkgopt='path-exclude=/usr/share/man/*'
  --dpkgopt='path-exclude=/usr/share/info/*'
  --dpkgopt='path-exclude=/usr/share/doc/*'
  --dpkgopt='path-include=/usr/share/doc/*/copyright'
  --dpkgopt='path-exclude=/usr/share/locale/*'
  --dpkgopt='path-exclude=/usr/share/lintian/*'
)
# Downloaded packages stay in build/image-cache for the next run.
cache=$build/image-cache
mkdir -p "$cache"
# merged-usr sets /usr up as Debian 12 has it without the usrmerge package, which
# would bring perl along. SOURCE_DATE_EPOCH: the same packages give the same root.
SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct) \
mmdebstrap --variant=essential --mode=root --format=tar \
  "${slim[@]}" \
  --aptopt='APT::Install-Recommends "false"' \
  --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr \
  --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount \
  --skip=essential/unlink \
  --setup-hook='mkdir -p "$1/var/cache/apt/archives/"' \
  --setup-hook="sync-in '$cache' /var/cache/apt/archives/" \
  --include=interface-kit-tools \
  --customize-hook="sync-out /var/cache/apt/archives '$cache'" \
  --customize-hook="rmdir \"\$1$mirror_folder/repo\" \"\$1$mirror_folder\"" \
  --customize-hook="echo 'interface-kit:x:$gid:' >> \"\$1/etc/group\"" \
  --customize-hook="echo 'interface-kit:x:$uid:$gid:interface-kit:/nonexistent:/usr/sbin/nologin' >> \"\$1/etc/passwd\"" \
  --customize-hook="mkdir -p \"\$1$workdir\"" \
  --customize-hook='chroot "$1" dpkg-query -W -f="\${Package} \${Version}\n" > "'"$work"'/packages.txt"' \
  --customize-hook='sed -i "/file:/d" "$1/etc/apt/sources.list"; rm -f "$1/var/cache/ldconfig/aux-cache"' \
  "$suite" "$work/rootfs.tar" \
  "deb $mirror $suite main" \
  "deb $mirror $suite-updates main" \
  "deb http://deb.debian.org/debian-security $suite-security main" \
  "deb [trusted=yes] file://$mirror_folder/repo ./"

layout=$work/oci
umoci init --layout "$layout"
umoci new --image "$layout:$version"
umoci raw add-layer --image "$layout:$version" "$work/rootfs.tar" \
  --history.created_by "mmdebstrap $suite essential + interface-kit-tools $version"
config=(--image "$layout:$version" "${settings[@]}"
        --config.label "org.opencontainers.image.title=interface-serve"
        --config.label "org.opencontainers.image.version=$version"
        --config.label "org.opencontainers.image.base.name=debian:12")
umoci config "${config[@]}" --history.created_by "image settings from packaging/container/Containerfile"
umoci gc --layout "$layout"

rm -f "$archive"
skopeo --insecure-policy copy --quiet "oci:$layout:$version" \
  "oci-archive:$archive:$IMAGE_NAME:$version"

rootfs_bytes=$(stat -c %s "$work/rootfs.tar")
echo "image: $archive ($IMAGE_NAME:$version)"
echo "size: $(( $(stat -c %s "$archive") / 1024 / 1024 )) MiB compressed, $(( rootfs_bytes / 1024 / 1024 )) MiB unpacked"
echo "packages: $(wc -l < "$work/packages.txt") (list in $work/packages.txt)"
