"""Start-up, command line, PID files, the master process and shutdown."""
import os
import shutil
import signal
import subprocess
import threading
import time

import pytest
import requests

from conftest import pid_alive, wait_for

USAGE = ("\nUsage: vorn.configd [OPTION]... \n"
         "  -p, --port=PORT       Bind to specific port\n"
         "  -v, --version         Prints the program version\n"
         "  -z, --nodaemonize     Run in foreground\n"
         "  -s, --nomaster        Run without master process\n"
         "  -h, --help            Prints this help message\n")


@pytest.mark.parametrize("args, status, stdout_has_usage, stderr", [
    (["-h"], 0, True, ""),
    (["--help"], 0, True, ""),
    (["-v"], 0, False, ""),
    (["-a"], 1, False, USAGE),
    (["-q"], 1, False, "{prog}: unknown argument '-q'\n" + USAGE),
    (["--frobnicate"], 1, False, "{prog}: unknown argument '--frobnicate'\n" + USAGE),
    (["-p"], 1, False, "{prog}: Missing argument for '-p'\n" + USAGE),
    (["--port"], 1, False, "{prog}: Missing argument for '--port'\n" + USAGE),
    (["--version=2"], 1, False, "{prog}: No argument should be supplied for '--version=2'\n" + USAGE),
])
def test_command_line(home, args, status, stdout_has_usage, stderr):
    r = home.run(*args)
    assert r.returncode == status
    assert r.stderr == stderr.format(prog=home.binary)
    if status == 0:
        lines = r.stdout.split("\n")
        assert "REST Daemon" in lines[0]
        assert lines[1] == "8.3"
        assert r.stdout.endswith(USAGE) == stdout_has_usage


def test_pid_files_and_sigterm(home):
    stale = home.internal / "pid"
    stale.write_text("999999 old\n")
    (home.internal / "leftover").mkdir()
    (home.internal / "leftover" / "file").write_text("x")
    p = home.start("-z")
    home.wait_started()
    worker, master = home.pid("pid"), home.pid("master-pid")
    assert worker and master and worker != master
    assert (home.internal / "pid").read_text() == f"{worker} {home.binary}\n"
    assert (home.internal / "master-pid").read_text() == f"{master} {home.binary}\n"
    assert sorted(os.listdir(home.internal)) == ["master-pid", "pid"]

    # A second daemon refuses to start while the first one lives.
    r = home.run("-s")
    assert r.returncode == 10
    assert f"REST API already running (PID: {worker})" in r.stderr

    # Shutdown drains for five seconds at most; the bounds here are only
    # generous deadlines.
    os.kill(master, signal.SIGTERM)
    assert p.wait(timeout=30) == 0
    assert wait_for(lambda: not pid_alive(worker), 30)
    assert not (home.internal / "pid").exists()
    assert "REST API is shutting down with pid" in home.log_text()


def test_worker_without_master_stops_on_sigterm(home):
    p = home.start("-s")
    home.wait_started()
    assert home.pid("master-pid") is None
    assert home.pid() == p.pid
    p.send_signal(signal.SIGTERM)
    assert p.wait(timeout=5) == 0


class ListingClient(threading.Thread):
    """Reads a large listing again and again, so that a signal finds the
    worker busy allocating; counts the answers."""

    def __init__(self, home):
        super().__init__(daemon=True)
        self.url = f"http://127.0.0.1:{home.port}/api/tm/8.3/config/active/pools"
        self.auth = (home.user, home.password)
        self.answers = 0
        self.stopped = threading.Event()

    def run(self):
        with requests.Session() as s:
            while not self.stopped.is_set():
                try:
                    if s.get(self.url, auth=self.auth, timeout=5).status_code == 200:
                        self.answers += 1
                except requests.RequestException:
                    time.sleep(0.05)


def test_crashing_worker_is_restarted_until_the_fifth_crash(home):
    for i in range(400):
        (home.conf / "pools" / f"pool-{i:03}").write_text(f"note\tpool number {i}\n")
    p = home.start("-z")
    client = ListingClient(home)
    client.start()
    seen = []
    try:
        for crash in range(1, 6):
            worker = wait_for(lambda: home.pid() not in seen and home.pid(), 20)
            assert worker, crash
            seen.append(worker)
            answers = client.answers
            assert wait_for(lambda: client.answers > answers, 20), crash
            os.kill(worker, signal.SIGSEGV)
            assert wait_for(lambda: not pid_alive(worker), 20), crash
    finally:
        client.stopped.set()
        client.join()
    assert p.wait(timeout=20) == 1
    log = home.log_text()
    assert "REST API: Crashed during startup 4 times" in log
    assert "REST API: Crashed 5 times. Giving up." in log
    assert "ConfigD terminated unexpectedly, restarting." in log
    # Every crash wrote its first line, whatever the worker was doing; the
    # dump that follows names the connections.
    for worker in seen:
        assert f"vorn.restd {worker} caught signal 11" in log
    assert "Active Connections : " in log


def test_worker_exit_status_decides_the_restart(home):
    # A worker that stops by itself with status 20 is not restarted.
    home.set_key("settings.cfg", "rest!enabled", "no")
    p = home.start("-z")
    out, _ = p.communicate(timeout=15)
    assert "REST API is disabled, shutting down" in out
    assert p.returncode == 0  # the master ends normally with its worker


@pytest.mark.parametrize("file, key, value, text", [
    ("settings.cfg", "rest!enabled", "no", "REST API is disabled, shutting down"),
    ("brixs/tm1", "allow_update", "no", "REST API has been disabled remotely, shutting down"),
])
def test_switched_off_exits_20(home, file, key, value, text):
    home.set_key(file, key, value)
    r = home.run("-s")
    assert r.returncode == 20
    assert text + "\n" in r.stdout
    assert not (home.internal / "pid").exists()


def test_missing_configuration_is_fatal(home):
    (home.conf / "settings.cfg").unlink()
    r = home.run("-s")
    assert r.returncode == 1
    assert f"REST API: Could not read the settings file ({home.conf}/settings.cfg)" in r.stderr
    assert not (home.internal / "pid").exists()

    (home.conf / "settings.cfg").write_text("")
    (home.conf / "brixs/tm1").unlink()
    r = home.run("-s")
    assert r.returncode == 1
    assert ("REST API: Could not read the local traffic manager settings "
            f"({home.conf}/brixs/tm1)") in r.stderr


@pytest.mark.parametrize("make_link, text", [
    (lambda p: p.write_text("plain file"),
     "REST API: Failed to read $VORNHOME/brix/global.cfg symlink: File isn't a symlink"),
    (lambda p: os.symlink("noslash", p),
     "REST API: Invalid $VORNHOME/brix/global.cfg symlink: noslash"),
    (lambda p: None,
     "REST API: Failed to read $VORNHOME/brix/global.cfg symlink: No such file or directory"),
])
def test_bad_global_cfg_link(home, make_link, text):
    link = home.root / "brix/global.cfg"
    link.unlink()
    make_link(link)
    r = home.run("-s")
    assert r.returncode == 1
    assert text in r.stderr


def test_broken_settings_lines_are_reported_not_fatal(home):
    with open(home.conf / "settings.cfg", "ab") as f:
        f.write(b"rest!maxfds\tlots\r\n\x00\x01garbage\n   \n# comment\nrest!maxfds")
    p = home.start("-s")
    home.wait_started()
    p.send_signal(signal.SIGTERM)
    assert p.wait(timeout=5) == 0
    log = home.log_text()
    assert "Invalid value 'lots' for key 'rest!maxfds'" in log
    assert "Missing value for key 'rest!maxfds'" in log


def test_maxfds_too_low_is_raised(home):
    home.set_key("settings.cfg", "rest!maxfds", "99")
    p = home.start("-s")
    home.wait_started()
    p.send_signal(signal.SIGTERM)
    p.wait(timeout=5)
    assert "SERIOUS\trestmaxfdstoolow\tREST API maxfds too low, raising to 100" in home.log_text()


def test_root_is_found_from_argv0(home, tmp_path):
    env = home.env()
    del env["VORNHOME"]
    # Relative path with dot segments, run from elsewhere.
    rel = os.path.relpath(home.binary, tmp_path)
    p = subprocess.Popen(["./" + rel.replace("brix/bin", "brix/./bin/../bin"), "-s"],
                         cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    home.procs.append(p)
    home.wait_started()
    p.send_signal(signal.SIGTERM)
    assert p.wait(timeout=5) == 0

    # A binary not named vorn.* outside a bin directory has no root.
    other = tmp_path / "configd"
    shutil.copy(home.binary, other)
    r = subprocess.run([str(other), "-s"], env=env, capture_output=True, text=True, timeout=10)
    assert r.returncode == 1
    assert "VORNHOME not set" in r.stderr


def test_detached_start_returns_after_start_up(home):
    r = home.run()  # daemonizes: master and worker in the background
    assert r.returncode == 0
    home.wait_started()
    worker, master = home.pid(), home.pid("master-pid")
    assert pid_alive(worker) and pid_alive(master)
    os.kill(master, signal.SIGTERM)
    assert wait_for(lambda: not pid_alive(worker) and not pid_alive(master), 5)


def test_local_configuration_gone_ends_the_worker(home):
    p = home.start("-s")
    home.wait_started()
    (home.conf / "brixs/tm1").unlink()
    p.send_signal(signal.SIGHUP)
    # Gone while running (phase 2): the status asks a master for a new
    # worker, which then stops at start-up with its own message.
    assert p.wait(timeout=30) == 2
    log = home.log_text()
    retry = log.find("Failed to read local configuration (tm1), Re-trying")
    assert retry >= 0, log
    assert log.find("REST API: Failed to read local configuration (tm1)") > retry
    assert "REST API restarted" not in log  # no move to a default port
    assert not (home.internal / "pid").exists()


def test_master_restarts_a_worker_whose_local_configuration_went(home):
    p = home.start("-z")
    home.wait_started()
    first = home.pid()
    (home.conf / "brixs/tm1").unlink()
    os.kill(home.pid("master-pid"), signal.SIGHUP)
    # The new worker cannot start without the file; the master then ends
    # normally with it.
    assert p.wait(timeout=30) == 0
    assert not pid_alive(first)
    log = home.log_text()
    assert log.find("ConfigD terminated unexpectedly, restarting.") > log.find(
        "REST API: Failed to read local configuration (tm1)") >= 0
    assert f"Could not read the local traffic manager settings ({home.conf}/brixs/tm1)" in log


def put_back(home):
    path = home.conf / "brixs/tm1"
    text = path.read_text()
    path.unlink()
    path.write_text(text)


def rename_member(home):
    (home.conf / "brixs/tm2").write_text((home.conf / "brixs/tm1").read_text())
    link = home.root / "brix/global.cfg"
    target = os.readlink(link)
    link.unlink()
    os.symlink(target.replace("tm1", "tm2"), link)
    (home.conf / "brixs/tm1").unlink()


@pytest.mark.parametrize("change", [put_back, rename_member])
def test_local_configuration_found_again_changes_nothing(daemon, change):
    home = daemon.home
    change(home)
    daemon.proc.send_signal(signal.SIGHUP)
    # Long enough for the reload and two passes of the once-a-second scan.
    time.sleep(3)
    assert daemon.proc.poll() is None
    r = requests.get(daemon.url + "/api/tm/8.3/config/active/global_settings", auth=daemon.auth)
    assert r.status_code == 200
    log = home.log_text()
    assert "REST API: Failed to read local configuration" not in log
    assert "REST API restarted" not in log
