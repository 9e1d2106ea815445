"""Three members on hosts of their own come up, answer on their own
addresses, and each knows every member of the cluster."""
from cluster import cluster  # noqa: F401 (pytest fixture)

TMS = "/api/tm/8.3/config/active/traffic_managers"


def test_every_member_answers_and_lists_the_three(cluster):
    names = sorted(m.name for m in cluster.members)
    assert len(set(m.address for m in cluster.members)) == 3
    for m in cluster.members:
        r = m.get(TMS)
        assert r.status_code == 200, (m, r.text)
        assert sorted(c["name"] for c in r.json()["children"]) == names, m


def test_members_reach_each_other_by_name(cluster):
    # Names resolve on every member's host, and each member's REST port is
    # reachable from the others (what replication and proxying rely on).
    a, b, c = cluster.members
    r = a.run(["python3", "-c",
               "import socket,sys; socket.create_connection((sys.argv[1], int(sys.argv[2])), 5)",
               b.name, b.rest_port])
    assert r.returncode == 0, r.stderr
    assert c.run(["getent", "hosts", a.name]).stdout.split()[0] == a.address
