"""Authentication through the external authenticator: one run shared by
concurrent requests, the cache, and every way the program can fail."""
import json
import os
import stat
import threading

import pytest
import requests

from conftest import Daemon, Home


def wrap_authenticator(home, body):
    """Replaces restd-auth by a script that counts its runs and then runs body."""
    real = home.root / "brix/bin/restd-auth.real"
    prog = home.root / "brix/bin/restd-auth"
    if not real.exists():
        prog.rename(real)
    runs = home.root / "auth-runs"
    prog.write_text(f"#!/bin/sh\necho run >> {runs}\n{body.format(real=real)}\n")
    prog.chmod(prog.stat().st_mode | stat.S_IEXEC)
    return runs


def run_count(runs):
    return len(runs.read_text().splitlines()) if runs.exists() else 0


@pytest.fixture
def users_home(tmp_path):
    h = Home(tmp_path / "home")
    import subprocess
    from conftest import SOURCE, BUILD
    subprocess.run([str(SOURCE / "scripts/make-home"), str(h.root), "--build", str(BUILD),
                    "--add-user", "bob:bob pass:ops:5"], check=True, stdout=subprocess.DEVNULL)
    yield h
    h.stop()


def test_concurrent_requests_share_one_run_and_the_cache_serves_later_ones(users_home):
    runs = wrap_authenticator(users_home, "sleep 1; exec {real}")
    d = Daemon(users_home)
    try:
        results = []

        def fetch():
            results.append(requests.get(d.url + "/x", auth=("bob", "bob pass")).status_code)

        threads = [threading.Thread(target=fetch) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert results == [404, 404]
        assert run_count(runs) == 1
        assert requests.get(d.url + "/x", auth=("bob", "bob pass")).status_code == 404
        assert run_count(runs) == 1
        # Other credentials are a new run.
        r = requests.get(d.url + "/x", auth=("bob", "wrong"))
        assert r.status_code == 401
        assert r.json()["error_id"] == "auth.invalid"
        assert run_count(runs) == 2
    finally:
        d.stop()


@pytest.mark.parametrize("body", [
    "echo 'SUCCESS\tlocal\tadmin'",           # too few fields
    "echo 'SUCCESS\tlocal\tadmin\tsoon'",     # minutes not a number
    "echo 'MAYBE'",
    "echo 'SUCCESS\tlocal\tadmin\t5'; echo oops >&2",
    "exit 0",                                 # no output at all
])
def test_malformed_authenticator_output_is_an_error(users_home, body):
    wrap_authenticator(users_home, body)
    d = Daemon(users_home)
    try:
        r = requests.get(d.url + "/x", auth=("bob", "bob pass"))
        assert r.status_code == 401
        assert r.json()["error_id"] == "auth.error"
    finally:
        d.stop()


def test_control_characters_in_the_user_name_never_reach_the_authenticator(users_home):
    runs = wrap_authenticator(users_home, "echo 'SUCCESS\tlocal\tadmin\t5'")
    d = Daemon(users_home)
    try:
        r = requests.get(d.url + "/x", auth=("bob\tadmin", "x"))
        assert r.status_code == 401
        assert r.json()["error_id"] == "auth.invalid"
        assert run_count(runs) == 0
    finally:
        d.stop()
    assert "bob pass" not in users_home.log_text()
