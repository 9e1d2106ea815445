"""HTTP/1.1 handling of the REST port against the real daemon: a few checks
that the pieces are wired together (authentication, pipelining, settings
that reach the connection, compression), and what only real sockets show:
closing while the client still sends, half-closed clients, idle time-outs,
and UTF-8 in names and bodies. Malformed heads and bodies, keep-alive and
the header limit are unit tests that drive the connection in memory."""
import gzip
import json
import socket
import threading

import pytest
import requests

from conftest import Daemon, basic


@pytest.fixture(scope="module")
def daemon(shared_daemon):
    """The tests of this module that take `daemon` share one: none of them
    changes what another reads."""
    return shared_daemon


NOT_FOUND = '{"error_id":"resource.not_found","error_text":"Resource \'%s\' does not exist"}'


def get(conn, path, auth, extra=""):
    conn.send(f"GET {path} HTTP/1.1\r\nHost: x\r\nAuthorization: {auth}\r\n{extra}\r\n")
    return conn.read_response()


@pytest.mark.parametrize("authorization, error_id, text", [
    (None, "http.auth_required",
     "No authentication details provided, Authorization header was missing"),
    (basic("admin", "wrong"), "auth.invalid", "User name or password was invalid"),
])
def test_authentication_errors(daemon, authorization, error_id, text):
    headers = {"Authorization": authorization} if authorization else {}
    r = requests.get(daemon.url + "/api/tm/", headers=headers)
    assert r.status_code == 401
    assert r.headers["WWW-Authenticate"] == 'Basic realm="Pelorin Flowgate REST API"'
    assert r.content == json.dumps({"error_id": error_id, "error_text": text},
                                   separators=(",", ":")).encode()


def test_authenticated_paths_answer_not_found(daemon):
    r = requests.get(daemon.url + "/api/tm/8.3/config/active/pools/web", auth=daemon.auth)
    assert r.status_code == 404
    assert r.text == NOT_FOUND % "/api/tm/8.3/config/active/pools/web"
    assert r.headers["Content-Type"] == "application/json"
    assert r.headers["Date"].endswith(" GMT")


def test_pipelined_requests_are_answered_in_order(daemon):
    c = daemon.connect()
    auth = basic(*daemon.auth)
    c.send("".join(f"GET /p{i} HTTP/1.1\r\nAuthorization: {auth}\r\n\r\n" for i in range(3)))
    for i in range(3):
        r = c.read_response()
        assert r.status == 404
        assert r.body.decode() == NOT_FOUND % f"/p{i}"


def test_compression_threshold(home):
    home.set_key("settings.cfg", "rest!http_compress_min", "90")
    d = Daemon(home)
    try:
        auth = basic(*d.auth)
        c = d.connect()
        short, long = "/s", "/" + "l" * 40
        r = get(c, short, auth, "Accept-Encoding: gzip\r\n")
        assert r.header("Content-Encoding") is None
        assert int(r.header("Content-Length")) == len(NOT_FOUND % short) <= 90
        r = get(c, long, auth, "Accept-Encoding: gzip\r\n")
        assert r.header("Content-Encoding") == "gzip"
        assert r.header("Transfer-Encoding") == "chunked"
        assert r.body[:4] == b"\x1f\x8b\x08\x00" and r.body[8:10] == b"\x00\x03"
        assert gzip.decompress(r.body).decode() == NOT_FOUND % long

        # HTTP/1.0 cannot chunk: the body ends with the connection.
        c = d.connect()
        c.send(f"GET {long} HTTP/1.0\r\nConnection: keep-alive\r\nAuthorization: {auth}\r\n"
               "Accept-Encoding: gzip\r\n\r\n")
        r = c.read_response()
        assert r.header("Content-Length") is None and r.header("Connection") == "close"
        assert gzip.decompress(r.body).decode() == NOT_FOUND % long
    finally:
        d.stop()


def test_idle_clients_are_closed(home):
    home.set_key("settings.cfg", "rest!http_keep_alive_timeout", "1")
    d = Daemon(home)
    try:
        c = d.connect()
        r = get(c, "/x", basic(*d.auth))
        assert r.status == 404
        assert c.closed_by_peer(timeout=15)
        # A client that sends half a head and stops is closed too.
        c = d.connect()
        c.send("GET /x HTTP/1.1\r\n")
        assert c.closed_by_peer(timeout=15)
    finally:
        d.stop()


def send_all_then_read(d, data, in_thread):
    """Sends `data` in one write and only then reads one response. With
    `in_thread` the write runs in a thread (it may never finish: the daemon
    does not read a refused body whole) and the response is read while it
    runs; the thread's error, if any, is ignored."""
    c = d.connect()
    c.sock.settimeout(30)
    if in_thread:
        def send():
            try:
                c.sock.sendall(data)
            except OSError:
                pass
        t = threading.Thread(target=send, daemon=True)
        t.start()
    else:
        c.sock.sendall(data)
    try:
        return c.read_response()
    finally:
        c.close()


def test_refused_while_the_client_still_sends_gets_the_error_document(home):
    # The daemon answers before it has read what the client sends: a head
    # far over the limit, a body declared larger than a JSON body may be.
    # Both limits come from the settings file.
    home.set_key("settings.cfg", "rest!http_max_resource_body_length", "1000")
    home.set_key("settings.cfg", "rest!max_http_header_len", "512")
    d = Daemon(home)
    try:
        auth = basic(*d.auth)
        long_head = (f"GET /x HTTP/1.1\r\nAuthorization: {auth}\r\n"
                     + "".join(f"X-Pad-{i}: {'a' * 1000}\r\n" for i in range(200)) + "\r\n")
        body = 64 * 1024 * 1024
        big_body = (f"PUT /api/tm/8.3/config/active/rate/r HTTP/1.1\r\nAuthorization: {auth}\r\n"
                    f"Content-Type: application/json\r\nContent-Length: {body}\r\n\r\n"
                    ).encode() + b" " * body
        for data, in_thread, error_id in [(long_head.encode(), False, "http.headers_too_long"),
                                          (big_body, True, "http.body_max_size")]:
            for attempt in range(20):
                r = send_all_then_read(d, data, in_thread)
                assert r.status == 400, (error_id, attempt)
                assert r.header("Connection") == "close"
                assert json.loads(r.body)["error_id"] == error_id, attempt
        # The daemon is still there for the next client, and refuses a head
        # that only the configured limit makes too long.
        c = d.connect()
        assert get(c, "/x", auth).status == 404
        r = get(d.connect(), "/x", auth, f"X-Pad: {'a' * 600}\r\n")
        assert (r.status, json.loads(r.body)["error_id"]) == (400, "http.headers_too_long")
    finally:
        d.stop()


def test_requests_sent_before_a_half_close_are_answered(daemon):
    # As `printf 'GET ...' | nc -N` does: the requests, then the end of the
    # client's sending side.
    c = daemon.connect()
    auth = basic(*daemon.auth)
    c.send("".join(f"GET /h{i} HTTP/1.1\r\nAuthorization: {auth}\r\n\r\n" for i in range(2)))
    c.sock.shutdown(socket.SHUT_WR)
    for i in range(2):
        r = c.read_response()
        assert r.status == 404
        assert r.body.decode() == NOT_FOUND % f"/h{i}"
    assert c.closed_by_peer()


RATE = "/api/tm/8.3/config/active/rate/"


def test_names_and_bodies_that_are_not_utf8_are_refused(daemon):
    auth = daemon.auth
    url = daemon.url + RATE
    r = requests.put(url + "bad%94name", data=b'{"properties":{}}', auth=auth,
                     headers={"Content-Type": "application/json"})
    assert r.status_code == 400
    assert r.json() == {"error_id": "resource.name_invalid",
                        "error_text": "Resource name is invalid: Must be valid UTF-8"}
    r = requests.put(url + "good", data=b'{"properties":{"basic":{"note":"\x94\xff"}}}',
                     auth=auth, headers={"Content-Type": "application/json"})
    assert r.status_code == 400
    assert r.json()["error_id"] == "json.parse_error"
    # Neither left anything behind; UTF-8 names are welcome.
    r = requests.put(url + "caf%C3%A9", data=b'{"properties":{"basic":{"note":"\xe2\x82\xac"}}}',
                     auth=auth, headers={"Content-Type": "application/json"})
    assert r.status_code == 201, r.text
    names = [c["name"] for c in requests.get(url, auth=auth).json()["children"]]
    assert names == ["caf\u00e9"]
    doc = requests.get(url + "caf%C3%A9", auth=auth).json()
    assert doc["properties"]["basic"]["note"] == "\u20ac"


def test_foreign_names_that_are_not_utf8_are_listed_as_json(home):
    # A file another program put in the configuration, its name in another
    # encoding (0x94 is a quotation mark in Windows-1252).
    rate = home.conf / "rate"
    rate.mkdir(exist_ok=True)
    (rate / b"bad\x94name".decode("utf-8", "surrogateescape")).write_bytes(b"note\tn\n")
    d = Daemon(home)
    try:
        r = requests.get(d.url + RATE, auth=d.auth)
        assert r.status_code == 200
        listing = json.loads(r.content.decode("utf-8"))  # strict: fails on a stray byte
        assert [c["name"] for c in listing["children"]] == ["bad\ufffdname"]
    finally:
        d.stop()
