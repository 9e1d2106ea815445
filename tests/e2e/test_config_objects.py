"""Configuration objects over REST: create, read, replace and delete; the
files on disk; reloads on SIGHUP; files written by other programs; a
daemon killed in the middle of writes."""
import json
import os
import random
import signal
import subprocess
import threading
import time

import pytest
import requests

from conftest import Daemon, wait_for

ACTIVE = "/api/tm/8.3/config/active"
JSON = {"Content-Type": "application/json"}


def put(daemon, path, doc, **kw):
    return requests.put(daemon.url + ACTIVE + path, data=json.dumps(doc), headers=JSON,
                        auth=daemon.auth, **kw)


def get(daemon, path):
    return requests.get(daemon.url + ACTIVE + path, auth=daemon.auth)


def basic(**props):
    return {"properties": {"basic": props}}


# (type, object, create document, file after create, change, file after change)
CRUD_CASES = [
    ("rate", "r1", basic(max_rate_per_second=5, note="hi there"),
     b"max_rate_per_second\t5\nnote\thi%20there\n",
     basic(max_rate_per_minute=7),
     b"max_rate_per_minute\t7\nmax_rate_per_second\t5\nnote\thi%20there\n"),
    ("bandwidth", "b1", basic(maximum=500, sharing="machine"),
     b"maximum\t500\nsharing\tmachine\n",
     basic(note="two\nlines & more"),
     b"maximum\t500\nnote\ttwo&lines%20%26%20more\nsharing\tmachine\n"),
    ("locations", "London", basic(id=4, latitude=51.5, longitude=-0.12),
     b"id\t4\nlatitude\t51.500000\nlongitude\t-0.120000\n",
     basic(type="glb"),
     b"id\t4\nlatitude\t51.500000\nlongitude\t-0.120000\ntype\tglb\n"),
]


@pytest.mark.parametrize("kind,name,create,created,change,changed", CRUD_CASES,
                         ids=[c[0] for c in CRUD_CASES])
def test_create_read_replace_delete(daemon, kind, name, create, created, change, changed):
    path = daemon.home.conf / kind / name
    r = put(daemon, f"/{kind}/{name}", create)
    assert r.status_code == 201, r.text
    assert r.headers["Location"] == f"{ACTIVE}/{kind}/{name}"
    assert path.read_bytes() == created
    document = r.json()
    assert get(daemon, f"/{kind}/{name}").json() == document
    listing = get(daemon, f"/{kind}/").json()
    assert listing == {"children": [{"name": name, "href": f"{ACTIVE}/{kind}/{name}"}]}

    # A replace changes only what it names; the file is rewritten whole.
    r = put(daemon, f"/{kind}/{name}", change)
    assert r.status_code == 200, r.text
    expected = document
    for key, value in change["properties"]["basic"].items():
        expected["properties"]["basic"][key] = value
    assert r.json() == expected
    assert path.read_bytes() == changed

    r = requests.delete(daemon.url + ACTIVE + f"/{kind}/{name}", auth=daemon.auth)
    assert r.status_code == 204 and r.content == b""
    assert not path.exists()
    assert get(daemon, f"/{kind}/{name}").status_code == 404
    # Deleting what is gone is a missing resource.
    r = requests.delete(daemon.url + ACTIVE + f"/{kind}/{name}", auth=daemon.auth)
    assert r.status_code == 404


def test_refused_document_changes_nothing(daemon):
    path = daemon.home.conf / "bandwidth/b1"
    assert put(daemon, "/bandwidth/b1", basic(maximum=500)).status_code == 201
    before = path.read_bytes()
    cases = [
        (basic(maximum=0), "resource.validation_error"),
        (basic(maximum="lots"), "resource.validation_error"),
        (basic(no_such_key=1), "resource.validation_error"),
        ({"properties": {"basic": {"maximum": 600}}, "x": 1}, None),
        (b'{"properties":', "json.parse_error"),
    ]
    for doc, error_id in cases:
        data = doc if isinstance(doc, bytes) else json.dumps(doc)
        r = requests.put(daemon.url + ACTIVE + "/bandwidth/b1", data=data, headers=JSON,
                         auth=daemon.auth)
        assert r.status_code == 400, (doc, r.text)
        if error_id:
            assert r.json()["error_id"] == error_id, r.text
        assert path.read_bytes() == before
        assert get(daemon, "/bandwidth/b1").json()["properties"]["basic"]["maximum"] == 500
    # A refused create leaves no object behind.
    r = put(daemon, "/bandwidth/b2", basic(maximum=0))
    assert r.status_code == 400
    assert get(daemon, "/bandwidth/b2").status_code == 404
    assert not (daemon.home.conf / "bandwidth/b2").exists()


@pytest.mark.parametrize("name,status", [("ok-name_1.x", 201), (".hidden", 400), ("a b", 201)])
def test_object_names(daemon, name, status):
    r = put(daemon, "/rate/" + requests.utils.quote(name), basic(note="n"))
    assert r.status_code == status, r.text


def test_failed_write_restores_memory(daemon):
    assert put(daemon, "/rate/r1", basic(max_rate_per_second=5)).status_code == 201
    conf = daemon.home.conf
    os.rename(conf / "rate", conf / "rate.moved")
    r = put(daemon, "/rate/r1", basic(max_rate_per_second=9))
    assert r.status_code == 400
    assert r.json()["error_id"] == "disk_io.write_error"
    assert r.json()["error_text"].startswith(
        "Failed to write configuration resource 'r1' todisk: ")
    assert get(daemon, "/rate/r1").json()["properties"]["basic"]["max_rate_per_second"] == 5
    # A create that cannot be written leaves nothing either.
    assert put(daemon, "/rate/r2", basic(note="x")).status_code == 400
    assert get(daemon, "/rate/r2").status_code == 404
    assert os.listdir(conf / ".internal-configd") == []


def test_sighup_reloads_files_changed_by_others(daemon):
    conf = daemon.home.conf
    (conf / "rate/ext").write_bytes(b"max_rate_per_minute\t60\n")
    (conf / "rate/.dot").write_bytes(b"max_rate_per_minute\t1\n")
    assert get(daemon, "/rate/ext").status_code == 404
    daemon.proc.send_signal(signal.SIGHUP)
    assert wait_for(lambda: get(daemon, "/rate/ext").status_code == 200)
    assert get(daemon, "/rate/ext").json()["properties"]["basic"]["max_rate_per_minute"] == 60
    assert get(daemon, "/rate/.dot").status_code == 400  # dot segments never resolve
    assert [c["name"] for c in get(daemon, "/rate/").json()["children"]] == ["ext"]

    (conf / "rate/ext").write_bytes(b"max_rate_per_minute\t61\n")
    daemon.proc.send_signal(signal.SIGHUP)
    assert wait_for(lambda: get(daemon, "/rate/ext").json()["properties"]["basic"]
                    ["max_rate_per_minute"] == 61)
    (conf / "rate/ext").unlink()
    daemon.proc.send_signal(signal.SIGHUP)
    assert wait_for(lambda: get(daemon, "/rate/ext").status_code == 404)


def test_files_from_other_programs_load_and_stay_untouched(home):
    bad = {
        "unknown": b"max_rate_per_minute\t5\nfrobnicate\tyes\n",
        "badvalue": b"max_rate_per_minute\tlots\nmax_rate_per_second\t3\n",
        "dupes": b"max_rate_per_minute\t1\nmax_rate_per_minute\t2\n",
        "binary": b"note\t\x00\xff\xfe\x01\nmax_rate_per_second\t4\n",
        "nonewline": b"max_rate_per_second\t8",
        "crlf": b"max_rate_per_second\t9\r\nnote\tx\r\n",
        "empty": b"",
    }
    for name, text in bad.items():
        (home.conf / "rate" / name).write_bytes(text)
    stamps = {n: os.stat(home.conf / "rate" / n).st_mtime_ns for n in bad}
    d = Daemon(home)
    try:
        names = [c["name"] for c in get(d, "/rate/").json()["children"]]
        assert names == sorted(bad)
        values = {n: get(d, "/rate/" + n).json()["properties"]["basic"] for n in bad}
        assert values["unknown"]["max_rate_per_minute"] == 5
        assert values["badvalue"]["max_rate_per_minute"] == 0
        assert values["badvalue"]["max_rate_per_second"] == 3
        assert values["dupes"]["max_rate_per_minute"] == 2
        assert values["binary"]["max_rate_per_second"] == 4
        assert values["nonewline"]["max_rate_per_second"] == 8
        assert values["crlf"]["max_rate_per_second"] == 9
        assert values["crlf"]["note"] == "x"
        for name, text in bad.items():
            assert (home.conf / "rate" / name).read_bytes() == text
            assert os.stat(home.conf / "rate" / name).st_mtime_ns == stamps[name]
    finally:
        d.stop()


def parses(text):
    """A file the writer could have produced: whole lines of key TAB value."""
    if not text.endswith(b"\n"):
        return False
    return all(b"\t" in line and line.split(b"\t")[0] for line in text[:-1].split(b"\n"))


def test_sigkill_during_writes_never_leaves_a_partial_file(home):
    rng = random.Random(7)
    for round_ in range(12):
        d = Daemon(home)
        stop = threading.Event()

        def writer():
            s = requests.Session()
            i = 0
            while not stop.is_set():
                i += 1
                try:
                    s.put(d.url + ACTIVE + f"/rate/k{i % 5}", auth=d.auth, headers=JSON,
                          data=json.dumps(basic(max_rate_per_second=i, note="x" * (i % 300))),
                          timeout=2)
                except requests.RequestException:
                    return

        t = threading.Thread(target=writer)
        t.start()
        time.sleep(0.05 + rng.random() * 0.3)
        d.proc.send_signal(signal.SIGKILL)
        d.proc.wait()
        stop.set()
        t.join()
        for f in (home.conf / "rate").iterdir():
            assert parses(f.read_bytes()), (round_, f.name, f.read_bytes())
        leftovers = os.listdir(home.conf / ".internal-configd")
        for name in leftovers:  # temporary files of killed writes are never objects
            os.unlink(home.conf / ".internal-configd" / name)
        (home.internal / "pid").unlink(missing_ok=True)
    assert len(list((home.conf / "rate").iterdir())) == 5


def test_single_file_types_have_no_name_level(daemon):
    r = get(daemon, "/global_settings")
    assert r.status_code == 200
    assert "children" not in r.json() and "basic" in r.json()["properties"]
    r = put(daemon, "/security", basic(access=["127.0.0.1", "10.0.0.0/8"]))
    assert r.status_code == 200, r.text
    assert r.json()["properties"]["basic"]["access"] == ["10.0.0.0/8", "127.0.0.1"]
    assert (daemon.home.conf / "security").read_bytes() == b"controlallow\t10.0.0.0/8 127.0.0.1\n"
    # Single objects cannot be deleted, and have nothing below them.
    r = requests.delete(daemon.url + ACTIVE + "/security", auth=daemon.auth)
    assert r.status_code == 403 and r.json()["error_id"] == "resource.invalid_operation"
    assert put(daemon, "/security/x", basic()).status_code == 403


def test_unicode_escapes_are_decoded(daemon):
    body = b'{"properties":{"basic":{"note":"caf\\u00e9 \\ud83d\\ude00"}}}'
    r = requests.put(daemon.url + ACTIVE + "/rate/u", data=body, headers=JSON, auth=daemon.auth)
    assert r.status_code == 201, r.text
    assert get(daemon, "/rate/u").json()["properties"]["basic"]["note"] == "caf\u00e9 \U0001F600"
    assert (daemon.home.conf / "rate/u").read_bytes() == b"note\tcaf%C3%A9%20%F0%9F%98%80\n"
    lone = b'{"properties":{"basic":{"note":"\\ud83d"}}}'
    r = requests.put(daemon.url + ACTIVE + "/rate/u", data=lone, headers=JSON, auth=daemon.auth)
    assert r.status_code == 400 and r.json()["error_id"] == "json.parse_error"


def test_large_listing_is_sent_whole(daemon):
    # Well beyond one write buffer (rest!http_max_write_buffer, 256 KiB).
    names = [f"object-with-a-long-name-{i:05d}" for i in range(5000)]
    for name in names:
        (daemon.home.conf / "rate" / name).write_bytes(b"note\tx\n")
    daemon.proc.send_signal(signal.SIGHUP)
    assert wait_for(lambda: get(daemon, "/rate/object-with-a-long-name-04999").status_code == 200)
    for headers in ({}, {"Accept-Encoding": "gzip"}):
        r = requests.get(daemon.url + ACTIVE + "/rate/", auth=daemon.auth, headers=headers,
                         timeout=10)
        assert r.status_code == 200
        assert [c["name"] for c in r.json()["children"]] == names
    assert len(r.content) > 256 * 1024


def test_passwords_are_shown_masked_and_kept_when_sent_back(daemon):
    path = daemon.home.conf / "cloudcredentials/c1"
    r = put(daemon, "/cloud_api_credentials/c1", basic(cred1="user", cred2="s3cret"))
    assert r.status_code == 201, r.text
    shown = r.json()
    assert shown["properties"]["basic"]["cred2"] == "********"
    assert shown["properties"]["basic"]["cred3"] == ""  # unset stays empty
    assert b"cred2\ts3cret\n" in path.read_bytes()  # the file format keeps it as it is
    assert b"s3cret" not in get(daemon, "/cloud_api_credentials/c1").content

    # A document sent back as it was read changes nothing.
    before = path.read_bytes()
    assert put(daemon, "/cloud_api_credentials/c1", shown).status_code == 200
    assert path.read_bytes() == before
    # A new value replaces the secret.
    assert put(daemon, "/cloud_api_credentials/c1", basic(cred2="other")).status_code == 200
    assert b"cred2\tother\n" in path.read_bytes()
