#!/usr/bin/env bash
# Runs one instrument of the rendered bench with podman kube play (the image
# from the container_image test) and asks it *IDN? through its serial port,
# then reads its clock over the control channel with the token from the
# bench's Secret.
#   kube_play_test.sh SOURCE_DIR
# Exit 77 (skipped) where podman or kubectl cannot run.
set -euo pipefail
source=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
client=(/usr/bin/python3 -I "$here/instrument_client.py")

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }
command -v podman >/dev/null || skip "podman is not installed (Debian's podman)"
command -v kubectl >/dev/null || skip "kubectl is not installed (Debian's kubernetes-client)"
export CONTAINERS_CONF=${CONTAINERS_CONF:-$source/scripts/containers.conf}
podman info >/dev/null 2>&1 || skip "podman cannot run here: $(podman info 2>&1 | tail -1)"
podman image exists localhost/orvo-daskel:latest || fail "no image: the container_image test builds it"

work=$(mktemp -d)
secrets=() configmaps=()
cleanup() {
  [[ ! -f $work/pod.yaml ]] || podman kube down "$work/pod.yaml" >/dev/null 2>&1 || true
  for s in "${secrets[@]}"; do podman secret rm "$s" >/dev/null 2>&1 || true; done
  # kube down leaves the volumes podman made for the claim, the ConfigMaps
  # and the Secrets.
  for v in settings-instrument-3 "${secrets[@]}" "${configmaps[@]}"; do
    podman volume rm -f "$v" >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

cp -r "$source/packaging/kubernetes" "$work/"
token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
echo "$token" >"$work/kubernetes/base/control.token"
kubectl kustomize "$work/kubernetes/base" >"$work/rendered.yaml"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
serial=$(free_port) control=$(free_port) metrics=$(free_port)
# instrument-3, as test code addresses it.
python3 "$here/kube_pod.py" "$work/rendered.yaml" 3 "$work" "$serial" "$control" "$metrics"
mapfile -t configmaps < <(python3 -c '
import sys, yaml
print("\n".join(o["metadata"]["name"] for o in yaml.safe_load_all(open(sys.argv[1]))
                if o and o["kind"] == "ConfigMap"))' "$work/rendered.yaml")
for file in "$work"/secret-*.yaml; do
  s=$(basename "$file" .yaml); s=${s#secret-}
  podman secret rm "$s" >/dev/null 2>&1 || true
  podman secret create "$s" "$file" >/dev/null
  secrets+=("$s")
done

since=$(date +%s.%N)
podman kube play "$work/pod.yaml" >"$work/play.log" 2>&1 || { cat "$work/play.log"; fail "kube play"; }
answer=$("${client[@]}" first-answer "$serial" "$since" 60) \
  || fail "instrument-3 did not answer: $(podman logs instrument-3-orvo-daskel 2>&1)"
echo "instrument-3 answered *IDN? with '$(head -1 <<<"$answer")' $(tail -1 <<<"$answer") s after kube play"
[[ $(head -1 <<<"$answer") == *Orvo* ]] || fail "*IDN? answered: $answer"
result=$("${client[@]}" control "$control" "$token") || { podman exec instrument-3-orvo-daskel sh -c "ls -la /etc/orvo/secret/; od -c /etc/orvo/secret/token | head -5" >&2 || true; fail "the control channel: $result"; }
echo "its control channel, with the Secret's token: $result"
# The probes as the kubelet runs them: their commands inside the container.
for probe in readinessProbe livenessProbe; do
  mapfile -t command < <(python3 -c '
import sys, yaml
(bench,) = [o for o in yaml.safe_load_all(open(sys.argv[1])) if o and o["kind"] == "StatefulSet"]
print("\n".join(bench["spec"]["template"]["spec"]["containers"][0][sys.argv[2]]["exec"]["command"]))
' "$work/rendered.yaml" "$probe")
  podman exec instrument-3-orvo-daskel "${command[@]}" >/dev/null || fail "the $probe fails: ${command[*]}"
done
echo "kube play test passed"
