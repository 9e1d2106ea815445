"""The application firewall's REST service offered as /api/AFM: present only
while the traffic manager reports the firewall installed, running, enabled
and of a supported version with its service up; a small HTTP server plays
the firewall's service, and the traffic-manager stand-in's "afm" knob
scripts the reported state."""
import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest
import requests

from conftest import free_port, wait_for
from test_status import ACTIVE, Installation

AFM = "/api/AFM"


def afm_state(version="5.0-1", service="OK"):
    return (f"'installed' => 'yes', 'running' => 'yes', 'enabled' => 'yes', "
            f"'version' => '{version}', 'restapiservice' => '{service}'")


class FirewallService:
    """Answers every request with what it received, as JSON."""

    def __init__(self, port):
        seen = self.seen = []

        class Handler(BaseHTTPRequestHandler):
            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode() if length else ""
                doc = {"method": self.command, "path": self.path, "body": body}
                seen.append(doc)
                out = json.dumps(doc).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(out)))
                self.end_headers()
                self.wfile.write(out)

            do_GET = do_POST = do_PUT = do_DELETE = answer

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Firewall(Installation):
    """An installation whose firewall is enabled in the global settings and
    whose traffic manager reports `state`."""

    def __init__(self, root, state):
        self.port = free_port()

        def before_start(home):
            home.set_key("settings.cfg", "afm_enabled", "yes")
            home.set_key(f"brixs/{home.name}", "afm!rest_port", str(self.port))
            (home.root / "brix/internal/tm-standin.knobs").write_text(f"afm {state}\n")

        super().__init__(root, before_start)

    def report(self, state):
        self.knobs(afm=state)

    def set_enabled(self, on):
        self.put(f"{ACTIVE}/global_settings", {"properties": {"basic": {"afm_enabled": on}}})

    def recheck(self):
        """Turning the firewall off and on asks for its state at once."""
        self.set_enabled(False)
        self.set_enabled(True)

    def status(self, path="/policies"):
        return self.get(AFM + path).status_code

    def queries(self):
        return len(self.requests_seen("/brix/afmstate"))


@pytest.fixture(scope="module")
def fw(tmp_path_factory):
    inst = Firewall(tmp_path_factory.mktemp("afm") / "home", afm_state())
    service = FirewallService(inst.port)
    yield inst, service
    service.stop()
    inst.stop()


def test_requests_under_the_node_reach_the_firewall_service(fw):
    inst, service = fw
    assert wait_for(lambda: inst.status() == 200, 15)
    r = inst.get(AFM + "/policies/p1?expand=1")
    assert r.json() == {"method": "GET", "path": "/api/AFM/policies/p1?expand=1", "body": ""}
    r = requests.post(inst.daemon.url + AFM + "/policies", data='{"name": "p2"}',
                      headers={"Content-Type": "application/json"}, auth=inst.daemon.auth)
    assert r.status_code == 200
    assert r.json() == {"method": "POST", "path": "/api/AFM/policies", "body": '{"name": "p2"}'}


@pytest.mark.parametrize("version,offered", [
    ("4.6-12", False), ("4.6.1", False), ("3.2-1", False),
    ("4.7-1", True), ("5.0.1", True), ("5.0", True),
])
def test_only_versions_after_4_6_are_offered(fw, version, offered):
    inst, _ = fw
    inst.report(afm_state(version))
    asked = inst.queries()
    inst.recheck()
    assert wait_for(lambda: inst.queries() > asked, 15)
    if offered:
        assert wait_for(lambda: inst.status() == 200, 15), version
    else:
        time.sleep(1)  # the answer has long been read
        assert inst.status() == 404, version


def test_disabling_removes_the_node_without_asking_the_traffic_manager(fw):
    inst, _ = fw
    inst.report(afm_state())
    inst.recheck()
    assert wait_for(lambda: inst.status() == 200, 15)
    inst.set_enabled(False)
    assert wait_for(lambda: inst.status() == 404, 15)
    asked = inst.queries()
    # Longer than the cache keeps a state: an enabled firewall would have
    # been asked about again by now.
    time.sleep(13)
    assert inst.queries() == asked
    assert inst.status() == 404
    inst.set_enabled(True)
    assert wait_for(lambda: inst.status() == 200, 15)
    assert inst.queries() > asked


def test_service_outage_is_warned_once_after_settling_and_its_return_told(tmp_path):
    down = "REST API is not running (check the Vorn Application Firewall REST API port"
    up = "The Vorn Application Firewall REST API is now running"
    inst = Firewall(tmp_path / "home", afm_state(service="FAIL"))
    service = None
    try:
        log = inst.home.log_text
        # The state is asked for at start and every eleven seconds, but a
        # firewall whose settings are this fresh may still be starting.
        time.sleep(15)
        assert inst.queries() >= 2
        assert down not in log()
        # A change of the firewall's settings starts the settling again:
        # the outage is still not worth a warning well past the first 31
        # seconds.
        inst.put(f"{ACTIVE}/application_firewall",
                 {"properties": {"basic": {"log_level": "debug"}}})
        time.sleep(22)
        assert down not in log()
        assert wait_for(lambda: down in log(), 60), log()
        assert f"port {inst.port} is not in use)" in log()
        # Wanted but not answering: no node yet.
        assert inst.status() == 404
        asked = inst.queries()
        assert wait_for(lambda: inst.queries() >= asked + 2, 30)
        assert log().count(down) == 1

        service = FirewallService(inst.port)
        inst.report(afm_state())
        assert wait_for(lambda: up in log(), 20), log()
        assert wait_for(lambda: inst.status() == 200, 10)
        assert log().count(down) == 1
    finally:
        if service:
            service.stop()
        inst.stop()
