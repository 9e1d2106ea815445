"""Types whose files keep a layout of their own (pools, virtual servers,
monitors): the REST document, the file on disk byte for byte, and the same
document after a restart that reads the file back."""
import json

import requests

from conftest import Daemon

ACTIVE = "/api/tm/8.3/config/active"
JSON = {"Content-Type": "application/json"}


def put(daemon, path, doc):
    return requests.put(daemon.url + ACTIVE + path, data=json.dumps(doc), headers=JSON,
                        auth=daemon.auth)


def get(daemon, path):
    r = requests.get(daemon.url + ACTIVE + path, auth=daemon.auth)
    assert r.status_code == 200, r.text
    return r.json()


def node_rows(doc):
    """Rows of a pool's node table without the source address, which is
    worked out on every read."""
    return [{k: v for k, v in row.items() if k != "source_ip"}
            for row in doc["properties"]["basic"]["nodes_table"]]


POOL = {"properties": {"basic": {"note": "front end", "nodes_table": [
    {"node": "10.0.0.1:80", "state": "active", "weight": 5, "priority": 2},
    {"node": "10.0.0.2:80", "state": "disabled"},
    {"node": "web.example.com:8080", "state": "draining", "weight": 3},
]}}}

# (path, document, file)
CASES = [
    ("pools/web", POOL,
     b"disabled\t10.0.0.2:80\n"
     b"draining\tweb.example.com:8080\n"
     b"load_balancing!weighting!10.0.0.1:80\t5\n"
     b"load_balancing!weighting!10.0.0.2:80\t1\n"
     b"load_balancing!weighting!web.example.com:8080\t3\n"
     b"nodes\t10.0.0.1:80\n"
     b"note\tfront%20end\n"
     b"priority!values\t10.0.0.1:80:2 10.0.0.2:80:1 web.example.com:8080:1\n"),
    ("vservers/vs1", {"properties": {
        "basic": {"port": 443, "pool": "web", "listen_on_any": True,
                  "listen_on_traffic_ips": ["tip1"], "listen_on_hosts": ["www.example.com"]},
        "ssl": {"server_cert_default": "main", "server_cert_alt_certificates": ["ec"],
                "server_cert_host_mapping": [
                    {"host": "*.example.org", "certificate": "org",
                     "alt_certificates": ["org-ec"]}]}}},
     b"address\t* !tip1 www.example.com\n"
     b"alt_certificates\tec\n"
     b"pool\tweb\n"
     b"port\t443\n"
     b"private_key\tmain.private\n"
     b"public_cert\tmain.public\n"
     b"ssl_sites\t*.example.org\n"
     b"ssl_sites!*.example.org!alt_certificates\torg-ec\n"
     b"ssl_sites!*.example.org!private_key\torg.private\n"
     b"ssl_sites!*.example.org!public_cert\torg.public\n"),
    ("monitors/m1", {"properties": {"basic": {"type": "http"}, "http": {"path": "/health"}}},
     b"can_use_ssl\tyes\n"
     b"editable_keys\thost_header path authentication status_regex body_regex\n"
     b"path\t/health\n"
     b"type\thttp\n"),
]

URL = {"pools": "pools", "vservers": "virtual_servers", "monitors": "monitors"}


def url_of(path):
    kind, name = path.split("/")
    return f"/{URL[kind]}/{name}"


def test_documents_survive_the_file_layout_and_a_restart(home):
    d = Daemon(home)
    try:
        documents = {}
        for path, doc, file in CASES:
            r = put(d, url_of(path), doc)
            assert r.status_code == 201, r.text
            assert (home.conf / path).read_bytes() == file, path
            documents[path] = get(d, url_of(path))
        pool = documents["pools/web"]
        assert node_rows(pool) == [
            {"node": "10.0.0.1:80", "state": "active", "weight": 5, "priority": 2},
            {"node": "10.0.0.2:80", "state": "disabled", "weight": 1, "priority": 1},
            {"node": "web.example.com:8080", "state": "draining", "weight": 3, "priority": 1},
        ]
        assert "editable_keys" not in json.dumps(documents["monitors/m1"])
    finally:
        d.stop()

    d = Daemon(home)
    try:
        for path, doc, file in CASES:
            assert get(d, url_of(path)) == documents[path], path
            assert (home.conf / path).read_bytes() == file, path

        # A replace rewrites the lists whole: no list is left for a state
        # that no node has any more.
        rows = [{"node": "10.0.0.1:80", "state": "draining"}]
        r = put(d, "/pools/web", {"properties": {"basic": {"nodes_table": rows}}})
        assert r.status_code == 200, r.text
        assert (home.conf / "pools/web").read_bytes() == (
            b"draining\t10.0.0.1:80\n"
            b"load_balancing!weighting!10.0.0.1:80\t1\n"
            b"nodes\t\n"
            b"note\tfront%20end\n"
            b"priority!values\t10.0.0.1:80:1\n")
    finally:
        d.stop()


def test_files_in_the_traffic_managers_layout(home):
    """Files written by other programs load into the REST layout and are
    left as they are."""
    files = {
        "pools/p": b"nodes\ta:80 b:80\ndisabled\tb:80\nload_balancing!weighting!a:80\t4\n",
        "vservers/v": b"address\t* !tip2\nport\t8080\n",
    }
    for path, text in files.items():
        (home.conf / path).parent.mkdir(parents=True, exist_ok=True)
        (home.conf / path).write_bytes(text)
    d = Daemon(home)
    try:
        assert node_rows(get(d, "/pools/p")) == [
            {"node": "a:80", "state": "active", "weight": 4, "priority": 1},
            {"node": "b:80", "state": "disabled", "weight": 1, "priority": 1},
        ]
        basic = get(d, "/virtual_servers/v")["properties"]["basic"]
        assert (basic["listen_on_any"], basic["listen_on_traffic_ips"],
                basic["listen_on_hosts"]) == (True, ["tip2"], [])
        for path, text in files.items():
            assert (home.conf / path).read_bytes() == text
    finally:
        d.stop()
