"""SSL key pairs: the settings file with the certificate, private key and
signing request in files beside it; the private key never shown."""
import json
import shutil
import stat
import subprocess

import pytest
import requests

ACTIVE = "/api/tm/8.3/config/active"
JSON = {"Content-Type": "application/json"}
MASK = "********"


def make_pair(tmp_path, cn):
    key, cert = tmp_path / f"{cn}.key", tmp_path / f"{cn}.crt"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", f"/CN={cn}", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    return cert.read_text(), key.read_text()


@pytest.fixture(scope="module")
def pairs(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("pairs")
    return [make_pair(tmp, "one.test"), make_pair(tmp, "two.test")]


def put(d, path, props):
    return requests.put(d.url + ACTIVE + path, auth=d.auth, headers=JSON,
                        data=json.dumps({"properties": {"basic": props}}))


def get(d, path):
    return requests.get(d.url + ACTIVE + path, auth=d.auth)


@pytest.mark.parametrize("kind", ["ssl/server_keys", "ssl/client_keys"])
def test_write_read_mask_and_delete(shared_daemon, pairs, kind):
    d = shared_daemon
    cert, key = pairs[0]
    base = d.home.conf / kind / "kp1"
    r = put(d, f"/{kind}/kp1", {"public": cert, "private": key, "note": "first"})
    assert r.status_code == 201, r.text
    # The response comes after all three files are written, and shows what
    # was stored: the certificate as sent, the key masked, the values the
    # writes recorded.
    doc = r.json()["properties"]["basic"]
    assert doc["public"] == cert
    assert doc["private"] == MASK
    assert doc["note"] == "first"
    assert doc["createdvia"] == "REST API" and doc["protection"] == "file"
    assert doc["managed"] is False
    assert (base.parent / "kp1.public").read_text() == cert
    assert (base.parent / "kp1.private").read_text() == key
    assert stat.S_IMODE((base.parent / "kp1.private").stat().st_mode) == 0o600
    assert stat.S_IMODE((base.parent / "kp1.public").stat().st_mode) == 0o644
    stored = base.read_text()
    assert "note\tfirst" in stored and "createdvia" in stored
    assert key.split("\n")[1] not in stored and "BEGIN" not in stored

    assert get(d, f"/{kind}/kp1").json() == r.json()
    names = [c["name"] for c in get(d, f"/{kind}/").json()["children"]]
    assert names.count("kp1") == 1 and not [n for n in names if n.startswith("kp1.")]

    # Sending the mask back keeps the stored key; other changes apply.
    r = put(d, f"/{kind}/kp1", {"private": MASK, "note": "second"})
    assert r.status_code == 200, r.text
    assert (base.parent / "kp1.private").read_text() == key
    assert r.json()["properties"]["basic"]["note"] == "second"

    r = requests.delete(d.url + ACTIVE + f"/{kind}/kp1", auth=d.auth)
    assert r.status_code == 204, r.text
    assert not list(base.parent.glob("kp1*"))
    assert get(d, f"/{kind}/kp1").status_code == 404
    audit = (d.home.root / "brix/log/audit").read_text()
    assert audit.count("FILE=SSL Certificate > kp1") >= 2, audit


def test_missing_private_key_fails_the_read(shared_daemon, pairs):
    d = shared_daemon
    cert, key = pairs[0]
    assert put(d, "/ssl/server_keys/kp2", {"public": cert, "private": key}).status_code == 201
    (d.home.conf / "ssl/server_keys/kp2.private").unlink()
    r = get(d, "/ssl/server_keys/kp2")
    assert r.status_code == 400, r.text
    error = r.json()["error_info"]["basic"]["private"]
    assert error["error_text"] == "Failed to read certificate"
    assert "public" not in r.json()["error_info"]["basic"]


def test_failed_certificate_write_lets_the_key_write_finish(shared_daemon, pairs):
    d = shared_daemon
    (cert1, key1), (cert2, key2) = pairs
    directory = d.home.conf / "ssl/server_keys"
    assert put(d, "/ssl/server_keys/kp3", {"public": cert1, "private": key1}).status_code == 201
    before = (directory / "kp3").read_text()
    # Nothing can be renamed onto a directory that holds something.
    (directory / "kp3.public").unlink()
    (directory / "kp3.public").mkdir()
    (directory / "kp3.public/x").write_text("x")
    r = put(d, "/ssl/server_keys/kp3", {"public": cert2, "private": key2, "note": "new"})
    assert r.status_code == 400, r.text
    info = r.json()["error_info"]["basic"]
    assert info["public"]["error_text"].startswith("Failed to write certificate")
    assert "private" not in info
    assert (directory / "kp3.private").read_text() == key2
    # The settings were not changed by a write that failed.
    assert (directory / "kp3").read_text() == before
    shutil.rmtree(directory / "kp3.public")


def test_failed_create_leaves_nothing(shared_daemon, pairs):
    d = shared_daemon
    cert, key = pairs[0]
    directory = d.home.conf / "ssl/server_keys"
    (directory / "kp4.public").mkdir()
    (directory / "kp4.public/x").write_text("x")
    r = put(d, "/ssl/server_keys/kp4", {"public": cert, "private": key})
    assert r.status_code == 400, r.text
    assert get(d, "/ssl/server_keys/kp4").status_code == 404
    assert not (directory / "kp4").exists() and not (directory / "kp4.private").exists()
    shutil.rmtree(directory / "kp4.public")


def test_missing_storage_directory(daemon, pairs):
    cert, key = pairs[0]
    assert put(daemon, "/ssl/client_keys/kp5", {"public": cert, "private": key}).status_code == 201
    shutil.rmtree(daemon.home.conf / "ssl/client_keys")
    r = get(daemon, "/ssl/client_keys/kp5")
    assert r.status_code == 400
    assert r.json()["error_id"] == "SSL.internal"
    assert r.json()["error_text"] == "Internal SSL configuration directory or file missing"


def test_invalid_contents_are_refused_before_any_write(shared_daemon, pairs):
    d = shared_daemon
    cert, key = pairs[0]
    directory = d.home.conf / "ssl/server_keys"
    for name, props, bad in [
        ("kp6", {"public": "not a certificate", "private": key}, "public"),
        ("kp6", {"public": cert, "private": "not a key"}, "private"),
    ]:
        r = put(d, f"/ssl/server_keys/{name}", props)
        assert r.status_code == 400, r.text
        assert r.json()["error_id"] == "resource.validation_error"
        assert bad in r.json()["error_info"]["basic"], r.text
        assert not list(directory.glob(f"{name}*"))
        assert get(d, f"/ssl/server_keys/{name}").status_code == 404
