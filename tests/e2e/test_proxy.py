"""Status of other members through this one: two installations on this host,
A named 127.0.0.1 and B named 127.0.0.2, each knowing the other's REST port
and control certificate. Requests for status/127.0.0.2/ on A are forwarded
to B over TLS pinned to B's control certificate."""
import base64
import json
import socket
import subprocess
import threading
import time

import pytest
import requests

from conftest import Daemon, Home, free_port, wait_for
from test_local_tm import Standin

A_NAME, B_NAME = "127.0.0.1", "127.0.0.2"
STATUS = "/api/tm/8.3/status"


def control_certificate(home):
    """The member's control certificate as the configuration holds it:
    Base64 of its DER."""
    der = subprocess.run(["openssl", "x509", "-in", str(home.root / "brix/etc/control/control.public"),
                          "-outform", "DER"], check=True, capture_output=True).stdout
    return base64.b64encode(der).decode()


def describe_member(home, name, port, certificate):
    (home.conf / "brixs" / name).write_text(
        f"rest!port\t{port}\ncontrol!certificate\t{certificate}\n")


class Member:
    def __init__(self, root, name):
        self.home = Home(root, name=name)
        self.home.set_key(f"brixs/{name}", "cluster_comms!port", str(free_port()))
        self.standin = None
        self.daemon = None

    def start(self, standin=False):
        if standin:
            self.standin = Standin(self.home)
        self.daemon = Daemon(self.home)

    def get(self, path, **kw):
        return requests.get(self.daemon.url + path, auth=self.daemon.auth, timeout=60, **kw)

    def stop(self):
        if self.daemon:
            self.daemon.stop()
        if self.standin:
            self.standin.stop()
        self.home.stop()


@pytest.fixture(scope="module")
def pair(tmp_path_factory):
    root = tmp_path_factory.mktemp("proxy")
    a, b = Member(root / "a", A_NAME), Member(root / "b", B_NAME)
    describe_member(a.home, B_NAME, b.home.port, control_certificate(b.home))
    describe_member(b.home, A_NAME, a.home.port, control_certificate(a.home))
    b.start(standin=True)
    a.start()
    requests.put(b.daemon.url + "/api/tm/8.3/config/active/pools/web",
                 data=json.dumps({"properties": {"basic": {"nodes_table": [
                     {"node": "10.0.0.2:80"}]}}}),
                 headers={"Content-Type": "application/json"}, auth=b.daemon.auth,
                 timeout=30).raise_for_status()
    yield a, b
    a.stop()
    b.stop()


def error_of(r):
    return r.status_code, r.json()["error_id"]


def test_member_status_through_another_member(pair):
    a, b = pair
    listing = a.get(f"{STATUS}/").json()["children"]
    assert {c["name"] for c in listing} == {"local_tm", A_NAME, B_NAME}
    # The built-in mirror row reaches the same nodes, any segment standing
    # for "*"; the path travels unchanged.
    mirror = f"/api/tmcm/any/instance/7/tm/8.3/status/{B_NAME}/"
    assert a.get(mirror).status_code == 200
    assert a.get(mirror).content == b.get(mirror).content
    for path in (f"{STATUS}/{B_NAME}/", f"{STATUS}/{B_NAME}/statistics/pools/web",
                 f"{STATUS}/{B_NAME}/statistics/pools/absent",
                 f"/api/tm/6.0/status/{B_NAME}/statistics/pools/web"):
        via_a, direct = a.get(path), b.get(path)
        assert (via_a.status_code, via_a.content) == (direct.status_code, direct.content), path
        assert via_a.headers["Content-Type"] == direct.headers["Content-Type"]
        # The member's framing fields are replaced by this response's own.
        assert via_a.headers["Content-Length"] == str(len(via_a.content))
    # The user is authenticated here before anything is forwarded.
    r = requests.get(a.daemon.url + f"{STATUS}/{B_NAME}/", timeout=30,
                     auth=(a.daemon.auth[0], "wrong"))
    assert r.status_code == 401


def test_bodies_are_streamed_to_the_member(pair):
    """Bodies go to the member whole, with their length or chunked; a large
    one passes through the connection's bounded buffers."""
    a, b = pair

    def chunked(data):
        for i in range(0, len(data), 65536):
            yield data[i:i + 65536]

    big = json.dumps({"properties": {"basic": {"note": "x" * 400000}}}).encode()
    path = f"{STATUS}/{B_NAME}/statistics/pools/web"
    direct = requests.put(b.daemon.url + path, data=big, auth=b.daemon.auth, timeout=60,
                          headers={"Content-Type": "application/json"})
    for data in (big, chunked(big)):
        via_a = requests.put(a.daemon.url + path, data=data, auth=a.daemon.auth, timeout=60,
                             headers={"Content-Type": "application/json"})
        assert (via_a.status_code, via_a.json()) == (direct.status_code, direct.json())

    backups = f"{STATUS}/{B_NAME}/backups/full/"
    for description, data in (("sized", None), ("chunked", chunked)):
        doc = json.dumps({"properties": {"backup": {"description": description}}}).encode()
        r = requests.post(a.daemon.url + backups, data=data(doc) if data else doc,
                          auth=a.daemon.auth, timeout=60,
                          headers={"Content-Type": "application/json"})
        assert r.status_code == 201, r.text
        assert r.json()["properties"]["backup"]["description"] == description
    listed = {c["name"] for c in a.get(backups).json()["children"]}
    assert listed == {c["name"] for c in b.get(backups).json()["children"]}
    assert len(listed) >= 2


def test_compressed_answer_is_decoded_and_compressed_again(pair):
    a, b = pair
    path = f"{STATUS}/{B_NAME}/statistics/pools/"
    r = a.get(path, headers={"Accept-Encoding": "gzip"})
    assert r.status_code == 200
    assert r.json() == b.get(path).json()


def test_member_with_another_certificate_is_refused(tmp_path, pair):
    a, b = pair
    # A believes B presents A's own certificate.
    impostor = Member(tmp_path / "c", A_NAME)
    try:
        describe_member(impostor.home, B_NAME, b.home.port, control_certificate(a.home))
        impostor.start()
        r = impostor.get(f"{STATUS}/{B_NAME}/")
        assert r.status_code == 502
        assert r.json()["error_id"] in ("proxy.connect_failed", "proxy.read_failed")
    finally:
        impostor.stop()


def test_proxies_follow_the_traffic_managers(tmp_path):
    """One member alone has no proxies; a member added over the REST API
    gets one at once, and loses it when it is deleted."""
    alone = Member(tmp_path / "alone", A_NAME)
    try:
        alone.start()
        assert {c["name"] for c in alone.get(f"{STATUS}/").json()["children"]} == \
            {"local_tm", A_NAME}
        tm = f"/api/tm/8.3/config/active/traffic_managers/127.0.0.5"
        r = requests.put(alone.daemon.url + tm, auth=alone.daemon.auth, timeout=30,
                         data=json.dumps({"properties": {"rest_api": {"port": 9}}}),
                         headers={"Content-Type": "application/json"})
        assert r.status_code in (200, 201), r.text
        names = lambda: {c["name"] for c in alone.get(f"{STATUS}/").json()["children"]}
        assert wait_for(lambda: "127.0.0.5" in names(), 10)
        assert alone.get(f"{STATUS}/127.0.0.5/").json()["error_id"] == "proxy.connect_failed"
        requests.delete(alone.daemon.url + tm, auth=alone.daemon.auth, timeout=30)
        assert wait_for(lambda: names() == {"local_tm", A_NAME}, 10)
    finally:
        alone.stop()


def test_silent_member_times_out(tmp_path):
    """A member that accepts the connection and never answers."""
    listener = socket.socket()
    listener.bind(("127.0.0.3", 0))
    listener.listen(4)
    accepted = []
    stop = threading.Event()

    def accept():
        listener.settimeout(0.5)
        while not stop.is_set():
            try:
                accepted.append(listener.accept()[0])
            except OSError:
                pass

    thread = threading.Thread(target=accept, daemon=True)
    thread.start()
    m = Member(tmp_path / "m", A_NAME)
    try:
        describe_member(m.home, "127.0.0.3", listener.getsockname()[1], control_certificate(m.home))
        m.start()
        # A client that gives up first leaves nothing behind: its forwarding
        # is abandoned and the daemon serves on.
        with pytest.raises(requests.exceptions.ReadTimeout):
            requests.get(m.daemon.url + f"{STATUS}/127.0.0.3/", auth=m.daemon.auth, timeout=1)
        started = time.monotonic()
        r = m.get(f"{STATUS}/127.0.0.3/statistics/globals")
        assert error_of(r) == (502, "proxy.timeout")
        assert "127.0.0.3" in r.json()["error_text"]
        # The time-out is the behaviour, so one generous bound: the answer
        # waited for the member's silence rather than failing at once (the
        # silence allowed is 20 seconds; the client's own limit of 60
        # seconds bounds it from above).
        assert time.monotonic() - started >= 10
        assert len(accepted) == 2
        # The abandoned connection was closed: its peer reads to the end.
        first = accepted[0]
        first.settimeout(10)
        while first.recv(65536):
            pass
        assert m.get(f"{STATUS}/").status_code == 200
    finally:
        stop.set()
        thread.join()
        for s in accepted:
            s.close()
        listener.close()
        m.stop()


def test_mirror_paths_from_the_proxy_map(tmp_path):
    m = Member(tmp_path / "mirror", A_NAME)
    try:
        m.home.set_key("settings.cfg", "rest!proxy_map!/api/mirror/{latest}/here!absolute_path",
                       "/api/tm/{latest}/status")
        m.home.set_key("settings.cfg", "rest!proxy_map!/api/tm/8.3/config!absolute_path",
                       "/api/tm")
        m.home.set_key("settings.cfg", "rest!proxy_map!/api/other/link!absolute_path",
                       "/api/nowhere")
        m.start()
        r = m.get("/api/mirror/8.3/here/")
        assert r.status_code == 200
        assert {c["name"] for c in r.json()["children"]} == {"local_tm", A_NAME}
        log = m.home.log_text()
        assert ("Proxy mirror mapping contains absolute symlink that already exists: "
                "/api/tm/8.3/config") in log
        assert ("Proxy mirror mapping contains absolute resource that does not exist: "
                "/api/nowhere") in log
    finally:
        m.stop()


class FakeMember:
    """A member played by the test over TLS: it records the request it is
    sent and the server name asked for, and answers `answer`."""

    def __init__(self, directory, answer):
        import ssl
        self.cert, key = directory / "fake.public", directory / "fake.private"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=fake", "-keyout", str(key), "-out", str(self.cert)],
                       check=True, capture_output=True)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(str(self.cert), str(key))
        self.server_names = []
        self.context.sni_callback = lambda sock, name, ctx: self.server_names.append(name)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.4", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.answer = answer
        self.requests = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        conn, _ = self.listener.accept()
        with self.context.wrap_socket(conn, server_side=True) as tls:
            data = b""
            while b"\r\n\r\n" not in data:
                data += tls.recv(65536)
            head, body = data.split(b"\r\n\r\n", 1)
            length = [int(l.split(b":")[1]) for l in head.split(b"\r\n")
                      if l.lower().startswith(b"content-length:")]
            while length and len(body) < length[0]:
                body += tls.recv(65536)
            self.requests.append((head.decode(), body))
            tls.sendall(self.answer)

    def certificate(self):
        der = subprocess.run(["openssl", "x509", "-in", str(self.cert), "-outform", "DER"],
                             check=True, capture_output=True).stdout
        return base64.b64encode(der).decode()

    def close(self):
        self.thread.join(timeout=30)
        self.listener.close()


def test_request_and_answer_as_they_travel(tmp_path, pair):
    """What the member receives, and what the client gets of its answer."""
    a, _ = pair
    fake = FakeMember(tmp_path, b"HTTP/1.1 418 I'm a teapot\r\nServer: fake\r\n"
                                b"Date: Thu, 01 Jan 1970 00:00:00 GMT\r\nConnection: keep-alive\r\n"
                                b"X-Member: yes\r\nContent-Type: text/plain\r\n"
                                b"Transfer-Encoding: chunked\r\n\r\n3\r\ntea\r\n0\r\n\r\n")
    tm = f"{a.daemon.url}/api/tm/8.3/config/active/traffic_managers/127.0.0.4"
    try:
        r = requests.put(tm, auth=a.daemon.auth, timeout=30, headers={
            "Content-Type": "application/json"}, data=json.dumps({"properties": {
                "rest_api": {"port": fake.port},
                "control": {"certificate": fake.certificate()}}}))
        assert r.status_code in (200, 201), r.text
        assert wait_for(lambda: "127.0.0.4" in {
            c["name"] for c in a.get(f"{STATUS}/").json()["children"]}, 10)
        r = requests.post(a.daemon.url + f"{STATUS}/127.0.0.4/x?y=1", data=b"hello",
                          auth=a.daemon.auth, timeout=30,
                          headers={"Content-Type": "text/plain", "X-Client": "1",
                                   "Accept-Encoding": "gzip", "TE": "trailers",
                                   "Connection": "keep-alive"})
        fake.close()
        head, body = fake.requests[0]
        lines = head.split("\r\n")
        assert lines[0] == "POST /api/tm/8.3/status/127.0.0.4/x?y=1 HTTP/1.1"
        fields = [l.split(": ", 1)[0].lower() for l in lines[1:]]
        assert "x-client" in fields and "authorization" in fields
        assert not {"accept-encoding", "te"} & set(fields)
        assert lines[-2:] == ["Content-Length: 5", "Connection: close"]
        assert body == b"hello"
        assert fake.server_names == ["control.cluster.invalid"]

        assert (r.status_code, r.reason, r.text) == (418, "I'm a teapot", "tea")
        assert r.headers["X-Member"] == "yes"
        assert r.headers["Content-Type"] == "text/plain"
        assert "Server" not in r.headers
        assert r.headers["Date"] != "Thu, 01 Jan 1970 00:00:00 GMT"
        assert r.headers["Content-Length"] == "3"
    finally:
        requests.delete(tm, auth=a.daemon.auth, timeout=30)
        fake.listener.close()
