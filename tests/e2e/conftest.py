"""Fixtures that build fresh installations and run the real daemon in them."""
import os
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("VORN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("VORN_BUILD_DIR", SOURCE / "build"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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
