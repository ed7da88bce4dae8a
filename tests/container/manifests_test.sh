#!/usr/bin/env bash
# Renders the bench's manifests with kubectl kustomize, as a user deploys
# them (the base, and with the Prometheus Operator's PodMonitor), checks the
# parts a test suite relies on, and validates every object against the
# Kubernetes schemas offline (tools/manifest-check).
#   manifests_test.sh SOURCE_DIR
# Exit 77 (skipped) without kubectl or the npm tools.
set -euo pipefail
source=$(cd "$1" && pwd)
check=$source/tools/manifest-check

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }
command -v kubectl >/dev/null || skip "kubectl is not installed (Debian's kubernetes-client)"
[[ -d $check/node_modules ]] || skip "the npm tools are not installed (scripts/install-npm-tools.sh)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy with a token of its own, as a user's checkout has.
cp -r "$source/packaging/kubernetes" "$work/"
od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$work/kubernetes/base/control.token"

for overlay in base prometheus-operator; do
  rendered=$work/$overlay.yaml
  kubectl kustomize "$work/kubernetes/$overlay" >"$rendered" || fail "$overlay does not render"
  node "$check/validate.js" <"$rendered" || fail "$overlay: invalid objects"
done

# What test code and Prometheus rely on: stable names through a headless
# Service, the ports by name, probes, limits, the token from the Secret.
rendered=$work/prometheus-operator.yaml
python3 - "$rendered" <<'PY' || fail "the rendered bench lacks what it promises"
import sys, yaml
objects = {o["kind"]: o for o in yaml.safe_load_all(open(sys.argv[1])) if o}
bench, service = objects["StatefulSet"], objects["Service"]
pod = bench["spec"]["template"]
container = pod["spec"]["containers"][0]
problems = []
def need(ok, what):
    if not ok:
        problems.append(what)
need(service["spec"].get("clusterIP") == "None", "the Service is not headless")
need(bench["spec"]["serviceName"] == service["metadata"]["name"], "the StatefulSet names another Service")
need(all(service["spec"]["selector"].get(k) == v for k, v in pod["metadata"]["labels"].items()
         if k in service["spec"]["selector"]), "the Service selects other pods")
need({p["name"]: p["containerPort"] for p in container["ports"]} ==
     {"serial": 5025, "control": 5026, "metrics": 9100}, "ports")
need("readinessProbe" in container and "livenessProbe" in container, "probes")
need(set(container["resources"]) == {"requests", "limits"}, "resources")
secret = objects["Secret"]["metadata"]["name"]
need(any(v.get("secret", {}).get("secretName") == secret for v in pod["spec"]["volumes"]),
     "the token's Secret is not mounted")
config = objects["ConfigMap"]["metadata"]["name"]
need(any(v.get("configMap", {}).get("name") == config for v in pod["spec"]["volumes"]),
     "the settings' ConfigMap is not mounted")
monitor = objects["PodMonitor"]["spec"]
need(monitor["podMetricsEndpoints"][0]["port"] == "metrics", "the PodMonitor scrapes another port")
need(all(pod["metadata"]["labels"].get(k) == v
         for k, v in monitor["selector"]["matchLabels"].items()), "the PodMonitor selects no pod")
print("\n".join(problems))
sys.exit(1 if problems else 0)
PY
echo "manifests test passed"
