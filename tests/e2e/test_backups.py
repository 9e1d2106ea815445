"""Configuration backups: the collection under status/<member>/backups/full,
the scripts behind it, the full cycle and the refusals."""
import io
import json
import os
import shutil
import subprocess
import tarfile
import time

import pytest
import requests

from conftest import Daemon, Home, pid_alive, wait_for

ACTIVE = "/api/tm/8.3/config/active"
BACKUPS = "/api/tm/8.3/status/local_tm/backups/full"
JSON = {"Content-Type": "application/json"}
TAR = {"Content-Type": "application/x-tar"}


def backup_doc(description):
    return json.dumps({"properties": {"backup": {"description": description}}})


def archive(home):
    path = home.root / "brix/confarchive"
    return sorted(os.listdir(path)) if path.exists() else []


def snapshot(home):
    """Every file of the configuration and the archive, with its content."""
    found = {}
    for top in (home.conf, home.root / "brix/confarchive"):
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames[:] = [n for n in dirnames if n != ".internal-configd"]
            for name in filenames:
                path = os.path.join(dirpath, name)
                with open(path, "rb") as f:
                    found[path] = f.read()
    return found


@pytest.fixture
def d(tmp_path):
    home = Home(tmp_path / "home")
    daemon = Daemon(home)
    yield daemon
    daemon.stop()
    home.stop()


def test_full_cycle(d):
    url = d.url + BACKUPS
    rule = d.url + ACTIVE + "/rules/r1"
    rate = d.url + ACTIVE + "/rate/slow"
    assert requests.put(rule, data=b"one", auth=d.auth,
                        headers={"Content-Type": "application/octet-stream"}).status_code == 201
    assert requests.put(rate, data=json.dumps({"properties": {"basic": {"max_rate_per_second": 5}}}),
                        headers=JSON, auth=d.auth).status_code == 201

    r = requests.put(url + "/b1", data=backup_doc("before the change"), headers=JSON, auth=d.auth)
    assert r.status_code == 201, r.text
    doc = r.json()["properties"]["backup"]
    assert doc["description"] == "before the change"
    assert doc["version"] == "8.3" and doc["time_stamp"]
    listing = requests.get(url + "/", auth=d.auth).json()
    assert [c["name"] for c in listing["children"]] == ["b1"]
    assert requests.get(url + "/b1", auth=d.auth).json() == r.json()

    r = requests.get(url + "/b1", auth=d.auth, headers={"Accept": "application/x-tar"})
    assert r.status_code == 200, r.text
    assert r.headers["Content-Type"] == "application/x-tar"
    tar = r.content
    with tarfile.open(fileobj=io.BytesIO(tar)) as t:
        names = t.getnames()
    assert "b1/conf/rules/r1" in names and "b1/DESCRIPTION" in names
    # The archive made for the transfer is gone once it was sent.
    internal = d.home.root / "brix/internal-configd"
    assert wait_for(lambda: not list(internal.glob("backup-download.*")), 5)

    # Change the configuration, delete the backup, bring it back by upload.
    requests.put(rule, data=b"two", auth=d.auth, headers={"Content-Type": "application/octet-stream"})
    assert requests.delete(rate, auth=d.auth).status_code == 204
    assert requests.delete(url + "/b1", auth=d.auth).status_code == 204
    assert archive(d.home) == []
    assert requests.get(url + "/b1", auth=d.auth).status_code == 404

    r = requests.post(url + "/", data=tar, headers=TAR, auth=d.auth)
    assert r.status_code == 201, r.text
    assert r.json()["properties"]["backup"]["description"] == "before the change"
    assert r.headers["Location"] == BACKUPS + "/b1"
    assert archive(d.home) == ["b1"]

    r = requests.put(url + "/b1?restore", data='{"properties": {}}', headers=JSON,
                     auth=d.auth)
    assert r.status_code == 200, r.text
    assert wait_for(lambda: requests.get(rule, auth=d.auth).content == b"one", 10)
    assert wait_for(lambda: requests.get(rate, auth=d.auth).status_code == 200, 10)
    assert (d.home.conf / "rules/r1").read_bytes() == b"one"
    assert (d.home.conf / ".internal-configd").is_dir()

    audit = (d.home.root / "brix/log/audit").read_text()
    assert audit.count("OBJ=b1") >= 5, audit

    # Backups put into the archive directory by other means are listed, and
    # go again when removed there.
    shutil.copytree(d.home.root / "brix/confarchive/b1", d.home.root / "brix/confarchive/copied")
    names = [c["name"] for c in requests.get(url + "/", auth=d.auth).json()["children"]]
    assert names == ["b1", "copied"]
    shutil.rmtree(d.home.root / "brix/confarchive/copied")
    names = [c["name"] for c in requests.get(url + "/", auth=d.auth).json()["children"]]
    assert names == ["b1"]


def tar_bytes(members):
    """A tar made of (TarInfo, data) pairs."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w") as t:
        for info, data in members:
            info.size = len(data) if data is not None else 0
            t.addfile(info, io.BytesIO(data) if data is not None else None)
    return out.getvalue()


def entry(name, data=b"", kind=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644
    return info, (data if kind == tarfile.REGTYPE else None)


def good_members(top="up1"):
    return [entry(f"{top}/NAME", top.encode()), entry(f"{top}/VERSION_8.3", b"8.3"),
            entry(f"{top}/conf", kind=tarfile.DIRTYPE), entry(f"{top}/conf/rules/x", b"x")]


# (case, body, identifier, text)
UPLOAD_CASES = [
    ("not a tar", b"this is not an archive" * 100, "backup.upload",
     "Unable to un-tar the uploaded backup."),
    ("absolute path", tar_bytes(good_members() + [entry("/tmp/vorn-escape", b"x")]),
     "backup.upload", "The backup is invalid and cannot be uploaded."),
    ("dot-dot member", tar_bytes(good_members() + [entry("up1/../../escape", b"x")]),
     "backup.upload", "The backup is invalid and cannot be uploaded."),
    ("link outside", tar_bytes(good_members() + [entry("up1/conf/out", kind=tarfile.SYMTYPE,
                                                       link="../../../../etc")]),
     "backup.upload", "The backup is invalid and cannot be uploaded."),
    ("absolute link", tar_bytes(good_members() + [entry("up1/conf/out", kind=tarfile.SYMTYPE,
                                                        link="/etc")]),
     "backup.upload", "The backup is invalid and cannot be uploaded."),
    ("no version", tar_bytes([m for m in good_members() if "VERSION" not in m[0].name]),
     "backup.upload", "The backup does not contain a version identifier."),
    ("no conf", tar_bytes([m for m in good_members() if "conf" not in m[0].name]),
     "backup.upload", "The backup is invalid as it does not contain 'conf' folder."),
    ("no name", tar_bytes([m for m in good_members() if "NAME" not in m[0].name]),
     "backup.upload", "The backup does not contain a name identifier."),
]


def test_refusals_leave_everything_as_it_was(d):
    url = d.url + BACKUPS
    assert requests.put(url + "/keep", data=backup_doc("kept"), headers=JSON,
                        auth=d.auth).status_code == 201
    before = snapshot(d.home)

    cases = [(c[0], requests.post(url + "/", data=c[1], headers=TAR, auth=d.auth), c[2], c[3])
             for c in UPLOAD_CASES]
    cases += [
        ("Current", requests.put(url + "/Current", data=backup_doc(""), headers=JSON,
                                 auth=d.auth),
         "backup.current", "A backup cannot be called 'Current'."),
        ("edit", requests.put(url + "/keep", data=backup_doc("changed"), headers=JSON,
                              auth=d.auth),
         "backup.edit", "Backups cannot be edited after creation. To restore the backup, use "
                        "the URI 'restore' argument."),
        ("upload with PUT", requests.put(url + "/new", data=tar_bytes(good_members()),
                                         headers=TAR, auth=d.auth),
         "backup.upload.operation",
         "Uploading of backup TAR files must be performed using HTTP::POST"),
        ("bad name", requests.put(url + "/bad~", data=backup_doc(""), headers=JSON, auth=d.auth),
         "resource.name_invalid", None),
    ]
    for name, r, error_id, text in cases:
        assert r.status_code == 400, (name, r.text)
        assert r.json()["error_id"] == error_id, (name, r.text)
        if text:
            assert r.json()["error_text"] == text, name
    # An archive holding a name that exists already.
    r = requests.post(url + "/", data=tar_bytes(good_members("keep")), headers=TAR, auth=d.auth)
    assert r.json()["error_text"] == "A backup called 'keep' already exists.", r.text

    assert snapshot(d.home) == before
    assert archive(d.home) == ["keep"]
    assert not os.path.exists("/tmp/vorn-escape")
    assert not (d.home.root / "escape").exists() and not (d.home.root / "brix/escape").exists()


def test_names_are_data_never_commands(d):
    url = d.url + BACKUPS
    # Quotes, blanks, a command substitution and dots: one backup of that
    # name, and nothing run.
    name = 'we"ird $(touch PWNED) ..x ${HOME}'
    r = requests.put(url + "/" + requests.utils.quote(name, safe=""), data=backup_doc("a\tb\nc"),
                     headers=JSON, auth=d.auth)
    assert r.status_code == 201, r.text
    assert archive(d.home) == [name]
    assert (d.home.root / "brix/confarchive" / name / "DESCRIPTION").read_text() == "a\tb\nc"
    # Names the daemon itself would refuse, given to the script directly.
    script = d.home.root / "brix/bin/rest-api/create-backup"
    for bad in ['tab\there `touch PWNED2`', "../outside", "a/b"]:
        line = '"' + bad.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t") + '"\t""'
        subprocess.run([str(script)], input=line.encode(), env=d.home.env(),
                       cwd=str(d.home.root), capture_output=True, timeout=30)
    assert sorted(archive(d.home)) == sorted([name, 'tab\there `touch PWNED2`'])
    for place in (d.home.root, d.home.root / "brix", d.home.root / "brix/confarchive",
                  d.home.conf):
        assert not (place / "PWNED").exists() and not (place / "PWNED2").exists()
    assert not (d.home.root / "brix/outside").exists()


def test_hanging_script_times_out_and_its_group_goes(d):
    script = d.home.root / "brix/bin/rest-api/create-backup"
    marker = d.home.root / "hang-pids"
    script.write_text("#!/bin/sh\ntrap '' TERM\nsleep 600 &\n"
                      f"echo $$ $! > {marker}\nwhile :; do sleep 1; done\n")
    script.chmod(0o755)
    started = time.monotonic()
    r = requests.put(d.url + BACKUPS + "/slow", data=backup_doc(""), headers=JSON, auth=d.auth,
                     timeout=120)
    waited = time.monotonic() - started
    assert r.status_code == 400, r.text
    assert r.json()["error_id"] == "backup.timeout"
    assert r.json()["error_text"] == "The operation failed due to timing out"
    # The limit is thirty seconds: never earlier.
    assert waited >= 29, waited
    pids = [int(p) for p in marker.read_text().split()]
    assert wait_for(lambda: not any(pid_alive(p) for p in pids), 10), pids
    assert archive(d.home) == []


def test_exchange_dirs_swaps_whole_trees_or_leaves_both(tmp_path):
    """The restore puts the staged configuration in place in one step: the
    live path is never missing, and a failed exchange changes nothing."""
    prog = os.path.join(os.environ["VORN_BUILD_DIR"], "dist", "exchange-dirs")
    staged, live = tmp_path / "staged", tmp_path / "live"
    staged.mkdir()
    live.mkdir()
    (staged / "new").write_text("n")
    (live / "old").write_text("o")
    subprocess.run([prog, str(staged), str(live)], check=True)
    assert os.listdir(live) == ["new"] and os.listdir(staged) == ["old"]

    r = subprocess.run([prog, str(staged), str(tmp_path / "absent")],
                       capture_output=True, text=True)
    assert r.returncode == 1 and "cannot exchange" in r.stderr
    assert os.listdir(live) == ["new"] and os.listdir(staged) == ["old"]
