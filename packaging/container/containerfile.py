#!/usr/bin/python3
"""The run-time settings of the Containerfile (entrypoint, default arguments, user,
working folder, ports, stop signal, environment), so that the image scripts/image.sh
writes without a registry and the manifests' test take them from the one place.

Run as a program it prints them as JSON, or with --umoci as the arguments of
"umoci config", one a line."""

import json
import pathlib
import shlex
import sys

CONTAINERFILE = pathlib.Path(__file__).with_name("Containerfile")


def ReadInstructions(text):
    """(instruction, arguments) pairs; continued lines joined, comments dropped."""
    instructions = []
    pending = ""
    for line in text.splitlines():
        stripped = line.strip()
        if not pending and (not stripped or stripped.startswith("#")):
            continue
        if stripped.endswith("\\"):
            pending += stripped[:-1] + " "
            continue
        whole = (pending + stripped).strip()
        pending = ""
        keyword, _, arguments = whole.partition(" ")
        instructions.append((keyword.upper(), arguments.strip()))
    if pending:
        raise ValueError("the Containerfile ends inside a continued line")
    return instructions


def ReadExecForm(arguments, keyword):
    # Only the exec form: the shell form would start interface-serve under /bin/sh,
    # which would take SIGTERM in its place.
    value = json.loads(arguments)
    if not isinstance(value, list) or not all(isinstance(item, str) for item in value):
        raise ValueError(keyword + " must be a JSON array of strings")
    return value


def ReadRuntimeSettings(path=CONTAINERFILE):
    settings = {"Entrypoint": [], "Cmd": [], "User": "", "WorkingDir": "",
                "ExposedPorts": [], "StopSignal": "", "Env": {}}
    for keyword, arguments in ReadInstructions(pathlib.Path(path).read_text(encoding="utf-8")):
        if keyword == "ENTRYPOINT":
            settings["Entrypoint"] = ReadExecForm(arguments, keyword)
        elif keyword == "CMD":
            settings["Cmd"] = ReadExecForm(arguments, keyword)
        elif keyword == "USER":
            settings["User"] = arguments
        elif keyword == "WORKDIR":
            settings["WorkingDir"] = arguments
        elif keyword == "EXPOSE":
            settings["ExposedPorts"] += [p if "/" in p else p + "/tcp" for p in arguments.split()]
        elif keyword == "STOPSIGNAL":
            settings["StopSignal"] = arguments
        elif keyword == "ENV":
            for pair in shlex.split(arguments):
                name, equals, value = pair.partition("=")
                if not equals:
                    raise ValueError("ENV takes NAME=VALUE pairs")
                settings["Env"][name] = value
    return settings


def UmociConfigArguments(settings):
    arguments = ["--config.user", settings["User"], "--config.workingdir", settings["WorkingDir"],
                 "--config.stopsignal", settings["StopSignal"]]
    for item in settings["Entrypoint"]:
        arguments += ["--config.entrypoint", item]
    for item in settings["Cmd"]:
        arguments += ["--config.cmd", item]
    for port in settings["ExposedPorts"]:
        arguments += ["--config.exposedports", port]
    for name, value in settings["Env"].items():
        arguments += ["--config.env", name + "=" + value]
    return arguments


if __name__ == "__main__":
    settings = ReadRuntimeSettings()
    if sys.argv[1:] == ["--umoci"]:
        sys.stdout.write("".join(argument + "\n" for argument in UmociConfigArguments(settings)))
    else:
        json.dump(settings, sys.stdout, indent=2)
        sys.stdout.write("\n")
