"""Turns one instrument of the rendered bench into what `podman kube play`
runs (it knows Pods, not StatefulSets): the StatefulSet's pod template as
the Pod the StatefulSet would make for ORDINAL, its settings claim as a
PersistentVolumeClaim, the ConfigMaps as they are, and each Secret in a
file of its own (podman keeps secrets apart: `podman secret create`). The
pod's ports are published on loopback at the host ports given.

  kube_pod.py RENDERED ORDINAL OUT_DIR SERIAL CONTROL METRICS
Writes OUT_DIR/pod.yaml and OUT_DIR/secret-NAME.yaml.
"""
import base64
import copy
import sys

import yaml


def main(rendered, ordinal, out_dir, *host_ports):
    objects = [o for o in yaml.safe_load_all(open(rendered)) if o]
    (bench,) = [o for o in objects if o["kind"] == "StatefulSet"]
    name = f'{bench["metadata"]["name"]}-{ordinal}'
    out = [o for o in objects if o["kind"] == "ConfigMap"]
    for secret in (o for o in objects if o["kind"] == "Secret"):
        # podman 4.3 mounts a Secret's `data` as it stands, where Kubernetes
        # decodes its base64 (and it mounts no `stringData`): decoded here.
        secret = copy.deepcopy(secret)
        secret["data"] = {key: base64.b64decode(value).decode()
                          for key, value in secret.get("data", {}).items()}
        with open(f'{out_dir}/secret-{secret["metadata"]["name"]}.yaml', "w") as f:
            yaml.safe_dump(secret, f)

    template = copy.deepcopy(bench["spec"]["template"])
    spec = template["spec"]
    spec["hostname"] = name
    spec["subdomain"] = bench["spec"]["serviceName"]
    for claim in bench["spec"].get("volumeClaimTemplates", []):
        claim_name = f'{claim["metadata"]["name"]}-{name}'
        out.append({"apiVersion": "v1", "kind": "PersistentVolumeClaim",
                    "metadata": {"name": claim_name}, "spec": claim["spec"]})
        spec.setdefault("volumes", []).append(
            {"name": claim["metadata"]["name"],
             "persistentVolumeClaim": {"claimName": claim_name}})
    # podman reads `optional` without looking whether it is there.
    for volume in spec.get("volumes", []):
        if "secret" in volume:
            volume["secret"].setdefault("optional", False)
    ports = spec["containers"][0]["ports"]
    for port, host_port in zip(ports, host_ports):
        port["hostPort"] = int(host_port)
        port["hostIP"] = "127.0.0.1"
    out.append({"apiVersion": "v1", "kind": "Pod",
                "metadata": {"name": name, **template["metadata"]}, "spec": spec})
    with open(f"{out_dir}/pod.yaml", "w") as f:
        yaml.safe_dump_all(out, f)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
