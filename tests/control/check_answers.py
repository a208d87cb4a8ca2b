#!/usr/bin/python3
"""Every endpoint of the control port, called on a real interface-serve, answers with a
status its OpenAPI document lists and a body its schema for that status accepts; the
document names no operation this test leaves uncalled."""

import argparse
import http.client
import json
import pathlib
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema
import yaml

TOP = pathlib.Path(__file__).resolve().parents[2]
DOCUMENT_PATH = TOP / "server" / "net" / "openapi.yaml"
PROGRAM = None  # interface-serve of this build, from CMake
WAIT_SECONDS = 30  # for a loaded machine; each wait ends as soon as it can
STX, ETX = b"\x02", b"\x03"


def StartServer(folder, *extra):
    with open(folder / "serve.err", "w+b") as errors:
        process = subprocess.Popen(
            [PROGRAM, "--tcp", "0", "--admin", "0", "--dir", str(TOP / "responses"),
             "--log", str(folder / "serve.log"), *extra],
            stdout=subprocess.DEVNULL, stderr=errors)
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline and process.poll() is None:
            errors.seek(0)
            for line in errors.read().decode("utf-8", "replace").splitlines():
                if line.startswith("listening "):
                    ports = dict(field.split("=") for field in line.split()[1:])
                    return process, {name: int(port) for name, port in ports.items()}
            time.sleep(0.05)
        process.kill()
        process.wait()
        errors.seek(0)
        raise AssertionError(f"interface-serve printed no listening line: {errors.read()!r}")


def ExchangeFramed(port, text):
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT_SECONDS) as connection:
        connection.sendall(STX + text + ETX)
        reply = b""
        while not reply.endswith(ETX):
            block = connection.recv(65536)
            if not block:
                raise AssertionError(f"connection closed after {reply!r}")
            reply += block
        return reply


class AnswersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.Document = yaml.safe_load(DOCUMENT_PATH.read_text(encoding="utf-8"))
        cls.Called = set()
        cls.Folder = tempfile.TemporaryDirectory()
        cls.Server, cls.Ports = StartServer(pathlib.Path(cls.Folder.name))

    @classmethod
    def tearDownClass(cls):
        cls.Server.terminate()
        try:
            cls.Server.wait(timeout=WAIT_SECONDS)
        finally:
            if cls.Server.poll() is None:
                cls.Server.kill()
            cls.Folder.cleanup()

    def setUp(self):
        self.Call("POST", "/reset", expect=200)

    def Operation(self, method, path):
        template = path.split("?")[0]
        if template.startswith("/files/"):
            template = "/files/{name}"
        operations = self.Document["paths"].get(template)
        self.assertIsNotNone(operations, f"{template} is not in the document")
        self.assertIn(method.lower(), operations, f"{method} {template} is not in the document")
        self.Called.add((method.lower(), template))
        return operations[method.lower()]

    def Resolve(self, item):
        while "$ref" in item and item["$ref"].startswith("#/components/responses/"):
            item = self.Document["components"]["responses"][item["$ref"].rpartition("/")[2]]
        return item

    def Call(self, method, path, body=None, contentType="application/json", expect=None):
        """The answer's status and body, after checking both against the document."""
        operation = self.Operation(method, path)
        connection = http.client.HTTPConnection("127.0.0.1", self.Ports["admin"], timeout=WAIT_SECONDS)
        try:
            headers = {"Content-Type": contentType} if body is not None else {}
            connection.request(method, path, body=body, headers=headers)
            answer = connection.getresponse()
            data = answer.read()
            mediaType = (answer.getheader("Content-Type") or "").split(";")[0].strip()
        finally:
            connection.close()
        where = f"{method} {path} -> {answer.status}"
        if expect is not None:
            self.assertEqual(answer.status, expect, f"{where}: {data[:400]!r}")
        documented = operation["responses"].get(str(answer.status))
        self.assertIsNotNone(documented, f"{where}: the document lists no such status")
        content = self.Resolve(documented).get("content", {})
        self.assertIn(mediaType, content, f"{where}: {mediaType} is not among {sorted(content)}")
        schema = content[mediaType]["schema"]
        decoded = json.loads(data) if mediaType == "application/json" else data.decode("utf-8")
        # The schema resolves its references in the document's components.
        jsonschema.Draft202012Validator({**schema, "components": self.Document["components"]}) \
            .validate(decoded)
        return answer.status, decoded

    def test_probes(self):
        self.assertEqual(self.Call("GET", "/health", expect=200)[0], 200)
        _, readiness = self.Call("GET", "/ready", expect=200)
        self.assertEqual(readiness["reasons"], [])
        _, metrics = self.Call("GET", "/metrics", expect=200)
        self.assertIn("# TYPE", metrics)
        _, served = self.Call("GET", "/openapi.yaml", expect=200)
        self.assertEqual(yaml.safe_load(served), self.Document)

    def test_journal_and_verify(self):
        ExchangeFramed(self.Ports["tcp"], (TOP / "samples" / "Bill.xml").read_bytes())
        ExchangeFramed(self.Ports["tcp"], (TOP / "samples" / "GetCard.xml").read_bytes())
        _, page = self.Call("GET", "/journal?message=Bill", expect=200)
        self.assertEqual([e["message"] for e in page["entries"]], ["Bill"])
        self.Call("GET", "/journal?where=%2F%2F%5B", expect=400)

        bill = json.dumps({"message": "Bill", "where": "/package/parameters/pos = 1", "count": 1})
        _, outcome = self.Call("POST", "/verify", bill, expect=200)
        self.assertTrue(outcome["holds"])
        twice = json.dumps({"message": "Bill", "where": "/package/parameters/pos = 7", "count": 2})
        _, outcome = self.Call("POST", "/verify", twice, expect=422)
        self.assertFalse(outcome["holds"])
        self.Call("POST", "/verify", json.dumps({"message": "Bill", "where": "(("}), expect=400)
        self.Call("POST", "/verify", "{", expect=400)

        inOrder = json.dumps([{"message": "Bill"}, {"message": "GetCard"}])
        self.Call("POST", "/verify/sequence", inOrder, expect=200)
        reversed_ = json.dumps({"sequence": [{"message": "GetCard"}, {"message": "Bill"}]})
        _, outcome = self.Call("POST", "/verify/sequence", reversed_, expect=422)
        self.assertFalse(outcome["holds"])

        self.Call("DELETE", "/journal", expect=200)
        _, page = self.Call("GET", "/journal", expect=200)
        self.assertEqual(page["entries"], [])

    def test_rules_and_files(self):
        rules = '<rules>\n  <rule name="declined" message="Bill" result="5"/>\n</rules>\n'
        self.Call("PUT", "/rules", rules, "application/xml", expect=200)
        _, text = self.Call("GET", "/rules", expect=200)
        self.assertIn("declined", text)
        _, error = self.Call("PUT", "/rules", "<rules>\n  <rule mesage='Bill'/>\n</rules>",
                             "application/xml", expect=400)
        self.assertRegex(error["error"], r":2:\d+")

        reply = (TOP / "responses" / "LockerInfo.Result.xml").read_text(encoding="utf-8")
        self.Call("PUT", "/files/Held.Result.xml", reply, "application/xml", expect=200)
        _, files = self.Call("GET", "/files", expect=200)
        self.assertIn("Held.Result.xml", [f["name"] for f in files["files"]])
        self.Call("PUT", "/files/notes.txt", reply, "application/xml", expect=400)
        self.Call("PUT", "/files/Broken.xml", "<package>", "application/xml", expect=400)
        self.Call("DELETE", "/files/Held.Result.xml", expect=200)
        self.Call("DELETE", "/files/Held.Result.xml", expect=404)

    def test_zz_every_operation_was_called(self):
        # Named to run last: the other tests fill Called.
        documented = {(method, path) for path, item in self.Document["paths"].items()
                      for method in item if method in ("get", "put", "post", "delete", "patch")}
        self.assertEqual(documented - self.Called, set())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    known, rest = parser.parse_known_args()
    PROGRAM = known.program
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
