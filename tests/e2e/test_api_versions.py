"""Older API versions beside the live one: the version listing, objects seen
and written through older versions under their older names, and errors
reported in an older version's terms."""
import json
import os
from pathlib import Path

import pytest
import requests

SOURCE = Path(os.environ.get("VORN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
VERSIONS = json.loads((SOURCE / "schema" / "versions.json").read_text())["versions"]
OLDER = VERSIONS[:-1]
JSON = {"Content-Type": "application/json"}


def url(daemon, version, path):
    return f"{daemon.url}/api/tm/{version}/config/active/{path}"


def get(daemon, version, path, **params):
    return requests.get(url(daemon, version, path), params=params, auth=daemon.auth)


def put(daemon, version, path, doc):
    return requests.put(url(daemon, version, path), data=json.dumps(doc), headers=JSON,
                        auth=daemon.auth)


def schema(name):
    return json.loads((SOURCE / "schema" / "config" / f"{name}.json").read_text())


def names_in(type_schema, version):
    """{"section/key" in `version`: "section/key" live} of the non-expert
    properties, by the schema's "since" and "renames"."""
    at = VERSIONS.index(version)
    type_since = VERSIONS.index(type_schema.get("since", VERSIONS[0]))
    names = {}
    for section in type_schema["sections"]:
        for prop in section["properties"]:
            since = VERSIONS.index(prop.get("since", VERSIONS[type_since]))
            if at < since or prop.get("expert"):
                continue
            live = f"{section['name']}/{prop['name']}"
            older = [v for v in prop.get("renames", {}) if VERSIONS.index(v) >= at]
            name = live
            if older:
                renamed = prop["renames"][min(older, key=VERSIONS.index)]
                name = renamed if "/" in renamed else f"{section['name']}/{renamed}"
            names[name] = live
    return names


def flat(document):
    return {f"{s}/{k}": v for s, keys in document["properties"].items() for k, v in keys.items()}


def pool(**sections):
    doc = {"basic": {"nodes_table": [{"node": "192.0.2.1:80"}]}}
    for name, keys in sections.items():
        doc.setdefault(name, {}).update(keys)
    return {"properties": doc}


def test_every_version_is_listed_and_no_other(shared_daemon):
    r = requests.get(shared_daemon.url + "/api/tm/", auth=shared_daemon.auth)
    assert r.status_code == 200
    assert [c["name"] for c in r.json()["children"]] == VERSIONS
    for version in ("5.0", "8.4", "9.0", "8"):
        r = requests.get(f"{shared_daemon.url}/api/tm/{version}/", auth=shared_daemon.auth)
        assert r.status_code == 404
        assert r.json()["error_id"] == "resource.not_found"


@pytest.mark.parametrize("version", VERSIONS)
def test_types_appear_from_their_first_version(shared_daemon, version):
    r = requests.get(url(shared_daemon, version, "ssl/"), auth=shared_daemon.auth)
    assert r.status_code == 200
    ssl = {c["name"] for c in r.json()["children"]}
    assert "server_keys" in ssl
    assert ("admin_cas" in ssl) == (VERSIONS.index(version) >= VERSIONS.index("8.0"))
    active = {c["name"] for c in get(shared_daemon, version, "").json()["children"]}
    assert {"pools", "global_settings", "virtual_servers", "ssl"} <= active


def test_an_object_appears_in_every_version_with_that_versions_names(daemon):
    r = put(daemon, "8.3", "pools/web", pool(
        basic={"max_idle_connections_per_node": 9, "node_drain_to_delete_timeout": 30},
        auto_scaling={"subnet_ids": ["s-1"]}))
    assert r.status_code == 201, r.text
    live = flat(get(daemon, "8.3", "pools/web").json())
    pools = schema("pools")
    for version in OLDER:
        r = get(daemon, version, "pools/web")
        assert r.status_code == 200, (version, r.text)
        seen = flat(r.json())
        expected = names_in(pools, version)
        assert set(seen) == set(expected), version
        assert seen == {name: live[expected[name]] for name in seen}, version
        listing = get(daemon, version, "pools/").json()["children"]
        assert listing == [{"name": "web",
                            "href": f"/api/tm/{version}/config/active/pools/web"}]
    assert flat(get(daemon, "6.0", "pools/web").json())["auto_scaling/subnetids"] == ["s-1"]
    assert flat(get(daemon, "7.0", "pools/web").json())[
        "basic/max_idle_connections_pernode"] == 9
    # Single-file types have their views too.
    settings = get(daemon, "6.0", "global_settings")
    assert settings.status_code == 200
    assert set(flat(settings.json())) == set(names_in(schema("global_settings"), "6.0"))
    assert "recent_connections/max_per_child" in flat(settings.json())


def test_writing_through_older_versions(daemon):
    conf = daemon.home.conf / "pools" / "app"
    r = put(daemon, "8.3", "pools/app", pool(
        basic={"node_drain_to_delete_timeout": 45, "note": "live"}))
    assert r.status_code == 201, r.text

    # A PUT through 6.0 leaves what 6.0 cannot see as it was.
    r = put(daemon, "6.0", "pools/app", {"properties": {"basic": {"note": "from 6.0"}}})
    assert r.status_code == 200, r.text
    assert flat(r.json())["basic/note"] == "from 6.0"
    assert "basic/node_drain_to_delete_timeout" not in flat(r.json())
    live = flat(get(daemon, "8.3", "pools/app").json())
    assert live["basic/note"] == "from 6.0"
    assert live["basic/node_drain_to_delete_timeout"] == 45

    # A renamed property written under its old name lands under its new one.
    r = put(daemon, "7.0", "pools/app",
            {"properties": {"basic": {"max_idle_connections_pernode": 12}}})
    assert r.status_code == 200, r.text
    assert flat(get(daemon, "8.3", "pools/app").json())[
        "basic/max_idle_connections_per_node"] == 12
    # The file keeps the key the live schema stores it under.
    key = next(p.get("storage_key", p["name"]) for sec in schema("pools")["sections"]
               for p in sec["properties"] if p["name"] == "max_idle_connections_per_node")
    assert f"{key}\t12\n".encode() in conf.read_bytes()

    # Creating through an old version makes the object everywhere.
    r = put(daemon, "6.1", "pools/made-old", pool(auto_scaling={"securitygroupids": ["g-1"]}))
    assert r.status_code == 201, r.text
    assert r.headers["Location"] == "/api/tm/6.1/config/active/pools/made-old"
    assert flat(r.json())["auto_scaling/securitygroupids"] == ["g-1"]
    assert flat(get(daemon, "8.3", "pools/made-old").json())[
        "auto_scaling/security_group_ids"] == ["g-1"]

    # A delete through 7.0 removes the object from every version and disk.
    r = requests.delete(url(daemon, "7.0", "pools/app"), auth=daemon.auth)
    assert r.status_code == 204, r.text
    assert not conf.exists()
    for version in VERSIONS:
        assert get(daemon, version, "pools/app").status_code == 404, version
        names = [c["name"] for c in get(daemon, version, "pools/").json()["children"]]
        assert names == ["made-old"], version


def test_files_through_older_versions(daemon):
    raw = {"Content-Type": "application/octet-stream"}
    body = b"rule text\r\n\x00 kept byte for byte"
    r = requests.put(url(daemon, "6.0", "rules/r1"), data=body, headers=raw, auth=daemon.auth)
    assert r.status_code == 201, r.text
    assert (daemon.home.conf / "rules" / "r1").read_bytes() == body
    for version in VERSIONS:
        r = get(daemon, version, "rules/r1")
        assert r.status_code == 200 and r.content == body, version
    r = requests.delete(url(daemon, "7.0", "rules/r1"), auth=daemon.auth)
    assert r.status_code == 204, r.text
    assert not (daemon.home.conf / "rules" / "r1").exists()
    assert get(daemon, "6.0", "rules/r1").status_code == 404


# (version, document, section, name in the error, error id)
BAD_DOCUMENTS = [
    # A property of a newer version is unknown to the older one.
    ("6.0", {"basic": {"node_drain_to_delete_timeout": 5}}, "basic",
     "node_drain_to_delete_timeout", "json.unknown_property"),
    ("6.2", {"basic": {"max_idle_connections_per_node": 5}}, "basic",
     "max_idle_connections_per_node", "json.unknown_property"),
    # Checks made by the live tree come back under the old names.
    ("7.0", {"basic": {"max_idle_connections_pernode": 200000}}, "basic",
     "max_idle_connections_pernode", None),
    ("7.1", {"ssl": {"ssl_ciphers": "NOT A CIPHER LIST"}}, "ssl", "ssl_ciphers", None),
]


@pytest.mark.parametrize("version,doc,section,name,error_id", BAD_DOCUMENTS,
                         ids=[f"{c[0]}-{c[3]}" for c in BAD_DOCUMENTS])
def test_bad_documents_are_refused_in_the_old_versions_terms(daemon, version, doc, section,
                                                              name, error_id):
    r = put(daemon, "8.3", "pools/p", pool(basic={"note": "before"}))
    assert r.status_code == 201, r.text
    path = daemon.home.conf / "pools" / "p"
    before = path.read_bytes()
    doc["basic"] = dict(doc.get("basic", {}), note="after")
    r = put(daemon, version, "pools/p", {"properties": doc})
    assert r.status_code == 400, r.text
    error = r.json()
    assert list(error["error_info"]) == [section], error
    assert list(error["error_info"][section]) == [name], error
    if error_id:
        assert error["error_info"][section][name]["error_id"] == error_id
    assert path.read_bytes() == before
    assert flat(get(daemon, "8.3", "pools/p").json())["basic/note"] == "before"


@pytest.mark.parametrize("version", OLDER)
def test_status_is_reached_through_older_versions(shared_daemon, version):
    def listing(v, path):
        r = requests.get(f"{shared_daemon.url}/api/tm/{v}/status/{path}", auth=shared_daemon.auth)
        assert r.status_code == 200, (v, path, r.text)
        return [c["name"] for c in r.json()["children"]]

    assert listing(version, "") == listing("8.3", "")
    for path in ("local_tm/", f"{shared_daemon.home.name}/", "local_tm/backups/full/",
                 "local_tm/statistics/", "local_tm/statistics/nodes/",
                 f"{shared_daemon.home.name}/statistics/"):
        assert listing(version, path) == listing("8.3", path)


def test_views_do_not_serve_their_schema(shared_daemon):
    r = get(shared_daemon, "6.0", "global_settings", metadata="")
    assert r.status_code == 200
    assert "metadata" not in r.json() and "properties" in r.json()
    r = get(shared_daemon, "6.0", "pools/", metadata="")
    assert r.status_code == 200
    assert list(r.json()) == ["children"]


def test_counters_are_read_through_every_version(tmp_path):
    from test_status import Installation
    inst = Installation(tmp_path / "home")
    try:
        inst.put("/api/tm/8.3/config/active/pools/web",
                 {"properties": {"basic": {"nodes_table": [{"node": "127.0.0.1:80"}]}}})
        live = inst.get("/api/tm/8.3/status/local_tm/statistics/pools/web")
        assert live.status_code == 200, live.text
        for version in OLDER:
            for member in ("local_tm", inst.home.name):
                r = inst.get(f"/api/tm/{version}/status/{member}/statistics/pools/web")
                assert r.status_code == 200, (version, member, r.text)
                assert r.json() == live.json(), (version, member)
    finally:
        inst.stop()
