"""A test that drives interface-serve through its control port, with Python's standard
library only: it puts a rule, sends a Bill over framed TCP, and asks the server what it
was sent. Run it from the checkout (CI does, see tests/examples):

    python3 examples/control/test_with_stub.py build/bin/interface-serve

or with the installed kit:

    python3 /usr/share/interface-kit/examples/control/test_with_stub.py interface-serve \\
        /usr/share/interface-kit
"""

import json
import pathlib
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
import xml.etree.ElementTree as ElementTree

PROGRAM = "build/bin/interface-serve"
FILES = pathlib.Path(".")  # where samples/ and responses/ are
WAIT_SECONDS = 30


class StubTest(unittest.TestCase):
    def setUp(self):
        # Port 0 everywhere: the server picks free ports and names them in its
        # "listening tcp=... admin=..." line on standard error.
        self.folder = tempfile.TemporaryDirectory()
        self.errors = open(pathlib.Path(self.folder.name) / "serve.err", "w+b")
        self.server = subprocess.Popen(
            [PROGRAM, "--tcp", "0", "--admin", "0", "--dir", str(FILES / "responses"),
             "--log", str(pathlib.Path(self.folder.name) / "serve.log")],
            stderr=self.errors)
        self.ports = self.WaitForPorts()

    def tearDown(self):
        self.server.terminate()
        self.server.wait(timeout=WAIT_SECONDS)
        self.errors.close()
        self.folder.cleanup()

    def WaitForPorts(self):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline and self.server.poll() is None:
            self.errors.seek(0)
            for line in self.errors.read().decode().splitlines():
                if line.startswith("listening "):
                    return {k: int(v) for k, v in (f.split("=") for f in line.split()[1:])}
            time.sleep(0.05)
        raise AssertionError("interface-serve did not start")

    def Control(self, method, path, body=None):
        """Status and answer of the control port; JSON answers decoded."""
        data = body.encode() if isinstance(body, str) else body
        request = urllib.request.Request(
            f"http://127.0.0.1:{self.ports['admin']}{path}", data=data, method=method)
        try:
            with urllib.request.urlopen(request, timeout=WAIT_SECONDS) as answer:
                status, text, kind = answer.status, answer.read(), answer.headers.get_content_type()
        except urllib.error.HTTPError as error:  # 4xx and 5xx carry an answer too
            status, text, kind = error.code, error.read(), error.headers.get_content_type()
        return status, json.loads(text) if kind == "application/json" else text.decode()

    def SendFramed(self, document):
        """One request over framed TCP (STX, the XML, ETX); the reply's document."""
        with socket.create_connection(("127.0.0.1", self.ports["tcp"]), timeout=WAIT_SECONDS) as tcp:
            tcp.sendall(b"\x02" + ElementTree.tostring(document, encoding="utf-8") + b"\x03")
            reply = b""
            while not reply.endswith(b"\x03"):
                block = tcp.recv(65536)
                self.assertTrue(block, "the server closed the connection")
                reply += block
        return ElementTree.fromstring(reply.strip(b"\x02\x03"))

    def test_declined_bill_is_verified(self):
        # A rule put at run time: a Bill from POS 7 is declined with result 5.
        rules = """<rules>
          <rule name="POS 7 declined" message="Bill" when="/package/parameters/pos = 7" result="5"/>
        </rules>"""
        self.assertEqual(self.Control("PUT", "/rules", rules)[0], 200)

        bill = ElementTree.parse(FILES / "samples" / "Bill.xml").getroot()
        bill.find("parameters/pos").text = "7"
        reply = self.SendFramed(bill)
        self.assertEqual(reply.findtext("parameters/result"), "5")

        # The server was sent exactly one Bill from POS 7.
        status, outcome = self.Control("POST", "/verify", json.dumps(
            {"message": "Bill", "where": "/package/parameters/pos = 7", "count": 1}))
        self.assertEqual(status, 200, outcome)
        self.assertTrue(outcome["holds"])

        # None from POS 8: 422, and why the nearest entry did not match, in the words
        # of the rules log.
        status, outcome = self.Control("POST", "/verify", json.dumps(
            {"message": "Bill", "where": "/package/parameters/pos = 8"}))
        self.assertEqual(status, 422)
        failed = outcome["matchers"][0]
        print(failed["explanation"])
        for near in failed["nearest"]:
            print(f"  entry {near['id']}: {near['why']}")
        self.assertEqual(failed["found"], 0)
        self.assertIn("/package/parameters/pos = 8", failed["nearest"][0]["why"])

        # Everything the server answered, as the journal keeps it.
        status, page = self.Control("GET", "/journal?message=Bill")
        self.assertEqual([e["rule"] for e in page["entries"]], ["POS 7 declined"])


if __name__ == "__main__":
    if len(sys.argv) > 1:
        PROGRAM = sys.argv.pop(1)
    if len(sys.argv) > 1:
        FILES = pathlib.Path(sys.argv.pop(1))
    unittest.main(verbosity=2)
