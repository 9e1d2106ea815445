"""The status of every member through any member, across hosts of their own:
members are named by host name, looked up through each daemon's resolver,
and reached over TLS pinned to their control certificates."""
from cluster import cluster  # noqa: F401 (pytest fixture)
from conftest import wait_for

STATUS = "/api/tm/8.3/status"


def status_names(member):
    r = member.get(f"{STATUS}/")
    return {c["name"] for c in r.json()["children"]} if r.status_code == 200 else set()


def test_member_status_through_every_other_member(cluster):
    a, b, c = cluster.members
    r = b.put("/api/tm/8.3/config/active/pools/proxied",
              {"properties": {"basic": {"nodes_table": [{"node": "10.0.0.2:80"}]}}})
    assert r.status_code in (200, 201), r.text
    everyone = {"local_tm"} | {m.name for m in cluster.members}
    for via in (a, c):
        assert wait_for(lambda: status_names(via) == everyone, 30), status_names(via)
    for path in (f"{STATUS}/{b.name}/", f"{STATUS}/{b.name}/statistics/pools/proxied"):
        direct = b.get(path)
        for via in (a, c):
            r = via.get(path)
            assert (r.status_code, r.content) == (direct.status_code, direct.content), (via, path)


def test_member_that_is_down_cannot_be_reached(cluster):
    a, b, _ = cluster.members
    b.stop_daemon()
    try:
        r = a.get(f"{STATUS}/{b.name}/")
        assert r.status_code == 502
        assert r.json()["error_id"] == "proxy.connect_failed"
        assert b.address in r.json()["error_text"]
    finally:
        b.start_daemon()
    assert wait_for(lambda: a.get(f"{STATUS}/{b.name}/").status_code == 200, 30)
