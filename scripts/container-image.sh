#!/usr/bin/env bash
# Builds the container image of the headless instrument from this tree and
# Debian's packages, with no base image from a registry, and loads it into
# podman as localhost/orvo-daskel:latest and :VERSION.
#
#   scripts/container-image.sh [BUILD_DIR]      (default: build, made if missing)
#
# The program comes from the project's own Debian packages (cpack, from
# BUILD_DIR, built first); the root file system is Debian's minbase with the
# run-time packages of what the program loads, made by mmdebstrap from the
# machine's own Debian suite; `podman import` makes it an image.
#
# Variables:
#   ORVO_IMAGE            the image's name (default localhost/orvo-daskel)
#   ORVO_SUITE            the Debian suite (default: this machine's)
#   CONTAINERS_CONF       podman's settings; unset, a file of ours selects runc
#                         and the ulimits it needs (crun fails on some hosts)
#   ORVO_IMAGE_REUSE=1    keep an image already built from the same packages
#
# The image runs as user orvo (uid 1000) with, each overridable by a
# variable or an argument (arguments go to Orvo_Daskel and win):
#   COM 1 on tcp:0.0.0.0:5025 (ORVO_COM1), the control channel on
#   tcp:0.0.0.0:5026 (ORVO_CONTROL), metrics on tcp:0.0.0.0:9100
#   (ORVO_METRICS), --replies line (ORVO_REPLIES), the settings in the volume
#   /var/lib/orvo (ORVO_SETTINGS); the control token from a mounted file
#   (ORVO_CONTROL_TOKEN_FILE) or a variable (ORVO_CONTROL_TOKEN).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/.." && pwd)
build=${1:-$source/build}
image=${ORVO_IMAGE:-localhost/orvo-daskel}
suite=${ORVO_SUITE:-$(. /etc/os-release && echo "$VERSION_CODENAME")}

say() { echo "container-image: $*" >&2; }

if [[ -z ${CONTAINERS_CONF:-} ]]; then
  export CONTAINERS_CONF=$here/containers.conf
fi
for tool in podman mmdebstrap cpack dpkg-deb; do
  command -v "$tool" >/dev/null || { say "$tool is not installed"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The packages hold the window's module too (left out of the image below).
{ [[ -f $build/CMakeCache.txt ]] || cmake -S "$source" -B "$build"; } >"$work/build.log" 2>&1 &&
cmake --build "$build" --target Orvo_Daskel orvo-control Orvo_panel_windows orvo_install_docs \
  >>"$work/build.log" 2>&1 \
  || { cat "$work/build.log" >&2; say "the build failed"; exit 1; }
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; say "cpack failed"; exit 1; }
shopt -s nullglob
debs=("$work"/debs/orvo-daskel_*.deb "$work"/debs/liborvo-rs232-1_*.deb)
shopt -u nullglob
((${#debs[@]} == 2)) || { say "no packages in $work/debs"; exit 1; }
version=$(dpkg-deb -f "${debs[0]}" Version)

# The program's files, without what only a window needs.
program=$work/program
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$program"; done
rm -rf "$program"/usr/lib/*/orvo-daskel/libOrvo_panel_windows.so \
  "$program"/usr/share/{applications,icons,man,doc}
metrics_module=$(find "$program" -name 'libOrvo_metrics_http.so' | head -1)
[[ -n $metrics_module ]] || { say "no metrics module in the packages"; exit 1; }

# Run-time packages: those holding the libraries the headless program, its
# metrics server and orvo-control load (a packaged program's own Depends
# names the window's too).
mapfile -t libraries < <(LD_LIBRARY_PATH=$(dirname "$(find "$program" -name 'libOrvo_RS232.so.1' | head -1)") \
  ldd "$program/usr/bin/Orvo_Daskel" "$metrics_module" "$program/usr/bin/orvo-control" |
  awk '$3 ~ /^\// {print $3}' | grep -v libOrvo_RS232 | sort -u)
runtime=$(for l in "${libraries[@]}"; do dpkg-query -S "$(realpath "$l")" 2>/dev/null ||
  dpkg-query -S "$l"; done | cut -d: -f1 | sort -u | paste -sd, -)
[[ -n $runtime ]] || { say "cannot tell the run-time packages"; exit 1; }

# The same packages make the same image: its label says which.
stamp=$( (cd "$program" && find . -type f -print0 | sort -z | xargs -0 sha256sum
  echo "$runtime $suite"; cat "$here"/container-*.sh) | sha256sum | cut -c1-16)
if [[ ${ORVO_IMAGE_REUSE:-} == 1 ]] &&
   [[ $(podman image inspect --format '{{index .Labels "org.velmar.orvo.stamp"}}' "$image:$version" 2>/dev/null) == "$stamp" ]]; then
  podman tag "$image:$version" "$image:latest"
  say "kept $image:$version (same packages)"
  exit 0
fi

say "root file system: Debian $suite minbase with $runtime"
start=$SECONDS
# No mirror named: mmdebstrap's default for the suite. /usr is merged by
# mmdebstrap's own hook (the usrmerge package would bring perl along).
# Documentation, manuals, translations and iconv's character sets (the
# program speaks ASCII) are left out, and at the end every package the
# program does not need that is not essential, apt included.
mmdebstrap --quiet --variant=minbase --include="$runtime" --aptopt='APT::Install-Recommends "false"' \
  --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr \
  --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-include=/usr/share/doc/*/copyright' \
  --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/info/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/i18n/*' \
  --dpkgopt='path-exclude=/usr/lib/*/gconv/*' \
  --customize-hook="cp -a '$program'/usr/. \"\$1\"/usr/" \
  --customize-hook="install -m 0755 '$here/container-entry.sh' \"\$1\"/usr/libexec/orvo-daskel-container" \
  --customize-hook='echo "orvo:x:1000:1000:Orvo_Daskel:/var/lib/orvo:/usr/sbin/nologin" >>"$1"/etc/passwd' \
  --customize-hook='echo "orvo:x:1000:" >>"$1"/etc/group' \
  --customize-hook='install -d -m 0755 -o 1000 -g 1000 "$1"/var/lib/orvo' \
  --customize-hook="'$here/container-trim.sh' \"\$1\" '$runtime'" \
  --customize-hook='chroot "$1" ldconfig' \
  "$suite" "$work/root.tar" >"$work/mmdebstrap.log" 2>&1 \
  || { cat "$work/mmdebstrap.log" >&2; say "mmdebstrap failed"; exit 1; }
say "root file system made in $((SECONDS - start)) s"

podman import --quiet \
  --change 'ENTRYPOINT ["/usr/libexec/orvo-daskel-container"]' \
  --change 'USER 1000:1000' \
  --change 'WORKDIR /var/lib/orvo' \
  --change 'VOLUME /var/lib/orvo' \
  --change 'EXPOSE 5025/tcp' --change 'EXPOSE 5026/tcp' --change 'EXPOSE 9100/tcp' \
  --change 'STOPSIGNAL SIGTERM' \
  --change 'ENV PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin' \
  --change 'ENV ORVO_HEADLESS=1' \
  --change 'ENV ORVO_COM1=tcp:0.0.0.0:5025' \
  --change 'ENV ORVO_CONTROL=tcp:0.0.0.0:5026' \
  --change 'ENV ORVO_METRICS=tcp:0.0.0.0:9100' \
  --change 'ENV ORVO_REPLIES=line' \
  --change 'ENV ORVO_SETTINGS=/var/lib/orvo/Orvo_Daskel.ini' \
  --change 'LABEL org.opencontainers.image.title=orvo-daskel' \
  --change "LABEL org.opencontainers.image.version=$version" \
  --change "LABEL org.velmar.orvo.stamp=$stamp" \
  "$work/root.tar" "$image:$version" >/dev/null
podman tag "$image:$version" "$image:latest"
size=$(podman image inspect --format '{{.Size}}' "$image:$version")
say "built $image:$version and :latest, $((size / 1000000)) MB"
