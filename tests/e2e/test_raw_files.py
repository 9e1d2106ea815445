"""Raw-file configuration objects: uploads stored byte for byte with their
type's mode, read back as they were stored, replaced, deleted; failed
uploads leave nothing behind; memory stays bounded for large files."""
import hashlib
import os
import socket
import stat
import threading

import pytest
import requests

from conftest import Daemon, basic, wait_for

ACTIVE = "/api/tm/8.3/config/active"
RAW = {"Content-Type": "application/octet-stream"}
IDENTITY = {"Accept-Encoding": "identity"}

# Every byte value, a NUL and a CR LF, so that nothing is treated as text.
PAYLOAD = bytes(range(256)) * 3 + b"\r\n\x00end"


def url(daemon, path):
    return daemon.url + ACTIVE + path


def scratch_files(home):
    """The uploads left in the scratch directory, once the daemon has
    finished with the request (it cleans up after sending the response)."""
    scratch = home.conf / ".internal-configd"

    def listing():
        return sorted(p.name for p in scratch.iterdir()) if scratch.exists() else []

    wait_for(lambda: not listing(), 5)
    return listing()


# (type directory on the URL, its directory on disk, the file mode)
MODE_CASES = [
    ("rules", "rules", 0o600),
    ("monitor_scripts", "scripts", 0o755),
    ("action_programs", "actionprogs", 0o755),
    ("extra_files", "extra", 0o600),
    ("ssl/cas", "ssl/cas", 0o644),
]


@pytest.mark.parametrize("kind,disk,mode", MODE_CASES, ids=[c[0] for c in MODE_CASES])
def test_upload_read_replace_delete(shared_daemon, kind, disk, mode):
    d = shared_daemon
    path = d.home.conf / disk / "obj1"
    r = requests.put(url(d, f"/{kind}/obj1"), data=PAYLOAD, headers=RAW, auth=d.auth)
    assert r.status_code == 201, r.text
    assert r.headers["Location"] == f"{ACTIVE}/{kind}/obj1"
    assert path.read_bytes() == PAYLOAD
    assert stat.S_IMODE(path.stat().st_mode) == mode

    r = requests.get(url(d, f"/{kind}/obj1"), auth=d.auth, headers=IDENTITY)
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "application/octet-stream"
    assert r.headers["Content-Length"] == str(len(PAYLOAD))
    assert r.content == PAYLOAD
    assert "Last-Modified" in r.headers

    listing = requests.get(url(d, f"/{kind}/"), auth=d.auth).json()
    assert {"name": "obj1", "href": f"{ACTIVE}/{kind}/obj1"} in listing["children"]

    # A replace answers 204 and changes the file in place of the old one.
    r = requests.put(url(d, f"/{kind}/obj1"), data=b"second", headers=RAW, auth=d.auth)
    assert r.status_code == 204, r.text
    assert path.read_bytes() == b"second"
    assert stat.S_IMODE(path.stat().st_mode) == mode

    r = requests.delete(url(d, f"/{kind}/obj1"), auth=d.auth)
    assert r.status_code == 204
    assert not path.exists()
    assert requests.get(url(d, f"/{kind}/obj1"), auth=d.auth).status_code == 404
    assert scratch_files(d.home) == []


def test_chunked_and_head_and_audit(shared_daemon):
    d = shared_daemon

    def chunks():
        yield PAYLOAD[:100]
        yield PAYLOAD[100:]

    r = requests.put(url(d, "/rules/chunked"), data=chunks(), headers=RAW, auth=d.auth)
    assert r.status_code == 201, r.text
    assert (d.home.conf / "rules/chunked").read_bytes() == PAYLOAD
    r = requests.head(url(d, "/rules/chunked"), auth=d.auth, headers=IDENTITY)
    assert r.status_code == 200 and r.headers["Content-Length"] == str(len(PAYLOAD))
    assert r.content == b""
    # gzip is applied to the response like to any other body.
    r = requests.get(url(d, "/rules/chunked"), auth=d.auth, headers={"Accept-Encoding": "gzip"})
    assert r.content == PAYLOAD
    audit = (d.home.root / "brix/log/audit").read_text()
    assert "rules > chunked" in audit


# (method, path, headers, body, status, error id)
REFUSED_CASES = [
    ("PUT", "/rules/r-json", {"Content-Type": "application/json"}, b"{}", 415,
     "http.content_type_unsupported"),
    ("GET", "/rules/existing", {"Accept": "application/json"}, None, 406, "http.invalid_accept"),
    ("PUT", "/rules/.hidden", RAW, b"x", 400, "http.invalid_path"),
    ("PUT", "/rules/bad~", RAW, b"x", 400, "resource.name_invalid"),
]


@pytest.mark.parametrize("method,path,headers,body,status,error", REFUSED_CASES)
def test_refused_requests_leave_nothing(shared_daemon, method, path, headers, body, status,
                                        error):
    d = shared_daemon
    (d.home.conf / "rules/existing").write_bytes(b"old")
    requests.put(url(d, "/rules/existing"), data=b"old", headers=RAW, auth=d.auth)
    before = sorted(os.listdir(d.home.conf / "rules"))
    r = requests.request(method, url(d, path), data=body, headers=headers, auth=d.auth)
    assert r.status_code == status, r.text
    assert r.json()["error_id"] == error
    assert sorted(os.listdir(d.home.conf / "rules")) == before
    assert scratch_files(d.home) == []


def test_failed_rename_removes_the_new_object(shared_daemon):
    d = shared_daemon
    # A non-empty directory where the file would go: it is not an object
    # (only regular files are), and nothing can be renamed onto it.
    blocker = d.home.conf / "rules/blocked"
    blocker.mkdir()
    (blocker / "x").write_text("x")
    r = requests.put(url(d, "/rules/blocked"), data=b"rule", headers=RAW, auth=d.auth)
    assert r.status_code == 400, r.text
    assert r.json()["error_id"] == "disk_io.move_error"
    assert r.json()["error_text"].startswith("The temporary could not be renamed: ")
    assert requests.get(url(d, "/rules/blocked"), auth=d.auth).status_code == 404
    names = [c["name"] for c in requests.get(url(d, "/rules/"), auth=d.auth).json()["children"]]
    assert "blocked" not in names
    assert scratch_files(d.home) == []


def raw_request(d, head, body):
    s = socket.create_connection(("127.0.0.1", d.home.port), timeout=10)
    s.sendall(head.encode() + body)
    return s


def test_cut_off_and_overlong_uploads(shared_daemon):
    d = shared_daemon
    auth = basic(*d.auth)
    # Cut off: the client closes after half of the declared body.
    s = raw_request(d, f"PUT {ACTIVE}/rules/cut HTTP/1.1\r\nHost: x\r\nAuthorization: {auth}\r\n"
                       "Content-Type: application/octet-stream\r\nContent-Length: 1000\r\n\r\n",
                    b"x" * 500)
    s.shutdown(socket.SHUT_WR)
    try:
        s.recv(100)
    except OSError:
        pass
    s.close()
    # A chunked body that says more than it brings is refused as a whole.
    s = raw_request(d, f"PUT {ACTIVE}/rules/bad HTTP/1.1\r\nHost: x\r\nAuthorization: {auth}\r\n"
                       "Content-Type: application/octet-stream\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n", b"5\r\nabcdefgh\r\n0\r\n\r\n")
    reply = s.recv(65536)
    s.close()
    assert reply.startswith(b"HTTP/1.1 400 "), reply
    assert b"http.invalid_encoding" in reply
    for name in ("cut", "bad"):
        assert requests.get(url(d, f"/rules/{name}"), auth=d.auth).status_code == 404
        assert not (d.home.conf / "rules" / name).exists()
    assert scratch_files(d.home) == []


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise AssertionError("no VmRSS")


def test_large_upload_and_download_keep_memory_bounded(tmp_path):
    from conftest import Home
    home = Home(tmp_path / "home")
    d = Daemon(home)
    try:
        size = 100 * 1024 * 1024
        source = tmp_path / "big"
        want = hashlib.sha256()
        with open(source, "wb") as f:
            for _ in range(size // (1 << 20)):
                block = os.urandom(1 << 20)
                want.update(block)
                f.write(block)

        # Warm up the paths once so that the figures compare like with like.
        requests.put(url(d, "/extra_files/warm"), data=b"w" * 65536, headers=RAW, auth=d.auth)
        requests.get(url(d, "/extra_files/warm"), auth=d.auth)
        pid = d.proc.pid
        before = rss_kib(pid)
        peak = [before]
        stop = threading.Event()

        def sample():
            while not stop.is_set():
                peak[0] = max(peak[0], rss_kib(pid))
                stop.wait(0.02)

        sampler = threading.Thread(target=sample)
        sampler.start()
        try:
            with open(source, "rb") as f:
                r = requests.put(url(d, "/extra_files/big"), data=f, headers=RAW, auth=d.auth)
            assert r.status_code == 201, r.text
            got = hashlib.sha256()
            with requests.get(url(d, "/extra_files/big"), auth=d.auth, stream=True) as r:
                assert r.status_code == 200
                for piece in r.iter_content(1 << 20):
                    got.update(piece)
            assert got.hexdigest() == want.hexdigest()
        finally:
            stop.set()
            sampler.join()
        assert (home.conf / "extra/big").stat().st_size == size
        # A few write buffers (100 KiB each by default) and the sanitizer's
        # bookkeeping; the body itself (100 MiB) must never be held.
        grown = peak[0] - before
        print(f"RSS before {before} KiB, peak {peak[0]} KiB, grown {grown} KiB")
        assert grown < 24 * 1024, f"resident memory grew by {grown} KiB"
    finally:
        d.stop()
        home.stop()
