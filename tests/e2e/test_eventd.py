"""The event log: with the event daemon listening, messages reach it framed;
without it they land in the fallback file. Audit lines are copied to it when
the global settings ask for that."""
import json
import subprocess

import requests

from conftest import BUILD, wait_for


def test_events_reach_the_event_daemon_and_fall_back_without_it(home):
    socket_path = home.root / "brix/internal/eventd"
    received = home.root / "eventd.log"
    standin = subprocess.Popen([str(BUILD / "support/vorn-eventd-standin"), str(socket_path),
                                str(received)])
    try:
        assert wait_for(socket_path.exists)
        home.set_key("settings.cfg", "auditlog!via_eventd", "yes")
        proc = home.start("-s")
        assert wait_for(lambda: received.exists() and "REST API started" in received.read_text(),
                        15), home.log_text()
        # The stand-in writes one line per frame: the message between NULs.
        line = next(l for l in received.read_text().splitlines() if "REST API started" in l)
        assert line.startswith("INFO\treststart\tREST API started: "), line
        assert "REST API started" not in home.log_text()

        # An audit line is copied to the event daemon too (no date there).
        url = f"http://127.0.0.1:{home.port}/api/tm/8.3/config/active/rate/r1"
        r = requests.put(url, auth=(home.user, home.password),
                         headers={"Content-Type": "application/json"},
                         data=json.dumps({"properties": {"basic": {"note": "n"}}}))
        assert r.status_code == 201, r.text
        assert wait_for(lambda: "OPERATION=addfile" in received.read_text(), 5)
        copy = next(l for l in received.read_text().splitlines() if "OPERATION=addfile" in l)
        assert "FILE=rate > r1" in copy and "[" not in copy.split("USER=")[0]

        # Without the event daemon, messages go to the fallback file.
        standin.terminate()
        standin.wait(timeout=5)
        proc.terminate()
        proc.wait(timeout=10)
        assert wait_for(lambda: "REST API" in home.log_text(), 5), received.read_text()
    finally:
        if standin.poll() is None:
            standin.kill()
        home.stop()
