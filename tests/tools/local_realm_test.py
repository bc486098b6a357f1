"""The demo realm's tooling (tools/local-realm): its report receiver, the host it may serve, a test's
realm beside a running demo, and where root keeps a realm whose checkout nginx's workers cannot
enter. Run by ctest as local_realm; on its own: python3 tests/tools/local_realm_test.py"""

import importlib.machinery
import importlib.util
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request
from http.server import ThreadingHTTPServer
from pathlib import Path
from unittest import mock

sys.dont_write_bytecode = True
CHECKOUT = Path(__file__).resolve().parents[2]
TOOL = CHECKOUT / "tools" / "local-realm"
sys.path.insert(0, str(TOOL))

import realm_serve  # noqa: E402


def load_realm_script():
    loader = importlib.machinery.SourceFileLoader("realm_script", str(TOOL / "realm"))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("realm_script", loader))
    loader.exec_module(module)
    return module


realm_script = load_realm_script()


def post(port, body: bytes):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/api/client-log", data=body, method="POST",
                                     headers={"content-type": "application/json"})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=10) as answer:
        return answer.status


class ReportReceiverTest(unittest.TestCase):
    def setUp(self):
        self.reports = Path(tempfile.mkdtemp(prefix="realm-reports-"))
        handler = type("Receiver", (realm_serve.ReportReceiver,),
                       {"reports": self.reports, "read_limit": 0.5, "log_message": lambda *_: None})
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.reports)

    def test_reports_never_collide_after_one_was_deleted(self):
        for number in range(2):
            self.assertEqual(post(self.port, b'{"n": %d}' % number), 204)
        first = sorted(self.reports.iterdir())[0]
        first.unlink()
        for number in range(2, 4):
            self.assertEqual(post(self.port, b'{"n": %d}' % number), 204)
        kept = sorted(path.read_bytes() for path in self.reports.iterdir())
        self.assertEqual(len(kept), 3)
        self.assertNotIn(first.read_bytes() if first.exists() else None, kept)
        for path in self.reports.iterdir():
            self.assertEqual(path.suffix, ".json")
            self.assertEqual(path.stat().st_mode & 0o777, 0o600)

    def test_a_stalled_upload_is_cut_off_at_the_read_limit(self):
        # One stalls in its body, one trickles its headers a byte at a time: the limit is the
        # request's whole, not each read's.
        stalled_body = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        stalled_body.sendall(b"POST /api/client-log HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"half")
        trickling = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        started = time.monotonic()
        trickle_done = threading.Event()

        def trickle():
            for byte in b"POST /api/client-log HTTP/1.1\r\nHost: x\r\n":
                if trickle_done.wait(0.1):
                    return
                try:
                    trickling.send(bytes([byte]))
                except OSError:
                    return
        threading.Thread(target=trickle, daemon=True).start()
        try:
            for connection in (stalled_body, trickling):
                self.assertEqual(connection.recv(1024), b"", "the receiver answered or kept the connection")
            self.assertLess(time.monotonic() - started, 5)
        finally:
            trickle_done.set()
            stalled_body.close()
            trickling.close()
        self.assertEqual(list(self.reports.iterdir()), [])
        self.assertEqual(post(self.port, b"{}"), 204)


class RealmHostTest(unittest.TestCase):
    def test_only_an_ipv4_loopback_address_is_served(self):
        for host in ("127.0.0.1", "127.0.0.2"):
            self.assertEqual(realm_script.loopback_host(host), host)
        for host in ("0.0.0.0", "192.168.1.10", "10.0.0.1", "::1", "localhost", "example.org", ""):
            with self.assertRaises(SystemExit, msg=host):
                realm_script.loopback_host(host)


@unittest.skipUnless(os.geteuid() == 0, "only root's realm runs nginx's workers as another user")
class UnreachableStateTest(unittest.TestCase):
    def setUp(self):
        self.closed = Path(tempfile.mkdtemp(prefix="realm-home-"))  # 0700, as a home like /root
        self.closed.chmod(0o700)
        self.fallback = Path(tempfile.mkdtemp(prefix="realm-var-tmp-"))
        self.fallback.chmod(0o1777)
        patcher = mock.patch.object(realm_serve, "FALLBACK_PARENT", self.fallback)
        patcher.start()
        self.addCleanup(patcher.stop)
        self.addCleanup(shutil.rmtree, self.closed)
        self.addCleanup(shutil.rmtree, self.fallback)

    def test_a_state_out_of_the_workers_reach_moves_to_a_folder_of_roots_own(self):
        state = self.closed / "checkout" / "build" / "local-realm"
        moved, closed = realm_serve.reachable_state(state)
        self.assertEqual(closed, self.closed)
        self.assertEqual(moved.parent, self.fallback)
        self.assertEqual(realm_serve.reachable_state(state), (moved, closed), "start and stop must agree")
        self.assertNotEqual(realm_serve.reachable_state(self.closed / "other")[0], moved)
        reachable = self.fallback / "served"
        self.assertEqual(realm_serve.reachable_state(reachable), (reachable, None))
        not_made_yet = self.fallback / "fresh-clone" / "build" / "local-realm"  # a clone never built
        self.assertEqual(realm_serve.reachable_state(not_made_yet), (not_made_yet, None))

    def test_a_folder_planted_in_its_place_is_refused(self):
        state = self.closed / "state"
        moved, _ = realm_serve.reachable_state(state)
        moved.rmdir()
        moved.symlink_to(self.closed)
        with self.assertRaises(SystemExit):
            realm_serve.reachable_state(state)
        moved.unlink()
        moved.mkdir(mode=0o777)
        moved.chmod(0o777)
        with self.assertRaises(SystemExit):
            realm_serve.reachable_state(state)


class TwoRealmsTest(unittest.TestCase):
    """A test's realm with ports of its own starts beside another realm (a scripts/run demo), and
    either keeps serving when the other stops: the game's fixed ports are shared."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="realm-two-"))
        self.folder.chmod(0o755)  # root's nginx workers must reach the states (else they move to /var/tmp)
        self.addCleanup(shutil.rmtree, self.folder, True)

    def realm(self, name, *arguments):
        return subprocess.run([str(TOOL / "realm"), *arguments, "--state", str(self.folder / name),
                               "--ports", str(self.folder / f"{name}.ports")],
                              capture_output=True, text=True, timeout=60)

    def test_two_realms_run_side_by_side(self):
        settings = {}
        for name in ("demo", "test"):
            self.assertEqual(self.realm(name, "ports").returncode, 0)
            self.addCleanup(self.realm, name, "stop")
            started = self.realm(name, "start")
            self.assertEqual(started.returncode, 0, started.stderr)
            settings[name] = dict(line.split("=", 1) for line in started.stdout.splitlines())
        self.assertNotEqual(settings["demo"]["WEBSITE_BASE"], settings["test"]["WEBSITE_BASE"])
        self.assertEqual(self.realm("demo", "stop").returncode, 0)
        self.assertEqual(self.realm("test", "status").returncode, 0)
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(settings["test"]["WEBSITE_BASE"] + "/api/status", timeout=10) as answer:
            self.assertEqual(answer.status, 200)
        for port in (int(settings["test"]["LOGIN_PORT"]), int(settings["test"]["GAME_PORT"])):
            socket.create_connection(("127.0.0.1", port), timeout=5).close()


if __name__ == "__main__":
    unittest.main()
