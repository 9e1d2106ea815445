"""A whole site over REST: every kind of object a real deployment uses,
created by an administrator, found on disk, listed, and read back the same
after a restart; bad values across the types refused with their own
identifiers and messages, collected in one error document per request, with
nothing written; host names that must resolve, checked against a name
server."""
import json
from pathlib import Path

import pytest
import requests

from conftest import SOURCE, Daemon
from test_admission import EnvDaemon, resolver  # noqa: F401 (fixture)

ACTIVE = "/api/tm/8.3/config/active"
SCHEMAS = {s["url"]: s for s in (json.loads(p.read_text())
                                 for p in sorted(Path(SOURCE, "schema/config").glob("*.json")))}


def put(d, path, properties):
    return requests.put(d.url + ACTIVE + "/" + path, json={"properties": properties},
                        auth=d.auth)


def get(d, path):
    return requests.get(d.url + ACTIVE + "/" + path, auth=d.auth)


def disk_path(home, path):
    """The file of an object ("pools/web") or of a single-file type."""
    kind, _, name = path.rpartition("/")
    if path in SCHEMAS:
        return home.conf / SCHEMAS[path]["disk"]
    return home.conf / SCHEMAS[kind]["disk"] / name


def property_type(path, section, key):
    schema = SCHEMAS[path if path in SCHEMAS else path.rpartition("/")[0]]
    sec = next(s for s in schema["sections"] if s["name"] == section)
    return next(p for p in sec["properties"] if p["name"] == key)["type"]


def is_table(value):
    return isinstance(value, list) and value and isinstance(value[0], dict)


def comparable(doc):
    """A document without the pool nodes' source addresses, which are
    worked out on every read and are not part of what was stored."""
    doc = json.loads(json.dumps(doc))
    for row in doc["properties"].get("basic", {}).get("nodes_table", []):
        row.pop("source_ip", None)
    return doc


# Rules are not served as objects yet; everything refers to them by name.
# Table rows are given in the order of their keys (rows given out of order
# are the subject of their own test).
SITE = {
    "rate/api-throttle": {"basic": {
        "max_rate_per_second": 200, "max_rate_per_minute": 6000, "note": "Public API callers"}},
    "bandwidth/downloads": {"basic": {
        "maximum": 50000, "sharing": "machine", "note": "Large files:\none cap per machine"}},
    "persistence/session-cookie": {"basic": {
        "type": "cookie", "cookie": "JSESSIONID", "failure_mode": "url",
        "url": "https://www.example.com/sorry.html", "delete": False}},
    "persistence/client-ip": {"basic": {
        "type": "ip", "subnet_prefix_length_v4": 24, "subnet_prefix_length_v6": 64}},
    "service_level_monitors/checkout": {"basic": {
        "response_time": 250, "warning_threshold": 90, "serious_threshold": 75}},
    "protection/edge": {
        "basic": {"rule": "block-scrapers", "log_time": 300, "note": "Front door"},
        "access_restriction": {"allowed": ["10.0.0.0/8", "192.0.2.7"],
                               "banned": ["203.0.113.0/24", "2001:db8:bad::/48"]},
        "concurrent_connections": {"max_1_connections": 50},
        "connection_rate": {"max_connection_rate": 500, "rate_timer": 10},
        "http": {"max_url_length": 8192, "reject_binary": True}},
    "locations/london": {"basic": {"id": 1, "latitude": 51.5074, "longitude": -0.1278,
                                   "note": "Primary data centre"}},
    "locations/frankfurt": {"basic": {"id": 2, "latitude": 50.1109, "longitude": 8.6821,
                                      "type": "glb"}},
    "monitors/http-health": {
        "basic": {"type": "http", "delay": 5, "timeout": 2, "failures": 2},
        "http": {"path": "/healthz", "host_header": "www.example.com",
                 "status_regex": "^2[0-9][0-9]$", "body_regex": "\"status\": ?\"ok\""}},
    "monitors/redis-ping": {
        "basic": {"type": "tcp_transaction"},
        "tcp": {"write_string": "PING", "response_regex": "^\\+PONG", "close_string": "QUIT"}},
    "monitors/db-port": {"basic": {"type": "connect", "machine": "db1.example.com:5432",
                                   "scope": "poolwide", "note": "Database listener"}},
    "pools/web": {
        "basic": {"nodes_table": [
            {"node": "192.0.2.21:8080", "weight": 3, "priority": 2},
            {"node": "192.0.2.22:8080", "state": "draining"},
            {"node": "[2001:db8::23]:8080", "state": "disabled"},
            {"node": "app4.example.com:8080"}],
            "monitors": ["http-health"], "persistence_class": "session-cookie",
            "bandwidth_class": "downloads", "failure_pool": "sorry", "note": "Web front ends"},
        "load_balancing": {"algorithm": "weighted_least_connections", "priority_enabled": True},
        "connection": {"max_reply_time": 60, "max_connect_time": 5},
        "ssl": {"enable": True, "common_name_match": ["app.example.com"]}},
    "pools/api": {
        "basic": {"nodes_table": [{"node": "10.1.0.1:9000"}, {"node": "10.1.0.2:9000"}],
                  "monitors": ["redis-ping", "http-health"], "persistence_class": "client-ip"},
        "load_balancing": {"algorithm": "least_connections"}},
    "pools/sorry": {"basic": {"nodes_table": [{"node": "sorry.example.com:80"}]}},
    "traffic_ip_groups/public-v4": {"basic": {
        "ipaddresses": ["192.0.2.10", "192.0.2.11"], "machines": ["tm1"], "note": "Web"}},
    "traffic_ip_groups/public-v6": {"basic": {
        "ipaddresses": ["2001:db8::10"], "machines": ["tm1"], "mode": "multihosted",
        "multicast": "239.100.1.1",
        "ip_mapping": [{"ip": "2001:db8::10", "traffic_manager": "tm1"}]}},
    "user_groups/operators": {"basic": {
        "description": "Day-to-day operations", "timeout": 60, "password_expire_time": 90,
        "permissions": [{"name": "Pools", "access_level": "full"},
                        {"name": "SSL:SSL_Certs", "access_level": "ro"},
                        {"name": "Virtual_Servers", "access_level": "ro"},
                        {"name": "all", "access_level": "none"}]}},
    "user_groups/auditors": {"basic": {"permissions": [{"name": "all", "access_level": "ro"}]}},
    "virtual_servers/www": {
        "basic": {"enabled": True, "port": 443, "pool": "web", "listen_on_any": False,
                  "listen_on_traffic_ips": ["public-v4", "public-v6"], "ssl_decrypt": True,
                  "request_rules": ["redirect-to-https", "set-headers"],
                  "response_rules": ["strip-server-header"], "completionrules": ["log-slow"],
                  "bandwidth_class": "downloads", "slm_class": "checkout",
                  "protection_class": "edge", "add_x_forwarded_for": True},
        "connection": {"timeout": 120, "keepalive_timeout": 15},
        "gzip": {"enabled": True, "include_mime": ["text/html", "text/css", "application/json"]},
        "log": {"enabled": True, "filename": "%vornhome%/log/www.log"},
        "ssl": {"server_cert_default": "www-rsa", "server_cert_alt_certificates": ["www-ec"],
                "server_cert_host_mapping": [{"host": "shop.example.com", "certificate": "shop",
                                              "alt_certificates": ["shop-ec"]}]}},
    "virtual_servers/api": {
        "basic": {"enabled": True, "port": 8443, "pool": "api", "listen_on_any": False,
                  "listen_on_hosts": ["api.example.com", "192.0.2.20"],
                  "request_rules": ["api-throttle"]},
        "syslog": {"enabled": True, "ip_end_point": "logs.example.com:514"}},
    "virtual_servers/plain-http": {"basic": {"port": 80, "pool": "sorry",
                                             "request_rules": ["redirect-to-https"]}},
    "global_settings": {
        "basic": {"cluster_identifier": "site-a"},
        "appliance": {"ntp_servers": ["ntp1.example.com", "192.0.2.123"],
                      "timezone": "Europe/London", "dns_search_domains": ["example.com"]},
        "fault_tolerance": {"frontend_check_ips": ["192.0.2.1"]},
        "log": {"syslog_facility": "local3"}},
    # The allow list keeps this client (127.0.0.1) in.
    "security": {
        "basic": {"access": ["127.0.0.1", "::1", "10.0.0.0/8", "*.ops.example.com"]},
        "ssh_intrusion": {"enabled": True, "maxretry": 3, "bantime": 3600,
                          "whitelist": ["10.1.0.0/16"]}},
}


def walk(d, path=""):
    """Every type under config/active: {url: "dir" | "single"}, found by
    following the listings through the grouping directories."""
    r = get(d, path)
    assert r.status_code == 200, (path, r.text)
    types = {}
    for child in r.json()["children"]:
        url = path + child["name"]
        assert child["href"] == ACTIVE + "/" + url + ("/" if child["href"].endswith("/") else "")
        if not child["href"].endswith("/"):
            types[url] = "single"
        elif url in SCHEMAS:
            types[url] = "dir"
        else:
            types.update(walk(d, url + "/"))
    return types


def served_schema(schema):
    """The sections and keys a schema query shows without expert keys."""
    return {sec["name"]: sorted(p["name"] for p in sec["properties"] if not p.get("expert"))
            for sec in schema["sections"]}


def test_a_whole_site_is_stored_listed_and_survives_a_restart(home):
    d = Daemon(home)
    try:
        answered = {}
        for path, properties in SITE.items():
            r = put(d, path, properties)
            assert r.status_code == (200 if path in SCHEMAS else 201), (path, r.text)
            answered[path] = r.json()
            for section, values in properties.items():
                for key, value in values.items():
                    shown = answered[path]["properties"][section][key]
                    if is_table(value):  # completed with defaults; read back below
                        continue
                    if property_type(path, section, key) == "set":
                        value = sorted(value)
                    assert shown == value, (path, key)
            assert disk_path(home, path).is_file(), path
    finally:
        d.stop()

    files = {path: disk_path(home, path).read_bytes() for path in SITE}
    d = Daemon(home)
    try:
        for path in SITE:
            r = get(d, path)
            assert r.status_code == 200, (path, r.text)
            assert comparable(r.json()) == comparable(answered[path]), path
            # Reading never rewrites a file.
            assert disk_path(home, path).read_bytes() == files[path], path

        types = walk(d)
        assert set(types) == set(SCHEMAS)
        for url, kind in types.items():
            schema = SCHEMAS[url]
            if kind == "single":
                assert schema["storage"] == "single_file", url
                r = get(d, url)
                assert r.status_code == 200, (url, r.text)
                assert list(r.json()) == ["properties"], url
                assert sorted(r.json()["properties"]) == sorted(served_schema(schema)), url
                continue
            assert schema["storage"] != "single_file", url
            # Every file of the directory is an object (the installation
            # brings the local traffic manager's own).
            on_disk = sorted(f.name for f in (home.conf / schema["disk"]).iterdir()
                             if f.is_file() and not f.name.startswith("."))
            assert set(on_disk) >= {p.rpartition("/")[2] for p in SITE
                                    if p.rpartition("/")[0] == url}, url
            children = get(d, url + "/").json()["children"]
            assert [c["name"] for c in children] == on_disk, url
            for child in children:
                r = requests.get(d.url + child["href"], auth=d.auth)
                assert r.status_code == 200, (child, r.text)
                mine = answered.get(url + "/" + child["name"])
                if mine:
                    assert comparable(r.json()) == comparable(mine), child
                else:
                    assert "properties" in r.json(), child
            r = get(d, url + "/?metadata")
            assert r.status_code == 200, (url, r.text)
            metadata = r.json()["metadata"]
            assert metadata["description"] == schema["description"], url
            shown = {section: sorted(keys) for section, keys in metadata["properties"].items()}
            assert shown == served_schema(schema), url
    finally:
        d.stop()


def test_schema_query_on_documents(daemon):
    assert put(daemon, "rate/r1", {"basic": {"note": "x"}}).status_code == 201
    for path in ("rate/r1", "global_settings", "security"):
        r = get(daemon, path + "?metadata")
        assert r.status_code == 200, r.text
        assert list(r.json()) == ["metadata", "properties"], path
        assert r.json()["metadata"]["description"] == SCHEMAS[path.split("/")[0]]["description"]


def test_table_rows_are_served_in_key_order(home):
    cases = [("user_groups/g", "permissions", "name",
              [{"name": "all", "access_level": "ro"}, {"name": "Pools", "access_level": "full"}]),
             ("pools/p", "nodes_table", "node", [{"node": "b:80"}, {"node": "a:80"}])]
    d = Daemon(home)
    try:
        for path, table, key, rows in cases:
            r = put(d, path, {"basic": {table: rows}})
            assert r.status_code == 201, r.text
            for doc in (r.json(), get(d, path).json()):
                keys = [row[key] for row in doc["properties"]["basic"][table]]
                assert keys == sorted(keys, key=str.encode), path
        answered = {path: comparable(get(d, path).json()) for path, _, _, _ in cases}
    finally:
        d.stop()
    d = Daemon(home)
    try:
        for path in answered:
            assert comparable(get(d, path).json()) == answered[path], path
    finally:
        d.stop()


# (path, section, key, bad value, error id, error text). A text that begins
# with "..." is the end of the message: a collection without a message of
# its own wraps the detail of its failing items.
INVALID = [
    ("pools/web", "connection", "max_reply_time", 0,
     "num.out_of_range", "Value '0' must be within 1-86400"),
    ("pools/web", "load_balancing", "algorithm", "fastest",
     "enum.invalid", "The value 'fastest' is invalid, it must be one of: "
     "'fastest_response_time', 'least_connections', 'perceptive', 'random', 'round_robin', "
     "'weighted_least_connections', 'weighted_round_robin'"),
    ("pools/web", "auto_scaling", "name", "-x",
     "string.invalid", "The supplied value '-x' does not match regex '[A-Za-z0-9][A-Za-z0-9-]*'"),
    ("pools/web", "kerberos_protocol_transition", "principal", "svc@lower.realm",
     "kerberos.principal.invalid", "'svc@lower.realm' is not a valid Kerberos principal name."),
    ("pools/web", "ssl", "ciphers", "NOT-A-CIPHER",
     "string.invalid", "The supplied cipher list 'NOT-A-CIPHER' is not valid."),
    ("monitors/bad", "basic", "delay", 0,
     "num.out_of_range", "Value '0' must be within 1-999990"),
    ("monitors/bad", "basic", "machine", "db.example.com:0",
     "string.node_invalid",
     "'db.example.com:0' is not a valid hostname and port pair. Value '0' must be within 1-65535"),
    ("monitors/bad", "basic", "ssl_server_name", "bad_host!",
     "string.hostname_invalid", "The supplied value 'bad_host!' is not a valid hostname"),
    ("monitors/bad", "http", "path", "healthz",
     "string.invalid", "The supplied value 'healthz' does not start with '/'"),
    ("monitors/bad", "http", "status_regex", "[2-",
     "string.invalid_regex",
     "The value '[2-' is not a valid regular expression: "
     "missing terminating ] for character class"),
    ("virtual_servers/bad", "basic", "port", 0,
     "num.out_of_range", "Value '0' must be within 1-65535"),
    ("virtual_servers/bad", "auth", "session_cookie_name", "a;b",
     "string.invalid", "The supplied value 'a;b' does not match regex '[A-Za-z0-9_.-]+'"),
    ("virtual_servers/bad", "syslog", "ip_end_point", "[::1]:99999",
     "string.node_invalid",
     "'[::1]:99999' is not a valid hostname and port pair. Value '99999' must be within 1-65535"),
    ("virtual_servers/bad", "connection", "max_client_buffer", 1,
     "num.out_of_range", "Value '1' must be within 1024-16777216"),
    ("traffic_ip_groups/bad", "basic", "multicast", "10.0.0.1",
     "string.invalid", "The supplied value '10.0.0.1' does not match regex "
     "'(22[4-9]|23[0-9])\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}'"),
    ("traffic_ip_groups/bad", "basic", "ipaddresses", ["192.0.2.1", "::ffff:10.0.0.1"],
     "validator.invalid", "...The supplied value '::ffff:10.0.0.1' is not a valid IP address"),
    ("protection/bad", "access_restriction", "allowed", ["10.0.0.0/8", "nonsense", "1.2.3.4/40"],
     "validator.invalid", "...'nonsense' is neither an IP address nor a subnet in CIDR form, "
     "'1.2.3.4/40' is neither an IP address nor a subnet in CIDR form"),
    ("bandwidth/bad", "basic", "sharing", "global", "enum.invalid",
     "The value 'global' is invalid, it must be one of: 'cluster', 'connection', 'machine'"),
    ("dns_server/zones/bad", "basic", "origin", "bad..origin",
     "dnsdomain.invalid", "The supplied value 'bad..origin' is not a valid DNS domain"),
    ("kerberos/principals/bad", "basic", "realm", "Example.COM",
     "kerberos.realm.invalid", "The Kerberos realm supplied is not all upper case."),
    ("kerberos/principals/bad", "basic", "service", "HTTP@x", "kerberos.service.invalid",
     "The supplied service part to a Kerberos principal name 'HTTP@x' is not valid."),
    ("traffic_managers/tm-new", "appliance", "ipmi_lan_mask", "255.0.255.0",
     "ip_netmask.invalid", "The supplied value '255.0.255.0' is not a valid IPv4 netmask"),
    ("traffic_managers/tm-new", "licensing", "owner_email", "a@b@c", "email.wrong_ats",
     "The supplied email address 'a@b@c' is not valid. It should contain exactly one '@'"),
    ("traffic_managers/tm-new", "admin", "bind_ips", [],
     "validator.invalid", "...The collection must contain at least 1 items."),
    ("global_settings", "ospfv2", "area", "::1",
     "ip_address.invalid", "The supplied value '::1' is not a valid IPv4 address"),
    ("global_settings", "remote_licensing", "email_address", "ops@bad_host!",
     "email.bad_host_or_ip", "The value 'ops@bad_host!' isn't a valid email address, the value "
     "to the right of the @ must be a hostname, IPv4 or IPv6 address"),
    ("global_settings", "rules", "data_size", "100%",
     "memusage.valid", "The supplied RAM percentage is greater than 99% "),
    ("global_settings", "rules", "data_local_size", "lots",
     "memusage.valid", "The supplied RAM amount lots is invalid"),
    ("global_settings", "log", "log_file", "relative/errors", "filename.badpath",
     "The value 'relative/errors' must be an absolute path or prefixed with %vornhome%"),
    ("global_settings", "web_cache", "disk_dir", "/var/cache/",
     "filename.invalid", "The supplied value '/var/cache/' is not a valid filename"),
    ("security", "basic", "access", ["10.0.0.0/8", "bad/entry", "two words"], "access.invalid",
     "The allow list holds invalid entries: 'bad/entry' is not an IP address, a network in "
     "address/prefix form or a host name pattern, 'two words' is not an IP address, a network "
     "in address/prefix form or a host name pattern"),
    ("security", "ssh_intrusion", "maxretry", 0,
     "num.out_of_range", "Value '0' must be within 1-1000"),
]


def section_order(sections):
    """"basic" first, then the other sections in byte order."""
    return sorted(sections, key=lambda s: (s != "basic", s.encode()))


def test_bad_values_are_refused_together_and_nothing_is_written(daemon):
    # One existing object, so that a refused replace is covered as well as
    # refused creates and the single-file types.
    assert put(daemon, "pools/web", SITE["pools/web"]).status_code == 201
    targets = {}
    for path, section, key, value, error_id, text in INVALID:
        targets.setdefault(path, []).append((section, key, value, error_id, text))

    for path, cases in targets.items():
        before = get(daemon, path)
        file_before = disk_path(daemon.home, path)
        file_before = file_before.read_bytes() if file_before.exists() else None
        document = {}
        for section, key, value, _, _ in cases:
            document.setdefault(section, {})[key] = value

        r = put(daemon, path, document)
        assert r.status_code == 400, (path, r.text)
        body = r.json()
        assert (body["error_id"], body["error_text"]) == (
            "resource.validation_error", "The resource provided is invalid")
        info = body["error_info"]
        assert list(info) == section_order(info), path
        assert {s: sorted(keys) for s, keys in info.items()} == \
            {s: sorted(keys) for s, keys in document.items()}, path
        for section, key, _, error_id, text in cases:
            error = info[section][key]
            assert error["error_id"] == error_id, (path, key, error)
            if text.startswith("..."):
                assert error["error_text"].endswith(text[3:]), (path, key, error)
            else:
                assert error["error_text"] == text, (path, key, error)

        # Nothing changed, in memory or on disk.
        after = get(daemon, path)
        assert after.status_code == before.status_code, path
        if before.status_code == 200:
            assert comparable(after.json()) == comparable(before.json()), path
        file_after = disk_path(daemon.home, path)
        assert (file_after.read_bytes() if file_after.exists() else None) == file_before, path


def test_bad_table_cells_are_reported_under_their_row_keys(daemon):
    cell = {
        "node": ("string.node_invalid", "'10.0.0.1:0' is not a valid hostname and port pair. "
                 "Value '0' must be within 1-65535"),
        "priority": ("num.out_of_range", "Value '101' must be within 1-100"),
        "state": ("enum.invalid",
                  "The value 'gone' is invalid, it must be one of: "
                  "'active', 'disabled', 'draining'"),
        "weight": ("num.out_of_range", "Value '0' must be within 1-100"),
        "access_level": ("enum.invalid",
                         "The value 'all' is invalid, it must be one of: 'full', 'none', 'ro'"),
        "name": ("string.invalid",
                 "The supplied value 'bad/name' does not match regex "
                 "'[A-Za-z0-9_][A-Za-z0-9_ :!]*'"),
        "timeout": ("num.out_of_range", "Value '100000' must be within 0-99999"),
    }

    def error(name):
        return {"error_id": cell[name][0], "error_text": cell[name][1]}

    # (path, document, expected error_info). Rows are given out of order and
    # come back in byte order of their keys, fields in byte order too; good
    # rows are not mentioned.
    cases = [
        ("pools/tables",
         {"basic": {"nodes_table": [
             {"node": "web2.example.com:80", "weight": 0},
             {"node": "192.0.2.5:80", "state": "active"},
             {"node": "Web1.example.com:80", "state": "gone", "priority": 101, "weight": 0},
             {"node": "10.0.0.1:0"}]}},
         {"basic": {"nodes_table": {
             "10.0.0.1:0": {"node": error("node")},
             "Web1.example.com:80": {"priority": error("priority"), "state": error("state"),
                                     "weight": error("weight")},
             "web2.example.com:80": {"weight": error("weight")}}}}),
        ("user_groups/tables",
         {"basic": {"timeout": 100000, "permissions": [
             {"name": "Pools", "access_level": "all"},
             {"name": "bad/name", "access_level": "ro"},
             {"name": "all", "access_level": "full"}]}},
         {"basic": {"permissions": {"Pools": {"access_level": error("access_level")},
                                    "bad/name": {"name": error("name")}},
                    "timeout": error("timeout")}}),
    ]
    for path, document, expected in cases:
        r = put(daemon, path, document)
        assert r.status_code == 400, r.text
        assert r.json() == {"error_id": "resource.validation_error",
                            "error_text": "The resource provided is invalid",
                            "error_info": expected}
        table = next(v for v in r.json()["error_info"]["basic"].values() if "error_id" not in v)
        assert list(table) == sorted(table, key=str.encode)
        for row in table.values():
            assert list(row) == sorted(row)
        assert get(daemon, path).status_code == 404
        assert not disk_path(daemon.home, path).exists()


def test_table_cells_left_at_their_empty_default(daemon):
    row = {"mac": "00:11:22:33:44:55", "ipv4": "192.0.2.1"}
    r = put(daemon, "global_settings", {"appliance": {"returnpath": [row]}})
    assert r.status_code == 200, r.text
    assert r.json()["properties"]["appliance"]["returnpath"] == [dict(row, ipv6="")]


def resolving_properties():
    """Properties whose value must be a host name that resolves: (type,
    section, key, whether the value is a list, whether it is host:port).
    Only validator chains that pass the host-name check's own message
    through are used: no static messages, no "or"/"and"/"not" around it."""
    found = []
    for url, schema in SCHEMAS.items():
        if schema["storage"] not in ("key_value", "single_file"):
            continue
        for section in schema["sections"]:
            for prop in section["properties"]:
                chain = prop.get("validators", [])
                wrappers = []
                while len(chain) == 1 and chain[0]["name"] in ("DependsValidator",
                                                               "EachValidator"):
                    wrappers.append(chain[0])
                    chain = chain[0].get("validators", [])
                if len(chain) != 1 or any("args" in w for w in wrappers):
                    continue
                leaf, args = chain[0]["name"], chain[0].get("args", {})
                if "static_error_message" in args or args.get("ip_version", "any") != "any":
                    continue
                if leaf == "StrIsHostnameValidator" and args.get("resolve") is True:
                    node = False
                elif leaf == "IsNodeValidator" and args.get("resolve_hostname", True):
                    node = True
                else:
                    continue
                listed = any(w["name"] == "EachValidator" for w in wrappers)
                found.append((url, section["name"], prop["name"], listed, node))
    return found


RESOLVING = resolving_properties()


@pytest.mark.parametrize("url,section,key,listed,node", RESOLVING or [
    pytest.param(None, None, None, None, None, marks=pytest.mark.skip(
        reason="no property of the configuration schemas resolves host names"))],
    ids=[f"{c[0]}:{c[1]}.{c[2]}" for c in RESOLVING] or ["none"])
def test_host_names_that_must_resolve(home, resolver, url, section, key, listed, node):
    # good.test comes from the name server, viahosts.test from the hosts
    # file; the name server answers nothing else under .test.
    d = EnvDaemon(home, **resolver)
    try:
        def value(name):
            text = name + ":80" if node else name
            return [text] if listed else text

        path = url if SCHEMAS[url]["storage"] == "single_file" else url + "/dns-check"
        for name in ("good.test", "viahosts.test"):
            r = put(d, path, {section: {key: value(name)}})
            assert r.status_code in (200, 201), (name, r.text)

        before = comparable(get(d, path).json())
        r = put(d, path, {section: {key: value("nx.test")}})
        assert r.status_code == 400, r.text
        error = r.json()["error_info"][section][key]
        message = "The supplied value 'nx.test' is not a resolvable hostname"
        if node:
            message = "'nx.test:80' is not a valid hostname and port pair. " + message
        assert error["error_text"].endswith(message), error
        if not listed:
            assert error["error_id"] == ("string.node_invalid" if node
                                         else "string.hostname_invalid")
        assert comparable(get(d, path).json()) == before
    finally:
        d.stop()
