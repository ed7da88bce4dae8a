// Validates a stream of Kubernetes manifests (YAML, as `kubectl kustomize`
// renders them) against the API's schemas, offline.
//   node validate.js < rendered.yaml
// Prints one line per object; exits 1 when any is invalid or of a kind it
// has no schema for.
import { readFileSync } from "node:fs";
import yaml from "js-yaml";

// Where each API group's models are: the core group's path is its version.
const packages = { "monitoring.coreos.com": "@kubernetes-models/prometheus-operator" };

async function modelOf(apiVersion, kind) {
  const [group, version] = apiVersion.includes("/") ? apiVersion.split("/") : ["", apiVersion];
  const module = group
    ? `${packages[group] ?? "kubernetes-models"}/${group}/${version}/${kind}`
    : `kubernetes-models/${version}/${kind}`;
  return (await import(module))[kind];
}

let failed = 0;
const objects = yaml.loadAll(readFileSync(0, "utf8")).filter(Boolean);
for (const object of objects) {
  const name = `${object.kind}/${object.metadata?.name}`;
  try {
    const Model = await modelOf(object.apiVersion, object.kind);
    new Model(object).validate();
    console.log(`valid: ${name}`);
  } catch (error) {
    failed++;
    console.log(`INVALID: ${name}: ${error.message}`);
  }
}
if (objects.length === 0) {
  console.log("INVALID: no objects");
  failed++;
}
process.exit(failed ? 1 : 0);
