"""Users of permission groups and the audit trail: what a group's rows allow,
the refusals and their audit lines, and the audit file byte for byte."""
import json
import re
import subprocess

import pytest
import requests

from conftest import BUILD, SOURCE, Daemon, Home, wait_for

ACTIVE = "/api/tm/8.3/config/active"
JSON = {"Content-Type": "application/json"}
OLGA = ("olga", "olga pass")
DATE = re.compile(r"\[\d\d/[A-Z][a-z][a-z]/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\]")


def audit_lines(home):
    """The audit file's lines with their date checked and cut off."""
    path = home.root / "brix/log/audit"
    if not path.exists():
        return []
    text = path.read_text()
    assert text == "" or text.endswith("\n")
    lines = []
    for line in text.splitlines():
        m = DATE.match(line)
        assert m, line
        lines.append(line[m.end():])
    return lines


def settled_audit(home, want):
    """The audit lines once they equal want (the file is written a moment
    after the response), or as they stand after a few seconds."""
    wait_for(lambda: audit_lines(home) == want, 5)
    return audit_lines(home)


def identity(user, group, auth):
    return f"\tUSER={user}\tGROUP={group}\tAUTH={auth}\tIP=127.0.0.1\tOPERATION="


ADMIN = identity("admin", "admin", "local")
OLGA_ID = identity("olga", "pooladmins", "local_users")


@pytest.fixture
def users_home(tmp_path):
    """olga's group may read all configuration and change pools; the group is
    a file written before the daemon starts."""
    h = Home(tmp_path / "home")
    subprocess.run([str(SOURCE / "scripts/make-home"), str(h.root), "--build", str(BUILD),
                    "--add-user", "olga:olga pass:pooladmins:0"],
                   check=True, stdout=subprocess.DEVNULL)
    (h.conf / "groups/pooladmins").write_text(
        "permissions!config!active!access_level\tro\n"
        "permissions!config!active!pools!access_level\tfull\n")
    yield h
    h.stop()


def call(d, method, path, doc=None, auth=OLGA):
    data = json.dumps(doc) if doc is not None else None
    return requests.request(method, d.url + ACTIVE + path, data=data,
                            headers=JSON if doc is not None else {}, auth=auth)


def test_group_rows_by_part_of_the_tree(users_home):
    d = Daemon(users_home)
    try:
        pool = {"properties": {"basic": {"note": "first"}}}
        assert call(d, "PUT", "/pools/web", pool).status_code == 201
        pool["properties"]["basic"]["note"] = "second"
        assert call(d, "PUT", "/pools/web", pool).status_code == 200
        assert call(d, "GET", "/pools/web").json()["properties"]["basic"]["note"] == "second"
        assert call(d, "OPTIONS", "/pools/web").headers["Allow"] == "GET, HEAD, PUT, DELETE"

        # Other configuration: readable, never changed.
        assert call(d, "GET", "/rate/").status_code == 200
        assert call(d, "OPTIONS", "/rate/").headers["Allow"] == "GET, HEAD"
        r = call(d, "PUT", "/rate/r1", {"properties": {"basic": {"max_rate_per_second": 5}}})
        assert r.status_code == 403
        assert r.headers["Allow"] == "GET, HEAD"
        assert r.content == (b'{"error_id":"auth.access_denied","error_text":'
                             b'"Insufficient permissions to perform \'PUT\' on this resource"}')
        assert not (users_home.conf / "rate/r1").exists()
        assert call(d, "DELETE", "/pools/web").status_code == 204

        wait_for(lambda: any("nopostperm" in l for l in audit_lines(users_home)), 5)
        lines = audit_lines(users_home)
        assert lines.count(OLGA_ID + "restsessstart") == 1
        refused = [l for l in lines if l.startswith(OLGA_ID + "nopostperm\tFILE=")]
        assert refused == [OLGA_ID + "nopostperm\tFILE=rate > r1"], lines
        # OPTIONS and reads that are allowed leave no refusal behind.
        assert not [l for l in lines if "noperm" in l.split("OPERATION=")[1]]

        # A change of the group applies to the very next request.
        group = {"properties": {"basic": {"permissions": [
            {"name": "config!active", "access_level": "ro"},
            {"name": "Rate", "access_level": "full"}]}}}
        assert call(d, "PUT", "/user_groups/pooladmins", group, auth=d.auth).status_code == 200
        assert call(d, "PUT", "/rate/r1",
                    {"properties": {"basic": {"max_rate_per_second": 5}}}).status_code == 201
        assert call(d, "PUT", "/pools/web", pool).status_code == 403
    finally:
        d.stop()


def test_audit_file_byte_for_byte(users_home):
    (users_home.conf / "pools/web").write_text("note\tstale\n")
    (users_home.conf / "cloudcredentials/c1").write_text("cred2\tn0tShown1\n")
    d = Daemon(users_home)
    try:
        # Two requests, one session.
        assert call(d, "GET", "/", auth=d.auth).status_code == 200
        assert call(d, "GET", "/pools/", auth=d.auth).status_code == 200
        r = call(d, "GET", "/", auth=("", "x"))
        assert r.status_code == 401 and r.json()["error_id"] == "auth.invalid"
        assert call(d, "PUT", "/pools/web", {"properties": {"basic": {"note": "fresh"}}},
                    auth=d.auth).status_code == 200
        assert call(d, "DELETE", "/pools/web", auth=d.auth).status_code == 204
        assert call(d, "PUT", "/cloud_api_credentials/c1",
                    {"properties": {"basic": {"cred2": "n0tShown2"}}},
                    auth=d.auth).status_code == 200
        absent = "\tUSER=!!ABSENT!!\tGROUP=!!ABSENT!!\tAUTH=!!ABSENT!!\tIP=127.0.0.1"
        want = [
            ADMIN + "restsessstart",
            absent + "\tOPERATION=loginfail\tLOGINTYPE=REST",
            ADMIN + "addfile\tFILE=pools > web",
            ADMIN + "keymod\tKEY=note\tVALUE=fresh\tOLDVAL=stale\tFILE=pools > web",
            ADMIN + "delfile\tFILE=pools > web",
            ADMIN + "addfile\tFILE=cloud_api_credentials > c1",
            ADMIN + "keymod\tKEY=cred2\tVALUE=********\tOLDVAL=********"
                    "\tFILE=cloud_api_credentials > c1",
        ]
        assert settled_audit(users_home, want) == want
    finally:
        d.stop()
    # Shutting down ends the session; no secret ever reached the file.
    text = (users_home.root / "brix/log/audit").read_text()
    assert audit_lines(users_home)[-1] == ADMIN + "restsessend"
    assert "n0tShown" not in text


def test_removed_audit_file_is_created_again(users_home):
    d = Daemon(users_home)
    try:
        assert call(d, "GET", "/", auth=d.auth).status_code == 200
        path = users_home.root / "brix/log/audit"
        assert wait_for(path.exists, 5)
        path.unlink()
        assert call(d, "GET", "/", auth=("admin", "wrong")).status_code == 401
        want = ["\tUSER=admin\tGROUP=!!ABSENT!!\tAUTH=!!ABSENT!!\tIP=127.0.0.1"
                "\tOPERATION=loginfail\tLOGINTYPE=REST"]
        assert settled_audit(users_home, want) == want
    finally:
        d.stop()
