"""nginx serving the bench realms on a loopback port, with an access log the bench reads to count
requests, connections and body bytes per run."""

import os
import signal
import socket
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

LOG_FORMAT = "$request_uri $status $body_bytes_sent $connection"


def free_port(host="127.0.0.1"):
    with socket.socket() as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


@dataclass
class Traffic:
    requests: int = 0
    object_requests: int = 0
    connections: int = 0
    body_bytes: int = 0
    object_bytes: int = 0
    statuses: dict = None


class Nginx:
    """One nginx master with its own prefix folder; `prefix_command` runs it elsewhere (a network
    namespace)."""

    def __init__(self, folder: Path, root: Path, port: int, prefix_command=()):
        self.folder = folder
        self.root = root
        self.port = port
        self.prefix_command = list(prefix_command)
        self.config = folder / "nginx.conf"
        self.access_log = folder / "access.log"
        self._log_offset = 0
        self.pid = None

    def base_url(self, realm):
        return f"http://127.0.0.1:{self.port}/{realm}"

    def write_config(self):
        (self.folder / "temp").mkdir(parents=True, exist_ok=True)
        user = "user root;\n" if os.geteuid() == 0 else ""
        temp = self.folder / "temp"
        self.config.write_text(f"""{user}worker_processes auto;
pid {self.folder}/nginx.pid;
error_log {self.folder}/error.log warn;
events {{ worker_connections 4096; }}
http {{
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  types {{ }}
  default_type application/octet-stream;
  client_body_temp_path {temp}/body;
  proxy_temp_path {temp}/proxy;
  fastcgi_temp_path {temp}/fastcgi;
  uwsgi_temp_path {temp}/uwsgi;
  scgi_temp_path {temp}/scgi;
  log_format bench '{LOG_FORMAT}';
  server {{
    listen 127.0.0.1:{self.port};
    root {self.root};
    access_log {self.access_log} bench;
  }}
}}
""")

    def start(self):
        self.folder.mkdir(parents=True, exist_ok=True)
        self.write_config()
        self.access_log.write_text("")
        subprocess.run(self.prefix_command + ["nginx", "-c", str(self.config), "-p", str(self.folder)], check=True)
        deadline = time.time() + 10
        while time.time() < deadline:
            if self._answers():
                # Kept, so that stop() ends this master even if something replaced the pid file.
                self.pid = int((self.folder / "nginx.pid").read_text())
                return
            time.sleep(0.05)
        raise RuntimeError(f"nginx did not answer on port {self.port}; see {self.folder}/error.log")

    def _answers(self):
        probe = subprocess.run(self.prefix_command + ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                                      f"http://127.0.0.1:{self.port}/"],
                               capture_output=True, text=True)
        return probe.stdout.strip() not in ("", "000")

    def stop(self):
        """Asks the master started here to finish its requests and quit, and waits for it."""
        if self.pid is None:
            return
        try:
            os.kill(self.pid, signal.SIGQUIT)
        except ProcessLookupError:
            return
        deadline = time.time() + 10
        while time.time() < deadline and Path(f"/proc/{self.pid}").exists():
            time.sleep(0.05)
        self.pid = None

    def mark(self):
        """Starts a new traffic window: later `traffic()` counts only requests logged after this."""
        self._log_offset = self.access_log.stat().st_size

    def traffic(self, settle=0.2):
        """The traffic logged since `mark()`. nginx logs a request when it ends; a client killed
        mid-transfer is logged once nginx sees the connection drop, hence the short settle time."""
        time.sleep(settle)
        traffic = Traffic(statuses={})
        connections = set()
        with open(self.access_log, "rb") as log:
            log.seek(self._log_offset)
            for line in log.read().decode(errors="replace").splitlines():
                parts = line.split()
                if len(parts) != 4:
                    continue
                uri, status, sent, connection = parts
                traffic.requests += 1
                traffic.body_bytes += int(sent)
                traffic.statuses[status] = traffic.statuses.get(status, 0) + 1
                connections.add(connection)
                if "/objects/" in uri:
                    traffic.object_requests += 1
                    traffic.object_bytes += int(sent)
        traffic.connections = len(connections)
        return traffic
