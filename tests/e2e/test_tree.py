"""The resource tree over REST: listings, the schema query and path rules."""
import json

import pytest
import requests

from conftest import basic

TYPES = ["action_programs", "actions", "application_firewall", "appliance", "bandwidth",
         "bgpneighbors", "cloud_api_credentials", "custom", "dns_server", "event_types",
         "extra_files", "glb_services", "global_settings", "kerberos", "locations", "log_export",
         "monitor_scripts", "monitors", "persistence", "pools", "protection", "rate",
         "rule_authenticators", "rules", "saml", "security", "service_level_monitors",
         "servicediscovery", "sprintel", "ssl", "traffic_ip_groups", "traffic_managers",
         "user_authenticators", "user_groups", "virtual_servers"]


def test_api_lists_every_version(daemon):
    r = requests.get(daemon.url + "/api/tm/", auth=daemon.auth)
    assert r.status_code == 200
    versions = ["6.0", "6.1", "6.2", "7.0", "7.1", "8.0", "8.1", "8.2", "8.3"]
    assert r.json() == {"children": [{"name": v, "href": f"/api/tm/{v}/"} for v in versions]}


@pytest.mark.parametrize("path", ["/api/tm/8.3/config/active/", "/api/tm/8.3/config/active"])
def test_active_configuration_lists_every_type(daemon, path):
    r = requests.get(daemon.url + path, auth=daemon.auth)
    assert r.status_code == 200
    children = r.json()["children"]
    names = [c["name"] for c in children]
    assert names == sorted(names)
    assert set(TYPES) <= set(names)
    # No hidden link is listed.
    assert "vservers" not in names and "flipper" not in names
    pools = next(c for c in children if c["name"] == "pools")
    assert pools == {"name": "pools", "href": "/api/tm/8.3/config/active/pools/"}


def test_rate_metadata(daemon):
    r = requests.get(daemon.url + "/api/tm/8.3/config/active/rate/?metadata", auth=daemon.auth)
    assert r.status_code == 200
    doc = r.json()
    assert list(doc) == ["metadata", "children"]
    props = doc["metadata"]["properties"]
    assert list(props)[0] == "basic"
    per_minute = props["basic"]["max_rate_per_minute"]
    assert per_minute["type"] == "unsigned integer"
    assert per_minute["default"] == 0
    assert per_minute["description"].startswith("Requests that are associated with this rate")
    assert set(props["basic"]) == {"max_rate_per_minute", "max_rate_per_second", "note"}


# A path has at most 30 elements: the root and 29 names.
@pytest.mark.parametrize("path, status, error_id", [
    ("/" + "/".join(["a"] * 29), 404, "resource.not_found"),
    ("/" + "/".join(["a"] * 30), 400, "http.invalid_path"),
    ("/api/tm/8.3/./config", 400, "http.invalid_path"),
    ("/api/tm/8.3/config/.hidden", 400, "http.invalid_path"),
    ("/api/tm/8.3/config/../config", 400, "http.invalid_path"),
])
def test_path_rules(daemon, path, status, error_id):
    c = daemon.connect()  # raw, so that no client tidies the path first
    c.send(f"GET {path} HTTP/1.1\r\nAuthorization: {basic(*daemon.auth)}\r\n\r\n")
    r = c.read_response()
    assert r.status == status
    assert json.loads(r.body)["error_id"] == error_id


def test_put_below_a_missing_parent_cannot_create(daemon):
    r = requests.put(daemon.url + "/api/tm/8.3/config/active/nothing/here", auth=daemon.auth,
                     json={"properties": {}})
    assert r.status_code == 403
    assert r.json() == {"error_id": "resource.invalid_path",
                        "error_text": "Cannot create a resource at this path"}


def test_options_shows_allow(daemon):
    r = requests.options(daemon.url + "/api/tm/8.3/config/active/", auth=daemon.auth)
    assert r.status_code == 200
    assert r.headers["Allow"] == "GET, HEAD"
    assert r.content == b""
