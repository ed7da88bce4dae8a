#!/bin/sh
# mmdebstrap's last hook for the container image: purges every package but
# KEEP (comma-separated), what the entry point needs (a shell, mkdir) and
# dpkg with its database, essential ones included: the image is never
# upgraded or entered, it is built anew. dpkg refuses to purge a package
# that one kept still needs.
#   container-trim.sh ROOT KEEP
set -eu
root=$1
keep=",$2,base-files,base-passwd,coreutils,dash,dpkg,libc-bin,"
installed() {
    chroot "$root" dpkg-query -W -f='${Package} ${db:Status-Status}\n' | awk '$2 == "installed" {print $1}'
}
while :; do
    candidates=$(installed | while read -r p; do case $keep in *,"$p",*) ;; *) echo "$p" ;; esac; done)
    [ -n "$candidates" ] || break
    before=$(installed | wc -l)
    # shellcheck disable=SC2086
    chroot "$root" dpkg --purge --force-remove-essential $candidates >/dev/null 2>&1 || true
    [ "$(installed | wc -l)" -lt "$before" ] || break
done
# mmdebstrap removes its own files under /etc/apt afterwards. Qt Core
# needs shared-mime-info installed, but a headless instrument never asks it
# for a file's type.
rm -rf "$root"/var/lib/apt/lists/* "$root"/var/cache/apt/* "$root"/var/log/* \
    "$root"/usr/share/mime/* \
    "$root"/var/cache/debconf/*-old "$root"/var/lib/dpkg/*-old
