"""HTTP/1.1 handling of the REST port: authentication errors, keep-alive,
pipelining, limits, bodies and compression, closing while the client still
sends, half-closed clients, and UTF-8 in names and bodies, against the real
daemon. The checks of each kind of malformed head are unit tests of request
admission; here a few show that the pieces are wired together."""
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
    ("Basic", "http.auth_invalid_header", "The basic authorization header is invalid"),
    ("Basic !!!notbase64", "http.auth_invalid_header", "The basic authorization header is invalid"),
    ("Basic " + "bm9jb2xvbg==", "http.auth_invalid_header", "The basic authorization header is invalid"),
    ("Digest username=x", "http.auth_unknown", "The authentication method used is not supported"),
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


def test_keep_alive_by_version(daemon):
    auth = basic(*daemon.auth)
    c = daemon.connect()
    c.send(f"GET /a HTTP/1.0\r\nConnection: keep-alive\r\nAuthorization: {auth}\r\n\r\n")
    r = c.read_response()
    assert r.status_line == "HTTP/1.0 404 Not Found"
    assert r.header("Connection") == "Keep-Alive"
    r = get(c, "/b", auth)  # still open
    assert r.header("Connection") is None

    c = daemon.connect()
    c.send(f"GET /a HTTP/1.0\r\nAuthorization: {auth}\r\n\r\n")
    assert c.read_response().header("Connection") == "close"
    assert c.closed_by_peer()


def test_header_block_of_exactly_the_limit_is_refused(home):
    home.set_key("settings.cfg", "rest!max_http_header_len", "512")
    d = Daemon(home)
    try:
        auth = basic(*d.auth)
        base = f"GET /x HTTP/1.1\r\nAuthorization: {auth}\r\nX-Pad: "
        for total, status in [(511, 404), (512, 400)]:
            c = d.connect()
            c.send(base + "a" * (total - len(base) - 4) + "\r\n\r\n")
            r = c.read_response()
            assert r.status == status, total
            if status == 400:
                assert json.loads(r.body)["error_id"] == "http.headers_too_long"
    finally:
        d.stop()


def test_body_on_get_is_refused_and_closes(daemon):
    c = daemon.connect()
    c.send(f"GET /x HTTP/1.1\r\nAuthorization: {basic(*daemon.auth)}\r\n"
           "Content-Length: 5\r\n\r\nhello")
    r = c.read_response()
    assert r.status == 400
    assert json.loads(r.body) == {"error_id": "http.unexpected_body",
                                  "error_text": "Unexpected request body in GET request"}
    assert r.header("Connection") == "close"
    assert c.closed_by_peer()


def test_chunked_body_with_extensions_and_trailers(daemon):
    c = daemon.connect()
    auth = basic(*daemon.auth)
    c.send(f"PUT /x HTTP/1.1\r\nAuthorization: {auth}\r\nContent-Type: application/json\r\n"
           "Transfer-Encoding: chunked\r\n\r\n"
           "3;name=value\r\n{\"a\r\n6\r\n\":1}  \r\n0\r\nX-Trailer: yes\r\n\r\n")
    r = c.read_response()
    assert r.status == 403  # the body was read whole; nothing can be created there
    assert get(c, "/next", auth).status == 404  # and the connection lives on


def test_one_byte_over_content_length_is_refused(daemon):
    c = daemon.connect()
    c.send(f"PUT /x HTTP/1.1\r\nAuthorization: {basic(*daemon.auth)}\r\n"
           "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}}")
    r = c.read_response()
    assert r.status == 400
    assert json.loads(r.body)["error_id"] == "http.content_too_long"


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


@pytest.mark.parametrize("request_text, status, error_id", [
    ("BREW /x HTTP/1.1\r\n", 501, "http.invalid_method"),
    ("PUT /x HTTP/1.1\r\nContent-Length: 1\r\n", 415, "http.content_type_missing"),
    ("GET /x HTTP/1.1\r\nBad Header\r\n", 400, "http.invalid_headers"),
])
def test_malformed_requests_get_their_error(daemon, request_text, status, error_id):
    c = daemon.connect()
    auth = f"Authorization: {basic(*daemon.auth)}\r\n"
    body = "x" if "Content-Length: 1\r" in request_text else ""
    c.send(request_text + auth + "\r\n" + body)
    r = c.read_response()
    assert r.status == status
    assert json.loads(r.body)["error_id"] == error_id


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
    home.set_key("settings.cfg", "rest!http_max_resource_body_length", "1000")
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
        # The daemon is still there for the next client.
        c = d.connect()
        assert get(c, "/x", auth).status == 404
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
