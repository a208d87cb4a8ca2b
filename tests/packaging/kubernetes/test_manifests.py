#!/usr/bin/python3
"""What can be checked of packaging/kubernetes without a cluster: every manifest parses,
the probes ask the control port the container's arguments open, the ConfigMap holds
exactly the files the arguments read, the control port's token comes from a Secret and
only a Service of its own reaches that port, and the image is the one scripts/image.sh
writes."""

import argparse
import configparser
import copy
import pathlib
import re
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import yaml

TOP = pathlib.Path(__file__).resolve().parents[3]
MANIFESTS = TOP / "packaging" / "kubernetes"
sys.path.insert(0, str(TOP / "packaging" / "container"))
import containerfile  # noqa: E402


VERSION = None  # the package version, from CMake

# Response files: "<Message>.Result.xml", also with a version before or a variant after
# "Result" (CardInfo01.ver11.Result.xml, ExternalPaymentEFTPOS.Result.OK.xml).
RESPONSE_FILE = re.compile(r"^[A-Za-z0-9]+(\.[A-Za-z0-9]+)?\.Result(\.[A-Za-z0-9]+)?\.xml$")
RULES_FILE = "rules.xml"
PORT_OPTIONS = ("--tcp", "--http", "--https")
CONTROL_OPTION = "--admin"
FILE_OPTIONS = ("--values", "--rules", "--cert", "--key", "--pass-file", "--admin-token-file")
# What each probe asks the control port: liveness only whether the process serves, so
# a broken rules file or a drain takes a replica out of the Service without a restart.
PROBE_PATHS = {"readinessProbe": "/ready", "livenessProbe": "/health"}
LOOPBACK = ("127.0.0.1", "::1", "localhost")


def ReadImageName():
    for line in (TOP / "packaging" / "container" / "image.conf").read_text().splitlines():
        if line.startswith("IMAGE_NAME="):
            return line.partition("=")[2].strip()
    raise AssertionError("image.conf names no IMAGE_NAME")


def LoadManifests():
    documents = {}
    for path in sorted(MANIFESTS.glob("*.yaml")):
        with path.open(encoding="utf-8") as stream:
            documents[path.name] = [d for d in yaml.safe_load_all(stream) if d is not None]
    return documents


def DesiredStateKey():
    """The key under which the cluster keeps a resource's desired state: in the
    Deployment, the one that holds the pod template (the name is the cluster API's)."""
    for documents in LoadManifests().values():
        for document in documents:
            if document.get("kind") == "Deployment":
                return next(k for k, v in document.items() if isinstance(v, dict) and "template" in v)
    raise AssertionError("no Deployment among the manifests")


DESIRED = DesiredStateKey()


def ReadOptions(arguments):
    """--name value pairs of interface-serve's arguments."""
    options = {}
    for index, argument in enumerate(arguments):
        if argument.startswith("--") and index + 1 < len(arguments):
            options[argument] = arguments[index + 1]
    return options


def ReadMemory(quantity):
    units = {"Ki": 2**10, "Mi": 2**20, "Gi": 2**30, "k": 10**3, "M": 10**6, "G": 10**9}
    for unit, factor in units.items():
        if str(quantity).endswith(unit):
            return float(str(quantity)[:-len(unit)]) * factor
    return float(quantity)


def ReadCpu(quantity):
    text = str(quantity)
    return float(text[:-1]) / 1000 if text.endswith("m") else float(text)


def ReadRuleReplyFiles(text):
    return {reply.get("file") for reply in ElementTree.fromstring(text).iter("reply")}


def CheckManifests(documents, settings, image):
    """Every problem found, as a sentence; none when the manifests fit together."""
    problems = []
    byKind = {}
    for name, items in documents.items():
        for item in items:
            if not isinstance(item, dict) or "kind" not in item:
                problems.append(f"{name}: a document without kind")
                continue
            byKind.setdefault(item["kind"], []).append(item)
    for kind, count in (("Deployment", 1), ("Service", 2), ("ConfigMap", 1), ("Kustomization", 1)):
        if len(byKind.get(kind, [])) != count:
            problems.append(f"expected {count} {kind}, found {len(byKind.get(kind, []))}")
    if problems:
        return problems
    deployment = byKind["Deployment"][0]
    services = {s["metadata"]["name"]: s for s in byKind["Service"]}
    service = services.get("interface-serve")
    controlService = services.get("interface-serve-control")
    if service is None or controlService is None:
        return [f"the Services are {sorted(services)}, not interface-serve and interface-serve-control"]
    configMap = byKind["ConfigMap"][0]
    kustomization = byKind["Kustomization"][0]

    listed = set(kustomization.get("resources", []))
    present = {name for name in documents if name != "kustomization.yaml"}
    if listed != present:
        problems.append(f"kustomization lists {sorted(listed)}, the folder holds {sorted(present)}")

    wanted = deployment[DESIRED]
    pod = wanted["template"][DESIRED]
    if wanted.get("replicas") != 2:
        problems.append("the Deployment runs other than 2 replicas")
    if not wanted["selector"]["matchLabels"].items() <= wanted["template"]["metadata"]["labels"].items():
        problems.append("the Deployment's selector does not select its own pods")
    if len(pod["containers"]) != 1:
        return problems + ["the pod has other than one container"]
    container = pod["containers"][0]
    if container.get("image") != f"{image}:{VERSION}":
        problems.append(f"image {container.get('image')} is not {image}:{VERSION}, "
                        "which scripts/image.sh writes")
    if "command" in container:
        problems.append("command replaces the image's entrypoint interface-serve")
    arguments = [str(a) for a in container.get("args", settings["Cmd"])]
    options = ReadOptions(arguments)

    # Ports: the arguments open them, the container declares them, the probes and the
    # Services use them. The image exposes the message ports; the control port is the
    # Deployment's own choice.
    messagePorts = {int(options[o]) for o in PORT_OPTIONS if o in options}
    controlPort = int(options[CONTROL_OPTION]) if CONTROL_OPTION in options else None
    opened = messagePorts | ({controlPort} if controlPort is not None else set())
    if 0 in opened:
        problems.append("a listener on port 0 takes a random port that nothing can reach")
    declared = {p["name"]: p["containerPort"] for p in container.get("ports", [])}
    if set(declared.values()) != opened:
        problems.append(f"container ports {sorted(declared.values())} are not the ports "
                        f"the arguments open {sorted(opened)}")
    exposed = {int(p.split("/")[0]) for p in settings["ExposedPorts"]}
    if messagePorts != exposed:
        problems.append(f"message ports {sorted(messagePorts)} are not the image's "
                        f"exposed ports {sorted(exposed)}")

    def ResolvePort(port):
        return declared.get(port) if isinstance(port, str) else port

    if controlPort is None:
        problems.append(f"no {CONTROL_OPTION}: the probes have no /health or /ready to ask")
    for probeName, path in PROBE_PATHS.items():
        probe = container.get(probeName)
        if not probe or "httpGet" not in probe:
            problems.append(f"no {probeName} asking the control port over HTTP")
        elif ResolvePort(probe["httpGet"].get("port")) != controlPort \
                or probe["httpGet"].get("path") != path:
            problems.append(f"{probeName} asks {probe['httpGet'].get('path')} on port "
                            f"{probe['httpGet'].get('port')}, not {path} on the control "
                            f"port {controlPort} of {CONTROL_OPTION}")
        elif probe["httpGet"].get("scheme", "HTTP") != ("HTTPS" if "--admin-tls" in arguments else "HTTP"):
            problems.append(f"{probeName} speaks {probe['httpGet'].get('scheme', 'HTTP')}, "
                            "the control port the other")
    # Off loopback, interface-serve refuses to start without a token.
    if options.get("--admin-bind", "127.0.0.1") not in LOOPBACK and "--admin-token-file" not in options:
        problems.append("--admin-bind off loopback without --admin-token-file: interface-serve "
                        "refuses to start")
    if options.get("--admin-bind", "127.0.0.1") in LOOPBACK and controlPort is not None:
        problems.append("the control port listens on loopback only: the kubelet's probes "
                        "and the control Service cannot reach it")

    # The grace period covers the drain, then the 2 s the rest takes to stop.
    drainSeconds = int(options.get("--drain", "0")) / 1000
    if "--drain" not in options:
        problems.append("no --drain: a rollout's SIGTERM cuts payments in flight")
    grace = pod.get("terminationGracePeriodSeconds")
    if not isinstance(grace, int) or grace < drainSeconds + 3:
        problems.append(f"terminationGracePeriodSeconds must leave interface-serve its "
                        f"{drainSeconds:g} s drain and 2 s to stop")

    budgets = byKind.get("PodDisruptionBudget", [])
    if len(budgets) != 1:
        problems.append("expected one PodDisruptionBudget")
    elif not budgets[0][DESIRED].get("selector", {}).get("matchLabels", {}).items() \
            <= wanted["template"]["metadata"]["labels"].items() \
            or budgets[0][DESIRED].get("minAvailable") != 1:
        problems.append("the PodDisruptionBudget does not keep one of the Deployment's pods")
    images = {entry.get("name"): entry for entry in kustomization.get("images", [])}
    if image not in images or images[image].get("newTag") != VERSION:
        problems.append(f"the kustomization has no images: entry for {image} at {VERSION}")

    resources = container.get("resources", {})
    for part in ("requests", "limits"):
        for resource in ("cpu", "memory"):
            if resource not in resources.get(part, {}):
                problems.append(f"no {resource} in resources.{part}")
    if not any(p.startswith("no ") and "resources" in p for p in problems):
        if ReadMemory(resources["requests"]["memory"]) > ReadMemory(resources["limits"]["memory"]):
            problems.append("the memory request is above its limit")
        if ReadCpu(resources["requests"]["cpu"]) > ReadCpu(resources["limits"]["cpu"]):
            problems.append("the cpu request is above its limit")

    podSecurity = pod.get("securityContext", {})
    security = container.get("securityContext", {})
    user = security.get("runAsUser", podSecurity.get("runAsUser"))
    if security.get("runAsNonRoot", podSecurity.get("runAsNonRoot")) is not True:
        problems.append("runAsNonRoot is not set")
    if str(user) != settings["User"].split(":")[0]:
        problems.append(f"runAsUser {user} is not the image's user {settings['User']}")
    if security.get("readOnlyRootFilesystem") is not True:
        problems.append("the root file system is not read-only")
    if security.get("allowPrivilegeEscalation") is not False:
        problems.append("privilege escalation is allowed")

    # Files: --dir is the ConfigMap, and the ConfigMap holds what the arguments read.
    folder = options.get("--dir")
    mounts = {m["mountPath"]: m for m in container.get("volumeMounts", [])}
    volumes = {v["name"]: v for v in pod.get("volumes", [])}
    mount = mounts.get(folder)
    if not mount:
        return problems + [f"nothing is mounted at --dir {folder}"]
    volume = volumes.get(mount["name"], {})
    if volume.get("configMap", {}).get("name") != configMap["metadata"]["name"]:
        problems.append(f"--dir {folder} is not the ConfigMap {configMap['metadata']['name']}")
    if mount.get("readOnly") is not True:
        problems.append(f"--dir {folder} is mounted writable")
    data = configMap.get("data", {})
    named = set()
    for option in FILE_OPTIONS:
        if option not in options:
            continue
        # A key and its certificate may come from a Secret mounted beside the ConfigMap.
        path = pathlib.PurePosixPath(options[option])
        holder = mounts.get(str(path.parent))
        if not holder:
            problems.append(f"{option} {path} lies in no mounted folder")
        elif option == "--admin-token-file":
            problems += CheckTokenVolume(volumes.get(holder["name"], {}), path.name, pod)
        elif holder is mount:
            if path.name not in data:
                problems.append(f"{option} reads {path.name}, which the ConfigMap lacks")
            named.add(path.name)
    ruleFiles = set()
    if RULES_FILE in data:
        try:
            ruleFiles = ReadRuleReplyFiles(data[RULES_FILE])
        except ElementTree.ParseError as error:
            problems.append(f"{RULES_FILE} is not well-formed: {error}")
        for missing in sorted(ruleFiles - data.keys()):
            problems.append(f"{RULES_FILE} answers with {missing}, which the ConfigMap lacks")
    for key, text in data.items():
        if key not in named and key != RULES_FILE and key not in ruleFiles \
                and not RESPONSE_FILE.match(key):
            problems.append(f"the ConfigMap's {key} is no file interface-serve reads")
        if key.endswith(".xml"):
            try:
                ElementTree.fromstring(text.encode("utf-8"))
            except ElementTree.ParseError as error:
                problems.append(f"the ConfigMap's {key} is not well-formed: {error}")
    if "--values" in options and pathlib.PurePosixPath(options["--values"]).name in data:
        values = configparser.ConfigParser(comment_prefixes=(";", "#"))
        try:
            values.read_string(data[pathlib.PurePosixPath(options["--values"]).name])
            if not values.has_section("Form1"):
                problems.append("the values file has no [Form1] section")
        except configparser.Error as error:
            problems.append(f"the values file does not read: {error}")

    # Services: the pods, one replica per client; the message ports in one, the control
    # port alone in the other.
    labels = wanted["template"]["metadata"]["labels"]
    for item, ports in ((service, messagePorts), (controlService, {controlPort})):
        name = item["metadata"]["name"]
        if not item[DESIRED].get("selector", {}).items() <= labels.items():
            problems.append(f"the Service {name} does not select the Deployment's pods")
        if item[DESIRED].get("sessionAffinity") != "ClientIP":
            problems.append(f"the Service {name} has no ClientIP affinity: a cancel may miss "
                            "its payment, a verify the replica that took the request")
        targets = {ResolvePort(p.get("targetPort", p["port"])) for p in item[DESIRED]["ports"]}
        if targets != ports:
            problems.append(f"the Service {name} reaches ports {sorted(targets, key=str)}, "
                            f"not {sorted(ports, key=str)}")
    return problems


def CheckTokenVolume(volume, key, pod):
    """The control token: a Secret's key the container's user can read."""
    secret = volume.get("secret")
    if secret is None:
        return [f"--admin-token-file lies in {sorted(volume)}, not in a Secret"]
    problems = []
    items = secret.get("items")
    if items is not None and key not in {i.get("path") for i in items}:
        problems.append(f"--admin-token-file reads {key}, which the Secret's items lack")
    mode = secret.get("defaultMode", 0o644)
    readable = mode & 0o004 or (mode & 0o040 and pod.get("securityContext", {}).get("fsGroup")
                                == pod.get("securityContext", {}).get("runAsGroup"))
    if not readable:
        problems.append(f"the Secret's files (mode {mode:o}) are not readable by the "
                        "container's user")
    return problems


def Mutated(documents, change):
    changed = copy.deepcopy(documents)
    change(changed)
    return changed


def Container(documents):
    return documents["deployment.yaml"][0][DESIRED]["template"][DESIRED]["containers"][0]


def SetArgument(documents, option, value):
    arguments = Container(documents)["args"]
    arguments[arguments.index(option) + 1] = value


def RemoveArgument(documents, option):
    arguments = Container(documents)["args"]
    del arguments[arguments.index(option):arguments.index(option) + 2]


def ServiceNamed(documents, name):
    return next(s for s in documents["service.yaml"] + documents["service-control.yaml"]
                if s["metadata"]["name"] == name)[DESIRED]


def Volume(documents, name):
    pod = documents["deployment.yaml"][0][DESIRED]["template"][DESIRED]
    return next(v for v in pod["volumes"] if v["name"] == name)


# Faults the checks must find, each with a word of the sentence that reports it.
FAULTS = [
    {"Name": "probe_on_http_port",
     "Change": lambda d: Container(d)["readinessProbe"]["httpGet"].update(port="http"),
     "Expect": "readinessProbe"},
    {"Name": "probe_on_a_socket",
     "Change": lambda d: Container(d).update(livenessProbe={"tcpSocket": {"port": "tcp"}}),
     "Expect": "livenessProbe"},
    {"Name": "liveness_asks_ready",
     "Change": lambda d: Container(d)["livenessProbe"]["httpGet"].update(path="/ready"),
     "Expect": "livenessProbe asks /ready"},
    {"Name": "probe_speaks_https_to_plain_port",
     "Change": lambda d: Container(d)["readinessProbe"]["httpGet"].update(scheme="HTTPS"),
     "Expect": "readinessProbe speaks"},
    {"Name": "no_control_port",
     "Change": lambda d: RemoveArgument(d, "--admin"), "Expect": "no --admin"},
    {"Name": "control_port_on_loopback",
     "Change": lambda d: SetArgument(d, "--admin-bind", "127.0.0.1"), "Expect": "loopback only"},
    {"Name": "no_token_off_loopback",
     "Change": lambda d: RemoveArgument(d, "--admin-token-file"), "Expect": "refuses to start"},
    {"Name": "token_in_the_configmap",
     "Change": lambda d: SetArgument(d, "--admin-token-file", "/srv/interface-kit/token"),
     "Expect": "not in a Secret"},
    {"Name": "token_unreadable",
     "Change": lambda d: Volume(d, "control-token")["secret"].update(defaultMode=0o400),
     "Expect": "not readable"},
    {"Name": "control_port_in_the_message_service",
     "Change": lambda d: ServiceNamed(d, "interface-serve")["ports"].append(
         {"name": "control", "port": 6791, "targetPort": "control"}),
     "Expect": "Service interface-serve reaches"},
    {"Name": "control_service_on_a_message_port",
     "Change": lambda d: ServiceNamed(d, "interface-serve-control")["ports"][0].update(
         targetPort="tcp"), "Expect": "Service interface-serve-control reaches"},
    {"Name": "no_control_service",
     "Change": lambda d: d.pop("service-control.yaml"), "Expect": "expected 2 Service"},
    {"Name": "tcp_port_changed_in_arguments_only",
     "Change": lambda d: SetArgument(d, "--tcp", "6772"), "Expect": "container ports"},
    {"Name": "random_port",
     "Change": lambda d: SetArgument(d, "--http", "0"), "Expect": "port 0"},
    {"Name": "values_file_missing",
     "Change": lambda d: d["configmap.yaml"][0]["data"].pop("values.ini"),
     "Expect": "values.ini"},
    {"Name": "rule_reply_missing",
     "Change": lambda d: d["configmap.yaml"][0]["data"].pop("Occupation.2.xml"),
     "Expect": "Occupation.2.xml"},
    {"Name": "stray_key",
     "Change": lambda d: d["configmap.yaml"][0]["data"].update({"notes.txt": "x"}),
     "Expect": "notes.txt"},
    {"Name": "broken_response_file",
     "Change": lambda d: d["configmap.yaml"][0]["data"].update(
         {"Bill.Result.xml": "<package><header></package>"}),
     "Expect": "Bill.Result.xml"},
    {"Name": "values_outside_dir",
     "Change": lambda d: SetArgument(d, "--values", "/etc/values.ini"),
     "Expect": "no mounted folder"},
    {"Name": "wrong_image_tag",
     "Change": lambda d: Container(d).update(image="interface-kit/interface-serve:latest"),
     "Expect": "scripts/image.sh"},
    {"Name": "entrypoint_replaced",
     "Change": lambda d: Container(d).update(command=["sh", "-c"]), "Expect": "entrypoint"},
    {"Name": "no_affinity",
     "Change": lambda d: d["service.yaml"][0][DESIRED].update(sessionAffinity="None"),
     "Expect": "affinity"},
    {"Name": "service_misses_a_port",
     "Change": lambda d: d["service.yaml"][0][DESIRED]["ports"].pop(), "Expect": "reaches ports"},
    {"Name": "writable_root",
     "Change": lambda d: Container(d)["securityContext"].update(readOnlyRootFilesystem=False),
     "Expect": "read-only"},
    {"Name": "root_user",
     "Change": lambda d: d["deployment.yaml"][0][DESIRED]["template"][DESIRED]
     ["securityContext"].update(runAsUser=0), "Expect": "runAsUser"},
    {"Name": "no_memory_limit",
     "Change": lambda d: Container(d)["resources"]["limits"].pop("memory"),
     "Expect": "resources.limits"},
    {"Name": "request_above_limit",
     "Change": lambda d: Container(d)["resources"]["requests"].update(memory="1Gi"),
     "Expect": "memory request"},
    {"Name": "no_grace_period",
     "Change": lambda d: d["deployment.yaml"][0][DESIRED]["template"][DESIRED]
     .update(terminationGracePeriodSeconds=1), "Expect": "terminationGracePeriodSeconds"},
    {"Name": "no_drain",
     "Change": lambda d: SetArgument(d, "--drain", "0") or Container(d)["args"].remove("--drain"),
     "Expect": "--drain"},
    {"Name": "grace_shorter_than_the_drain",
     "Change": lambda d: SetArgument(d, "--drain", "30000"), "Expect": "terminationGracePeriodSeconds"},
    {"Name": "no_disruption_budget",
     "Change": lambda d: d.pop("disruptionbudget.yaml"), "Expect": "PodDisruptionBudget"},
    {"Name": "no_image_entry",
     "Change": lambda d: d["kustomization.yaml"][0].pop("images"), "Expect": "images:"},
    {"Name": "manifest_not_in_kustomization",
     "Change": lambda d: d.update({"extra.yaml": [{"kind": "Secret"}]}),
     "Expect": "kustomization"},
]


class ManifestsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.Documents = LoadManifests()
        cls.Settings = containerfile.ReadRuntimeSettings()
        cls.Image = ReadImageName()

    def test_manifests_fit_together(self):
        self.assertEqual(CheckManifests(self.Documents, self.Settings, self.Image), [])

    def test_every_key_is_written_plainly(self):
        # A reviewer's grep finds each key as Kubernetes documents it: no quoted or
        # escaped key stands in for a plain one.
        for path in sorted(MANIFESTS.glob("*.yaml")):
            tokens = list(yaml.scan(path.read_text(encoding="utf-8")))
            for before, token in zip(tokens, tokens[1:]):
                if isinstance(before, yaml.KeyToken) and isinstance(token, yaml.ScalarToken):
                    with self.subTest(file=path.name, key=token.value):
                        self.assertTrue(token.plain, f"{path.name}: key {token.value!r} is quoted")

    def test_deployment_keeps_the_image_defaults(self):
        # The Deployment adds --values; the listeners, --dir and the log are the image's.
        imageOptions = ReadOptions(self.Settings["Cmd"])
        deploymentOptions = ReadOptions(Container(self.Documents)["args"])
        self.assertEqual({k: deploymentOptions.get(k) for k in imageOptions}, imageOptions)

    def test_each_fault_is_found(self):
        for fault in FAULTS:
            with self.subTest(fault["Name"]):
                problems = CheckManifests(Mutated(self.Documents, fault["Change"]),
                                          self.Settings, self.Image)
                self.assertTrue(any(fault["Expect"] in p for p in problems),
                                f"{fault['Name']}: not found in {problems}")

    def test_containerfile_runs_interface_serve_in_exec_form(self):
        # The shell form would put /bin/sh in front, and SIGTERM would stop the shell only.
        self.assertEqual(self.Settings["Entrypoint"], ["interface-serve"])
        self.assertTrue(self.Settings["User"].split(":")[0].isdigit())
        self.assertNotEqual(self.Settings["User"].split(":")[0], "0")
        with self.assertRaises(ValueError):
            containerfile.ReadExecForm("interface-serve --tcp 6771", "ENTRYPOINT")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    known, rest = parser.parse_known_args()
    VERSION = known.version
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
