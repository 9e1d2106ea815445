"""The REST API runs with the settings that the global settings document
shows, defaults included: on a fresh installation whose settings file
leaves them out, after an administrator writes back the value shown (which
is not stored when it equals the default), and after a change."""
import gzip
import json
import time

import pytest
import requests

from conftest import Daemon, basic, free_port, wait_for
from test_tls import tls_conn

SETTINGS = "/api/tm/8.3/config/active/global_settings"
FILE_READ = "Configuration file modified"
NOT_FOUND = '{"error_id":"resource.not_found","error_text":"Resource \'%s\' does not exist"}'


def shown(d, section, key):
    r = requests.get(d.url + SETTINGS, auth=d.auth)
    assert r.status_code == 200, r.text
    return r.json()["properties"][section][key]


def put(d, section, key, value):
    """Sets one setting through the API, and waits for the daemon to read
    the settings file again when the request changed it."""
    path = d.home.conf / "settings.cfg"
    before, reads = path.read_text(), d.home.log_text().count(FILE_READ)
    r = requests.put(d.url + SETTINGS, json={"properties": {section: {key: value}}},
                     auth=d.auth)
    assert r.status_code == 200, r.text
    assert r.json()["properties"][section][key] == value
    if path.read_text() != before:
        assert wait_for(lambda: d.home.log_text().count(FILE_READ) > reads, 15), \
            d.home.log_text()


def get(conn, path, auth, extra=""):
    conn.send(f"GET {path} HTTP/1.1\r\nHost: x\r\nAuthorization: {auth}\r\n{extra}\r\n")
    return conn.read_response()


# Each check asserts that the daemon behaves as `value` of its setting says.

def header_limit_applies(d, limit):
    """A header block one byte under the limit is served; one of exactly the
    limit is refused."""
    auth = basic(*d.auth)
    base = f"GET /x HTTP/1.1\r\nAuthorization: {auth}\r\nX-Pad: "
    for total, status in [(limit - 1, 404), (limit, 400)]:
        c = d.connect()
        c.send(base + "a" * (total - len(base) - 4) + "\r\n\r\n")
        r = c.read_response()
        c.close()
        assert r.status == status, (limit, total)
        if status == 400:
            assert json.loads(r.body)["error_id"] == "http.headers_too_long"


def compress_min_applies(d, minimum):
    """A response of exactly the minimum goes out as it is, one byte longer
    compressed, to a client that accepts gzip."""
    auth = basic(*d.auth)
    c = d.connect()
    for length, compressed in [(minimum, False), (minimum + 1, True)]:
        path = "/" + "p" * (length - len(NOT_FOUND % "/"))
        r = get(c, path, auth, "Accept-Encoding: gzip\r\n")
        assert r.status == 404
        if compressed:
            assert r.header("Content-Encoding") == "gzip", (minimum, length)
            assert gzip.decompress(r.body).decode() == NOT_FOUND % path
        else:
            assert r.header("Content-Encoding") is None, (minimum, length)
            assert int(r.header("Content-Length")) == len(r.body) == length
    c.close()


def keep_alive_applies(d, seconds):
    """An idle kept-alive connection is still open a third of the time-out
    after its last response; a short time-out also closes it, well within
    a generous bound."""
    c = d.connect()
    assert get(c, "/x", basic(*d.auth)).status == 404
    time.sleep(seconds / 3)
    assert get(c, "/y", basic(*d.auth)).status == 404, "closed before its time-out"
    if seconds <= 10:
        assert c.closed_by_peer(timeout=seconds + 15)
    c.close()


def largest_tls_record(d):
    """The most plaintext one TLS record carried (one read of the socket
    takes one record), over a response several records long."""
    big = "/api/tm/8.3/config/active/rate/big"
    r = requests.put(d.url + big, json={"properties": {"basic": {"note": "n" * 60000}}},
                     auth=d.auth)
    assert r.status_code in (200, 201), r.text
    c = tls_conn(d.home.port, "127.0.0.2")
    c.send(f"GET {big} HTTP/1.1\r\nHost: x\r\nAuthorization: {basic(*d.auth)}\r\n\r\n")
    data, records = b"", []
    while True:
        record = c.sock.recv(1 << 20)
        assert record
        records.append(len(record))
        data += record
        head, end, body = data.partition(b"\r\n\r\n")
        if end and len(body) >= int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0]):
            break
    c.close()
    assert len(data) > 3 * 16384, "the response is too short to show the limit"
    return max(records)


def write_buffer_applies(d, size):
    """The output buffer bounds what one write hands to TLS: below the
    record size it bounds the records, above it they are full."""
    largest = largest_tls_record(d)
    if size < 16384:
        assert largest <= size, (size, largest)
    else:
        assert largest == 16384, (size, largest)


def tls_version_applies(d, tls1_3):
    c = tls_conn(d.home.port, "127.0.0.2")
    version = c.sock.version()
    c.close()
    assert version == ("TLSv1.3" if tls1_3 else "TLSv1.2")


CASES = [
    # section, key in the document, a changed value, the check
    ("rest_api", "http_max_header_length", 2048, header_limit_applies),
    ("rest_api", "http_compress_min", 200, compress_min_applies),
    ("rest_api", "http_keep_alive_timeout", 6, keep_alive_applies),
    ("rest_api", "http_max_write_buffer", 4096, write_buffer_applies),
    ("admin", "support_tls1_3", False, tls_version_applies),
]


@pytest.mark.parametrize("section, key, changed, applies", CASES,
                         ids=[c[1] for c in CASES])
def test_daemon_runs_with_the_values_shown(home, section, key, changed, applies):
    d = Daemon(home)
    try:
        # A fresh installation: the settings file does not hold the key.
        assert key not in (home.conf / "settings.cfg").read_text()
        default = shown(d, section, key)
        assert default != changed
        applies(d, default)

        # The administrator writes back what is shown.
        put(d, section, key, default)
        applies(d, default)

        put(d, section, key, changed)
        assert shown(d, section, key) == changed
        applies(d, changed)
    finally:
        d.stop()


def test_rest_port_change_moves_the_listener_at_once(home):
    d = Daemon(home, "-d", "configd:1")
    try:
        old, new = home.port, free_port()
        r = requests.put(f"{d.url}/api/tm/8.3/config/active/traffic_managers/{home.name}",
                         json={"properties": {"rest_api": {"port": new}}}, auth=d.auth)
        assert r.status_code == 200, r.text
        home.port = new
        assert wait_for(d._accepting, 30), home.log_text()
        # The watcher of the member's object asked for the settings before
        # the listener moved: no wait for the once-a-second scan.
        log = home.log_text()
        watched = log.find(f"Settings object /api/tm/8.3/config/active/traffic_managers/"
                           f"{home.name} changed")
        moved = log.find(f":{new}/", log.find("REST API restarted"))
        assert 0 <= watched < moved, log
        home.port = old
        assert not d._accepting()
        home.port = new
    finally:
        d.stop()
