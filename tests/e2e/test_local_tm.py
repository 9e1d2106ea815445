"""The local traffic manager is told of every change: the daemon creates the
marker file and sends a hang-up to each process listed in the pid file,
one notification at a time. The traffic-manager stand-in plays the
traffic manager: it keeps the pid file and records the hang-ups it gets."""
import json
import os
import signal
import subprocess

import pytest
import requests

from conftest import Daemon, Home, free_port, pid_alive, wait_for

ACTIVE = "/api/tm/8.3/config/active"


class Standin:
    """The traffic-manager stand-in of an installation."""

    def __init__(self, home):
        self.home = home
        self.log = home.root / "brix/log/tm-standin.log"
        self.proc = subprocess.Popen([str(home.root / "brix/bin/vorn-tm-standin"),
                                      str(home.root)])
        assert wait_for(lambda: "listening" in self.log_text()), "stand-in did not start"

    def log_text(self):
        try:
            return self.log.read_text()
        except OSError:
            return ""

    def hangups(self):
        return [l for l in self.log_text().splitlines() if l.startswith("hangup ")]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=10)


@pytest.fixture
def tm(tmp_path):
    home = Home(tmp_path / "home")
    home.set_key(f"brixs/{home.name}", "cluster_comms!port", str(free_port()))
    standin = Standin(home)
    daemon = Daemon(home)
    yield home, standin, daemon
    daemon.stop()
    standin.stop()
    home.stop()


def change(daemon, n):
    r = requests.put(f"{daemon.url}{ACTIVE}/rate/r{n}",
                     data=json.dumps({"properties": {"basic": {"max_rate_per_second": n}}}),
                     headers={"Content-Type": "application/json"}, auth=daemon.auth)
    assert r.status_code in (200, 201), r.text


def sleeper():
    return subprocess.Popen(["sleep", "60"])


def test_change_signals_standin_after_marker(tm):
    home, standin, daemon = tm
    internal = home.root / "brix/internal"
    assert (internal / "pid").read_text().split()[0] == str(standin.proc.pid)
    assert not (internal / "signal").exists()
    change(daemon, 1)
    assert wait_for(lambda: standin.hangups()), standin.log_text()
    assert standin.hangups() == ["hangup 1 marker=yes"]
    # A read changes nothing and tells nobody.
    requests.get(f"{daemon.url}{ACTIVE}/rate/r1", auth=daemon.auth)
    change(daemon, 2)
    assert wait_for(lambda: len(standin.hangups()) == 2), standin.log_text()


def test_only_numeric_first_words_are_signalled(tm):
    home, standin, daemon = tm
    listed, unlisted = sleeper(), sleeper()
    try:
        (home.root / "brix/internal/pid").write_text(
            f"{listed.pid} extra words\n\nabc\n{standin.proc.pid}\n")
        change(daemon, 1)
        assert wait_for(lambda: standin.hangups()), standin.log_text()
        assert listed.wait(timeout=10) == -signal.SIGHUP
        assert unlisted.poll() is None
        assert pid_alive(daemon.proc.pid)
    finally:
        for p in (listed, unlisted):
            if p.poll() is None:
                p.kill()
                p.wait()


def test_no_pid_file_signals_nobody(tm):
    home, standin, daemon = tm
    (home.root / "brix/internal/pid").unlink()
    change(daemon, 1)
    change(daemon, 2)
    # The next change with a pid file is told at once: nothing was stuck.
    (home.root / "brix/internal/pid").write_text(f"{standin.proc.pid}\n")
    assert not (home.root / "brix/internal/signal").exists()
    change(daemon, 3)
    assert wait_for(lambda: standin.hangups()), standin.log_text()
    assert standin.hangups() == ["hangup 1 marker=yes"]


def test_changes_during_a_notification_cause_exactly_one_more(tm):
    """A pid file that is a pipe keeps the first notification reading for
    as long as the test holds the pipe open. The first one signals the
    stand-in, the one after it this test's own process, so that two
    hang-ups in quick succession cannot merge into one."""
    home, standin, daemon = tm
    received = []
    old = signal.signal(signal.SIGHUP, lambda *_: received.append(1))
    pid_path = home.root / "brix/internal/pid"
    pid_path.unlink()
    os.mkfifo(pid_path)
    writer = os.open(pid_path, os.O_RDWR | os.O_NONBLOCK)
    try:
        change(daemon, 1)

        def daemon_reads_pipe():
            fd_dir = f"/proc/{daemon.proc.pid}/fd"
            for fd in os.listdir(fd_dir):
                try:
                    if os.readlink(f"{fd_dir}/{fd}") == str(pid_path):
                        return True
                except OSError:
                    pass
            return False

        assert wait_for(daemon_reads_pipe), "the notification did not open the pid file"
        for n in (2, 3, 4):
            change(daemon, n)
        # The next notification finds a plain file in the pipe's place.
        plain = home.root / "brix/internal/pid.new"
        plain.write_text(f"{os.getpid()}\n")
        os.rename(plain, pid_path)
        os.write(writer, f"{standin.proc.pid}\n".encode())
        os.close(writer)
        writer = None
        assert wait_for(lambda: standin.hangups() and received), standin.log_text()
        # Nothing further follows.
        assert not wait_for(lambda: len(standin.hangups()) > 1 or len(received) > 1, timeout=2)
        assert standin.hangups() == ["hangup 1 marker=yes"]
        assert received == [1]
    finally:
        if writer is not None:
            os.close(writer)
        signal.signal(signal.SIGHUP, old)
