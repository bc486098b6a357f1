"""Serving the local demo realm on the loopback interface: one nginx master with two server blocks
(download server and website) and one listener process of our own that accepts connections on the
login and game ports and keeps the log reports the website receives. Each process started here is
recorded in the state folder and `stop` ends only those, after checking that the recorded process id
still belongs to them."""

import grp
import hashlib
import json
import os
import pwd
import secrets
import selectors
import signal
import socket
import stat
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from realm_content import Realm

START_LIMIT = 10.0  # seconds a process has to start answering
STOP_LIMIT = 10.0
# The longest a report upload may take, headers and body, on the receiver's own port: a client that
# stalls half-way must not hold a thread for ever.
REPORT_READ_LIMIT = 30.0
# The largest log report the website takes: nginx's client_max_body_size on the website, and the
# receiver's own limit for a request that reaches it without nginx. The launcher sends at most
# 16 KiB of log, a few times that once escaped as JSON.
REPORT_BODY_LIMIT = 1024 * 1024


def nginx_folder(realm: Realm):
    return realm.state / "nginx"


def write_nginx_config(realm: Realm):
    folder = nginx_folder(realm)
    temp = folder / "temp"
    temp.mkdir(parents=True, exist_ok=True)
    # Started by root, nginx's master keeps root (it binds, writes its logs and pid file) and its
    # workers, which read the served files and the requests, run as an unprivileged user.
    user = ""
    if os.geteuid() == 0:
        name, group = worker_user()
        refuse_unreachable(realm, name)
        user = f"user {name} {group};\n"
    config = folder / "nginx.conf"
    config.write_text(f"""{user}worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log warn;
events {{ worker_connections 256; }}
http {{
  types {{
    application/json json;
    image/webp webp;
    image/svg+xml svg;
    text/plain txt minisig;
  }}
  default_type application/octet-stream;
  client_body_temp_path {temp}/body;
  proxy_temp_path {temp}/proxy;
  fastcgi_temp_path {temp}/fastcgi;
  uwsgi_temp_path {temp}/uwsgi;
  scgi_temp_path {temp}/scgi;
  log_format realm '$server_port $request_method $request_uri $status $body_bytes_sent "$http_range"';
  access_log {folder}/access.log realm;
  sendfile on;
  # The download server: manifests and their signatures, objects (with Range), feeds, releases.
  server {{
    listen {realm.host}:{realm.download_port};
    root {realm.download_root};
    location /objects/ {{ limit_rate {realm.download_rate}; }}
  }}
  # The website: status, store catalog, pictures, and the log reports handed to the receiver.
  server {{
    listen {realm.host}:{realm.website_port};
    root {realm.website_root};
    location = /api/status {{ try_files /api/status.json =404; }}
    location = /api/store/catalog {{ try_files /api/store/catalog.json =404; }}
    location = /api/client-log {{
      client_max_body_size {REPORT_BODY_LIMIT};
      proxy_pass http://{realm.host}:{realm.report_port};
    }}
  }}
}}
""")
    return config


def worker_user():
    """(user, group) for nginx's workers when the realm is started by root: the user who ran sudo,
    else "nobody", each with their own primary group."""
    name = os.environ.get("SUDO_USER") or "nobody"
    try:
        entry = pwd.getpwnam(name)
    except KeyError:
        entry = pwd.getpwnam("nobody")
    if entry.pw_uid == 0:
        entry = pwd.getpwnam("nobody")
    return entry.pw_name, grp.getgrgid(entry.pw_gid).gr_name


def may_enter(folder: Path, user: str):
    """Whether `user` may pass through `folder` (its search permission), judged from the modes."""
    entry = pwd.getpwnam(user)
    info = folder.stat()
    groups = {entry.pw_gid} | {group.gr_gid for group in grp.getgrall() if user in group.gr_mem}
    if info.st_uid == entry.pw_uid:
        return bool(info.st_mode & stat.S_IXUSR)
    if info.st_gid in groups:
        return bool(info.st_mode & stat.S_IXGRP)
    return bool(info.st_mode & stat.S_IXOTH)


def closed_folder(state: Path, user: str):
    """The first folder above `state` that `user` may not pass through, or None. Folders not made yet
    (a fresh clone has no build folder) are made later with the usual modes, so they are not judged."""
    for folder in reversed(state.parents):
        if not folder.exists():
            break
        if not may_enter(folder, user):
            return folder
    return None


def refuse_unreachable(realm: Realm, user: str):
    """The workers must reach the served files: every folder above them must let `user` through."""
    folder = closed_folder(realm.state, user)
    if folder is not None:
        raise SystemExit(f"realm: nginx's workers run as {user}, who may not enter {folder}; "
                         f"give the realm a state folder {user} can reach (--state DIR)")
    if not may_enter(realm.state, user):
        realm.state.chmod(realm.state.stat().st_mode | stat.S_IXOTH)


FALLBACK_PARENT = Path("/var/tmp")


def reachable_state(state: Path):
    """`state` itself, unless root runs the realm and nginx's workers could not reach it (a checkout in
    a 0700 home such as /root): then a folder of root's own under /var/tmp, named after `state` so that
    start, stop and status agree on it. Returns (folder, the closed folder that made it move or None)."""
    if os.geteuid() != 0:
        return state, None
    closed = closed_folder(state, worker_user()[0])
    if closed is None:
        return state, None
    digest = hashlib.sha256(str(state).encode()).hexdigest()[:12]
    moved = FALLBACK_PARENT / f"dunmarra-realm-{digest}"
    try:
        moved.mkdir(mode=0o755)
    except FileExistsError:
        pass
    # /var/tmp is everyone's: use the folder only when it is really root's own, not a link or a
    # folder someone else made there first.
    info = moved.lstat()
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != 0 or info.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        raise SystemExit(f"realm: {moved} is not a folder of root's own; remove it and start again")
    return moved, closed


# --- process records ------------------------------------------------------------------------------

def command_line(pid: int):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
    except OSError:
        return None


def recorded_pid(pid_file: Path, marker: str):
    """The process id in `pid_file` when that process is alive and its command line names `marker`
    (our config file or our state folder); a stale or reused id gives None."""
    try:
        pid = int(pid_file.read_text().strip())
    except (OSError, ValueError):
        return None
    arguments = command_line(pid)
    if arguments is None or not any(marker.encode() in argument for argument in arguments):
        return None
    return pid


def ended(pid: int):
    """Whether the process has ended: gone, or a zombie waiting for its parent (our processes are
    detached, so that parent is init, which may take seconds to reap it)."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (OSError, IndexError):
        return True


def wait_gone(pid: int, limit: float):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if ended(pid):
            return True
        time.sleep(0.05)
    return False


def end_process(pid: int, first_signal):
    try:
        os.kill(pid, first_signal)
    except ProcessLookupError:
        return
    if not wait_gone(pid, STOP_LIMIT):
        os.kill(pid, signal.SIGKILL)
        wait_gone(pid, STOP_LIMIT)


def accepts(host: str, port: int):
    try:
        with socket.create_connection((host, port), timeout=1):
            return True
    except OSError:
        return False


def wait_accepting(host: str, ports, limit: float):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if all(accepts(host, port) for port in ports):
            return True
        time.sleep(0.05)
    return False


# --- start and stop -------------------------------------------------------------------------------

def nginx_pid(realm: Realm):
    folder = nginx_folder(realm)
    return recorded_pid(folder / "nginx.pid", str(folder / "nginx.conf"))


def listener_pid(realm: Realm):
    return recorded_pid(realm.state / "listener.pid", str(realm.state))


def running(realm: Realm):
    return {"nginx": nginx_pid(realm), "listener": listener_pid(realm)}


def game_server_socket(host: str, port: int):
    """A listening socket on one of the game's fixed ports (login, game). Every demo realm binds them
    with SO_REUSEPORT: the launcher probes these ports on whatever realm it was built for, so a second
    realm (a test's, beside a running demo) shares them instead of failing. Each listener only accepts
    and closes, so it does not matter which of them a probe reaches."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    server.bind((host, port))
    server.listen(64)
    return server


def refuse_taken_ports(realm: Realm):
    ports = [realm.download_port, realm.website_port, realm.report_port]
    taken = [port for port in ports if accepts(realm.host, port)]
    for port in (realm.login_port, realm.game_port):
        try:
            game_server_socket(realm.host, port).close()
        except OSError:
            taken.append(port)
    if taken:
        raise SystemExit(f"realm: something else already listens on {realm.host} port(s) "
                         f"{', '.join(map(str, taken))}; stop it or change tools/local-realm/realm.conf")


def start(realm: Realm, script: Path, ports_file=None):
    refuse_taken_ports(realm)
    folder = nginx_folder(realm)
    config = write_nginx_config(realm)
    subprocess.run(["nginx", "-c", str(config), "-p", str(folder), "-e", str(folder / "error.log")], check=True)

    log = open(realm.state / "listener.log", "ab")
    ports = ["--ports", str(Path(ports_file).resolve())] if ports_file else []
    listener = subprocess.Popen([sys.executable, str(script), "listen", "--state", str(realm.state), *ports],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    (realm.state / "listener.pid").write_text(f"{listener.pid}\n")

    # The listener binds the game's ports before its report port, so its report port answering means
    # that it serves them too (other realms may be answering on them as well).
    ports = [realm.download_port, realm.website_port, realm.report_port]
    if not wait_accepting(realm.host, ports, START_LIMIT):
        stop(realm)
        raise SystemExit(f"realm: the realm did not start answering; see {folder}/error.log and "
                         f"{realm.state}/listener.log")


def stop(realm: Realm):
    """Ends the nginx master and the listener recorded in this state folder, nothing else."""
    stopped = []
    pid = nginx_pid(realm)
    if pid is not None:
        end_process(pid, signal.SIGQUIT)  # nginx's graceful stop: finishes requests, then quits
        stopped.append(f"nginx ({pid})")
    pid = listener_pid(realm)
    if pid is not None:
        end_process(pid, signal.SIGTERM)
        stopped.append(f"listener ({pid})")
    (realm.state / "listener.pid").unlink(missing_ok=True)
    return stopped


# --- the listener process -------------------------------------------------------------------------

def report_name():
    """The name of a new report: the time it arrived (UTC, so names sort by arrival) and random
    letters, so it never depends on which reports are still there."""
    return time.strftime("%Y%m%d-%H%M%S", time.gmtime()) + f"-{secrets.token_hex(4)}.json"


def keep_report(folder: Path, body: bytes):
    """Writes `body` as a new report (0600) in `folder`; never replaces one already there."""
    while True:
        try:
            descriptor = os.open(folder / report_name(), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            break
        except FileExistsError:
            continue
    with os.fdopen(descriptor, "wb") as report:
        report.write(body)


class ReportReceiver(BaseHTTPRequestHandler):
    """POST /api/client-log (through nginx): keeps each report in reports/ (0600, see report_name)
    and answers 204. A body without a length, or over REPORT_BODY_LIMIT, is refused unread (411,
    413), as nginx refuses it on the website. A request that has not arrived whole within
    read_limit seconds is dropped unanswered."""
    reports: Path = None
    read_limit = REPORT_READ_LIMIT

    def setup(self):
        super().setup()
        # One limit for the whole request, headers and body: a per-read time limit would let a client
        # that sends a byte now and then keep its thread for ever.
        self.watchdog = threading.Timer(self.read_limit, self.cut_off)
        self.watchdog.daemon = True
        self.watchdog.start()

    def cut_off(self):
        self.was_cut_off = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def handle(self):
        try:
            super().handle()
        except OSError:
            if not getattr(self, "was_cut_off", False):
                raise

    def finish(self):
        self.watchdog.cancel()
        super().finish()

    def do_POST(self):
        if self.path != "/api/client-log":
            self.send_error(404)
            return
        try:
            length = int(self.headers.get("content-length"))
        except (TypeError, ValueError):
            length = -1
        if length < 0:
            self.send_error(411)
            return
        if length > REPORT_BODY_LIMIT:
            self.send_error(413)
            return
        body = self.rfile.read(length)
        if len(body) < length:  # cut off at the time limit, or the client gave up
            self.close_connection = True
            return
        self.watchdog.cancel()
        keep_report(self.reports, body)
        self.send_response(204)
        self.end_headers()

    def log_message(self, format, *args):
        sys.stdout.write("report receiver: " + (format % args) + "\n")
        sys.stdout.flush()


def listen(realm: Realm):
    """Accepts and at once closes every connection to the login and game ports (the launcher only
    asks whether they answer), and serves the report receiver, until SIGTERM."""
    realm.reports.mkdir(mode=0o700, parents=True, exist_ok=True)
    selector = selectors.DefaultSelector()
    for port in (realm.login_port, realm.game_port):
        selector.register(game_server_socket(realm.host, port), selectors.EVENT_READ, port)

    ReportReceiver.reports = realm.reports
    receiver = ThreadingHTTPServer((realm.host, realm.report_port), ReportReceiver)
    threading.Thread(target=receiver.serve_forever, daemon=True).start()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(json.dumps({"listening": [realm.login_port, realm.game_port], "reports": realm.report_port}), flush=True)
    while True:
        for key, _ in selector.select():
            connection, _ = key.fileobj.accept()
            connection.close()
