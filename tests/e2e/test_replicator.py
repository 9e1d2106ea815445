"""The daemon runs brix/bin/replicate-config after changes: a lull after the
last change, never later than the absolute time after the first; it holds
the commit lock while the program packs, and lets requests through as soon
as the program says packing is done. The program here is a stand-in that
records each run and waits for the test before packing and before ending."""
import json
import signal
import threading
import time

import pytest
import requests

from conftest import Daemon, Home, wait_for

ACTIVE = "/api/tm/8.3/config/active"

# Run N appends its arguments and what it read on its standard input to
# "runs"; it prints the packing line once "pack.N" exists (or "auto" does)
# and ends once "end.N" exists (or "auto" does), first copying "stderr.N" to
# its error output. A run whose installation is gone ends (a detached final
# run outlives the test that started it).
PROGRAM = r"""#!/bin/sh
d=$(dirname "$0")/../replicate-test
input=$(cat | wc -c)
echo "$* stdin=$input" >> "$d/runs"
n=$(wc -l < "$d/runs")
while [ ! -e "$d/pack.$n" ] && [ ! -e "$d/auto" ]; do [ -d "$d" ] || exit 1; sleep 0.05; done
echo "Tar file generation successful"
while [ ! -e "$d/end.$n" ] && [ ! -e "$d/auto" ]; do [ -d "$d" ] || exit 1; sleep 0.05; done
[ -e "$d/stderr.$n" ] && cat "$d/stderr.$n" >&2
exit 0
"""


class Program:
    """The stand-in program of one installation and its control files."""

    def __init__(self, home):
        self.dir = home.root / "brix/replicate-test"
        self.dir.mkdir()
        path = home.root / "brix/bin/replicate-config"
        path.write_text(PROGRAM)
        path.chmod(0o755)

    def runs(self):
        try:
            return (self.dir / "runs").read_text().splitlines()
        except OSError:
            return []

    def touch(self, name, text=""):
        (self.dir / name).write_text(text)

    def wait_runs(self, n, timeout=30):
        assert wait_for(lambda: len(self.runs()) >= n, timeout), self.runs()
        return self.runs()


def put(daemon, path, properties, timeout=30):
    return requests.put(f"{daemon.url}{ACTIVE}/{path}",
                        data=json.dumps({"properties": properties}),
                        headers={"Content-Type": "application/json"},
                        auth=daemon.auth, timeout=timeout)


def change(daemon, n, timeout=30):
    r = put(daemon, f"rate/r{n}", {"basic": {"max_rate_per_second": n}}, timeout)
    assert r.status_code in (200, 201), r.text
    return r


class Background:
    """A request in a thread of its own, to see whether it is answered."""

    def __init__(self, fn):
        self.result = None
        self.thread = threading.Thread(target=self._run, args=(fn,), daemon=True)
        self.thread.start()

    def _run(self, fn):
        self.result = fn()

    def done(self, timeout=0):
        self.thread.join(timeout)
        return not self.thread.is_alive()


@pytest.fixture
def replicating(tmp_path):
    home = Home(tmp_path / "home")
    program = Program(home)
    daemon = Daemon(home)
    # The settings through the REST API. The change that writes them starts
    # its wait with the timers in force before it; the next change finds the
    # short ones, and its run carries both.
    r = put(daemon, "global_settings", {"rest_api": {"replicate_lull": 1, "replicate_absolute": 3,
                                                     "replicate_timeout": 7}})
    assert r.status_code == 200, r.text
    program.touch("pack.1")
    program.touch("end.1")
    time.sleep(2)  # the settings scan follows the write
    change(daemon, 0)
    assert program.wait_runs(1, timeout=15) == ["--timeout 7 stdin=0"]
    yield home, program, daemon
    program.touch("auto")
    daemon.stop()
    home.stop()


def test_lock_held_while_packing_released_while_distributing(replicating):
    home, program, daemon = replicating
    change(daemon, 1)
    program.wait_runs(2)
    # Packing: a change waits for the lock.
    waiting = Background(lambda: change(daemon, 2))
    assert not waiting.done(timeout=2)
    program.touch("pack.2")
    assert waiting.done(timeout=15)
    # Distributing: a change is answered at once, and causes another run.
    answered = Background(lambda: change(daemon, 3))
    assert answered.done(timeout=15)
    assert len(program.runs()) == 2
    program.touch("end.2")
    runs = program.wait_runs(3)
    assert runs[2] == "--timeout 7 stdin=0"
    program.touch("pack.3")
    program.touch("end.3")


def test_error_output_is_logged(replicating):
    home, program, daemon = replicating
    program.touch("stderr.2", "tm-b: Connection refused\n\ntm-c: No space left on device\n")
    program.touch("pack.2")
    program.touch("end.2")
    change(daemon, 1)
    program.wait_runs(2)
    assert wait_for(lambda: "Config replication failed" in home.log_text(), 15), home.log_text()
    lines = [l for l in home.log_text().splitlines() if "replicateerror" in l]
    assert [l.split("\t")[-1] for l in lines] == [
        "tm-b: Connection refused", "tm-c: No space left on device", "Config replication failed"]


def test_change_during_last_distribution_is_replicated_at_exit(replicating):
    home, program, daemon = replicating
    change(daemon, 1)
    program.wait_runs(2)
    program.touch("pack.2")
    change(daemon, 2)  # answered once packing is done: owed a run
    daemon.proc.send_signal(signal.SIGTERM)
    assert daemon.proc.wait(timeout=30) == 0, daemon.proc.stdout.read()
    # Run 2 never ended; the daemon leaves a run of its own behind.
    program.touch("auto")
    runs = program.wait_runs(3)
    assert runs[2] == "--timeout 7 stdin=0"
