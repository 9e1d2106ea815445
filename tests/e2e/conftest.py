"""Fixtures that build fresh installations and run the real daemon in them."""
import os
import random
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("VORN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("VORN_BUILD_DIR", SOURCE / "build"))


_given_ports = set()


def free_port():
    # A port below the kernel's range for outgoing connections: a port the
    # kernel picked for us (bind to 0) may be handed to a client connection
    # before the daemon binds it.
    low = int(Path("/proc/sys/net/ipv4/ip_local_port_range").read_text().split()[0])
    rng = random.Random()
    while True:
        port = rng.randrange(max(1024, low - 12000), low)
        if port in _given_ports:
            continue
        with socket.socket() as s:
            try:
                s.bind(("", port))
            except OSError:
                continue
        _given_ports.add(port)
        return port


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie has exited already.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def wait_for(predicate, timeout=10.0, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def port_open(host, port):
    """Whether something accepts TCP connections at host:port."""
    try:
        with socket.create_connection((host, port), timeout=1):
            return True
    except OSError:
        return False


class Home:
    """An installation root made by scripts/make-home."""

    def __init__(self, root, name="tm1", port=None, user="admin", password="s3cret-pass"):
        self.root = Path(root)
        self.name = name
        self.port = port or free_port()
        self.user = user
        self.password = password
        subprocess.run(
            [str(SOURCE / "scripts/make-home"), str(self.root), "--name", name,
             "--port", str(self.port), "--user", user, "--password", password,
             "--build", str(BUILD)],
            check=True, stdout=subprocess.DEVNULL)
        self.procs = []

    @property
    def binary(self):
        return self.root / "brix/bin/vorn.configd"

    @property
    def conf(self):
        return self.root / "brix/conf"

    @property
    def internal(self):
        return self.root / "brix/internal-configd"

    def set_key(self, relpath, key, value):
        """Sets (or with value None removes) one key of a key/value file."""
        path = self.conf / relpath
        lines = [l for l in path.read_text().splitlines() if l.split("\t")[0] != key]
        if value is not None:
            lines.append(f"{key}\t{value}")
        path.write_text("".join(l + "\n" for l in lines))

    def env(self, **extra):
        env = dict(os.environ)
        env["VORNHOME"] = str(self.root)
        env.update(extra)
        return env

    def run(self, *args, timeout=30, env=None, **kw):
        """Runs the daemon to completion (for start-up failures)."""
        return subprocess.run([str(self.binary), *args], env=env or self.env(),
                              capture_output=True, text=True, timeout=timeout, **kw)

    def start(self, *args, env=None):
        """Starts the daemon in the foreground; returns the Popen."""
        p = subprocess.Popen([str(self.binary), *args], env=env or self.env(),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.procs.append(p)
        return p

    def pid(self, name="pid"):
        try:
            return int((self.internal / name).read_text().split()[0])
        except (OSError, ValueError, IndexError):
            return None

    def wait_started(self, timeout=15):
        """Waits for the worker's start-up message in the log file."""
        ok = wait_for(lambda: "REST API started" in self.log_text(), timeout)
        assert ok, self.log_text()

    def log_text(self):
        try:
            return (self.root / "brix/log/errors").read_text()
        except OSError:
            return ""

    def stop(self):
        for name in ("master-pid", "pid"):
            pid = self.pid(name)
            if pid and pid_alive(pid):
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


@pytest.fixture
def home(tmp_path):
    h = Home(tmp_path / "home")
    yield h
    h.stop()


class Daemon:
    """A running worker (no master) in a fresh installation."""

    def __init__(self, home, *args):
        self.home = home
        self.proc = home.start("-s", *args)
        home.wait_started()
        assert wait_for(self._accepting, 10), home.log_text()

    def _accepting(self):
        return port_open("127.0.0.1", self.home.port)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.home.port}"

    @property
    def auth(self):
        return (self.home.user, self.home.password)

    def connect(self, source="127.0.0.1"):
        return Conn(socket.create_connection(("127.0.0.1", self.home.port), timeout=5,
                                             source_address=(source, 0)))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=10)


@pytest.fixture
def daemon(home):
    d = Daemon(home)
    yield d
    d.stop()


@pytest.fixture(scope="module")
def shared_daemon(tmp_path_factory):
    """One daemon for all the tests of a module that only read (or make
    changes no other test of the module looks at)."""
    h = Home(tmp_path_factory.mktemp("shared") / "home")
    d = Daemon(h)
    yield d
    d.stop()
    h.stop()


def basic(user, password):
    import base64
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


class RawResponse:
    def __init__(self, status_line, headers, body):
        self.status_line = status_line
        self.status = int(status_line.split()[1])
        self.headers = headers  # list of (name, value) in order
        self.body = body

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None


class Conn:
    """A raw client connection that reads HTTP responses itself."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode("latin-1"))

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        self.buf += data

    def read_response(self, head_only=False):
        """One response: length-delimited, chunked or up to the end of stream."""
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        resp = RawResponse(lines[0], [tuple(l.split(": ", 1)) for l in lines[1:]], b"")
        if head_only:
            return resp
        te, cl = resp.header("Transfer-Encoding"), resp.header("Content-Length")
        if te == "chunked":
            while True:
                while b"\r\n" not in self.buf:
                    self._fill()
                size_line, self.buf = self.buf.split(b"\r\n", 1)
                size = int(size_line, 16)
                while len(self.buf) < size + 2:
                    self._fill()
                resp.body += self.buf[:size]
                self.buf = self.buf[size + 2:]
                if size == 0:
                    break
        elif cl is not None:
            while len(self.buf) < int(cl):
                self._fill()
            resp.body, self.buf = self.buf[:int(cl)], self.buf[int(cl):]
        else:
            try:
                while True:
                    self._fill()
            except EOFError:
                pass
            resp.body, self.buf = self.buf, b""
        return resp

    def closed_by_peer(self, timeout=3):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()
