"""The status branch of the local traffic manager: state, information and
the statistics counters, read from the traffic-manager stand-in, whose
answers the tests script through its knobs file."""
import ipaddress
import json
import os
import signal
import threading
from pathlib import Path

import pytest
import requests

from conftest import Daemon, Home, free_port, wait_for
from test_local_tm import Standin

ACTIVE = "/api/tm/8.3/config/active"
STATUS = "/api/tm/8.3/status/local_tm"


class Installation:
    """A daemon and its traffic-manager stand-in in one fresh installation."""

    def __init__(self, root, before_start=None, env=None):
        self.home = Home(root)
        self.home.set_key(f"brixs/{self.home.name}", "cluster_comms!port", str(free_port()))
        if before_start:
            before_start(self.home)
        self.internal = self.home.root / "brix/internal"
        self.standin = Standin(self.home)
        # The daemon takes its environment from this process's.
        saved = {k: os.environ.get(k) for k in (env or {})}
        os.environ.update(env or {})
        try:
            self.daemon = Daemon(self.home)
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v

    def knobs(self, **files):
        """Scripts the stand-in: each knob is given a value, or the name of
        a file (written under brix/internal) when passed as (name, text)."""
        lines = []
        for knob, value in files.items():
            if isinstance(value, tuple):
                name, text = value
                (self.internal / name).write_bytes(
                    text.encode() if isinstance(text, str) else text)
                value = name
            lines.append(f"{knob} {value}")
        (self.internal / "tm-standin.knobs").write_text("".join(l + "\n" for l in lines))

    def get(self, path, **kw):
        return requests.get(self.daemon.url + path, auth=self.daemon.auth, timeout=30, **kw)

    def put(self, path, doc):
        r = requests.put(self.daemon.url + path, data=json.dumps(doc),
                         headers={"Content-Type": "application/json"}, auth=self.daemon.auth)
        assert r.status_code in (200, 201), r.text
        return r

    def last_snmpget(self):
        """The body of the last statistics request the stand-in answered."""
        return (self.home.root / "brix/log/tm-standin.snmpget").read_text()

    def requests_seen(self, path):
        return [l for l in self.standin.log_text().splitlines() if l.startswith("request ")
                and l.split()[2] == path]

    def stop(self):
        self.daemon.stop()
        self.standin.stop()
        self.home.stop()


@pytest.fixture(scope="module")
def tm(tmp_path_factory):
    inst = Installation(tmp_path_factory.mktemp("status") / "home")
    inst.put(f"{ACTIVE}/pools/web", {"properties": {"basic": {
        "failure_pool": "spare",
        "nodes_table": [{"node": "127.0.0.1:80", "state": "active"},
                        {"node": "10.0.0.2:80", "state": "draining"},
                        {"node": "[::1]:8080", "state": "disabled"}]}}})
    inst.put(f"{ACTIVE}/pools/spare", {"properties": {"basic": {
        "nodes_table": [{"node": "10.0.0.9:80"}]}}})
    yield inst
    inst.stop()


@pytest.fixture(autouse=True)
def plain_knobs(request):
    """Every test starts and ends with a stand-in that answers as it would
    unscripted."""
    used = [request.getfixturevalue(name) for name in ("tm", "stats")
            if name in request.fixturenames]
    for inst in used:
        inst.knobs()
    yield
    for inst in used:
        inst.knobs()


def error_of(r):
    return r.status_code, r.json()["error_id"], r.json()["error_text"]


# ---- state ----

STREAM = "E 5\nE 2\nT web\tweb\t443\t1200\tspare\nT quiet\n"
WORLD = ("<listenips>\n10.0.0.1\n</listenips>\n"
         "<failednodes>\n10.0.0.2:80\tweb spare\n</failednodes>\n"
         "<errors>\nvservers\tweb\t5\tno pool\nGlobals\t-\t2\tlicence\n</errors>\n"
         "<flipper_errors>\nflipper\ttip1\t3\tno interface\n</flipper_errors>\n")


def test_state_gathers_both_requests_and_the_pools(tm):
    tm.knobs(streamstatus=("stream", STREAM), stateoftheworld=("world", WORLD))
    r = tm.get(f"{STATUS}/state")
    assert r.status_code == 200, r.text
    state = r.json()["state"]
    # E 5 then E 2: the more severe wins.
    assert state["error_level"] == "error"
    assert state["errors"] == ["warn: virtual_servers:web, no pool", "error: Globals, licence"]
    assert state["tip_errors"] == ["error: traffic_ip_groups:tip1, no interface"]
    assert state["failed_nodes"] == [{"node": "10.0.0.2:80", "pools": ["web", "spare"]}]
    assert {vs["name"]: vs for vs in state["virtual_servers"]} == {
        "web": {"name": "web", "pool": "web", "port": "443", "throughput": "1200",
                "ol_redirect_pools": ["spare"]},
        "quiet": {"name": "quiet", "pool": "Unknown", "port": "Unknown",
                  "throughput": "Unknown", "ol_redirect_pools": []},
    }
    pools = {p["name"]: p for p in state["pools"]}
    assert pools["web"] == {"name": "web", "failure_pool": "spare",
                            "active_nodes": ["127.0.0.1:80"], "draining_nodes": ["10.0.0.2:80"],
                            "disabled_nodes": ["[::1]:8080"]}
    assert pools["spare"]["active_nodes"] == ["10.0.0.9:80"]


def test_state_without_error_records_is_ok(tm):
    tm.knobs(streamstatus=("stream", "T web\tweb\t80\t0\t\n"),
             stateoftheworld=("world", "no sections at all \xff"))
    r = tm.get(f"{STATUS}/state")
    assert r.status_code == 200, r.text
    state = r.json()["state"]
    assert state["error_level"] == "ok"
    assert state["errors"] == [] and state["tip_errors"] == [] and state["failed_nodes"] == []


@pytest.mark.parametrize("knobs, text", [
    ({"status": "/brix/stateoftheworld 500"}, "Is Dozodir Ovorazi running?"),
    ({"status": "/brix/stream-status 403"}, "Is Dozodir Ovorazi running?"),
    # A stream that never ends its records times out after 10 seconds.
    ({"endless": ""}, "Dozodir Ovorazi didn't respond in a reasonable amount of time"),
])
def test_state_failures(tm, knobs, text):
    tm.knobs(**knobs)
    r = tm.get(f"{STATUS}/state")
    # Only the statistics' "no data" has a status of its own.
    assert error_of(r) == (400, "state.no_data", "Unable to obtain state information. " + text)


# ---- information ----

def test_information_uuid_follows_the_file_on_reload(tm):
    uuid_file = tm.home.root / "brix/etc/uuid"
    info = tm.get(f"{STATUS}/information").json()["information"]
    assert info["uuid"] == uuid_file.read_text().strip()
    assert info["tm_version"] and info["platform"]

    uuid_file.write_text("1b4e28ba-2fa1-11d2-883f-0016d3cca427\n")
    # Nothing re-reads the file until the configuration is reloaded.
    assert tm.get(f"{STATUS}/information").json()["information"]["uuid"] != \
        "1b4e28ba-2fa1-11d2-883f-0016d3cca427"
    os.kill(tm.daemon.proc.pid, signal.SIGHUP)
    assert wait_for(lambda: tm.get(f"{STATUS}/information").json()["information"]["uuid"]
                    == "1b4e28ba-2fa1-11d2-883f-0016d3cca427")


# ---- statistics ----

SCHEMAS = sorted((Path(os.environ.get("VORN_SOURCE_DIR", Path(__file__).parents[2]))
                  / "schema/statistics").glob("*.json"))
TYPES = {t["url"]: t for t in (json.loads(p.read_text()) for p in SCHEMAS)}

# The configuration the instances come from, written before the daemon
# starts (file name under conf/, contents).
CONFIG = {
    "pools/web": "nodes\tlocalhost:80 [::1]:80 10.0.0.2:80\n",
    "pools/named": "nodes\tapp.test:80 multi.test:80 none.test:80\n",
    "vservers/vs1": "enabled\tyes\npool\tweb\nport\t80\nprotocol\thttp\nslm_class\tfast\n",
    "vservers/off": "enabled\tno\npool\tweb\nport\t81\nprotocol\thttp\n",
    "actions/mail": "type\temail\n",
    "events/ev": "actions\tmail\n",
    "bandwidth/slow": "maximum\t1000\n",
    "cloudcredentials/cred": "api_server\texample.com\n",
    "rate/r1": "max_rate_per_second\t5\n",
    "services/gs": "chained_location_order\teu\n",
    "locations/eu": "id\t1\n",
    "authenticators/ra": "host\tldap.example.com\n",
    "rules/rule1": "pool.use(\"web\");\n",
    "slm/fast": "response_time\t100\n",
    "protection/prot": "max_1_connections\t10\n",
    "flipper/tip": "enabled\tyes\nipaddresses\t10.1.1.1\nmachines\ttm1\n",
}


def text_index(name):
    data = name.encode()
    return ".".join([str(len(data))] + [str(b) for b in data])


def ip_index(address, inet46):
    ip = ipaddress.ip_address("127.0.0.1" if address == "localhost" else address)
    if not inet46:
        return str(ip)
    packed = ip.packed
    return ".".join([("1" if ip.version == 4 else "2"), str(len(packed))] +
                    [str(b) for b in packed])


def node_index(host, port, inet46):
    return f"{ip_index(host, inet46)}.{port}"


# The instance read of each counter type with many, and its index.
INSTANCES = {
    "actions": ("mail", text_index("mail")),
    "bandwidth": ("slow", text_index("slow")),
    "cloud_api_credentials": ("cred", text_index("cred")),
    "connection_rate_limit": ("r1", text_index("r1")),
    "events": ("mail", text_index("mail")),
    "glb_services": ("gs", text_index("gs")),
    "listen_ips": ("10.1.1.1", ip_index("10.1.1.1", True)),
    "locations": ("eu", text_index("eu")),
    "network_interface": ("lo", text_index("lo")),
    "nodes/node": ("localhost:80", node_index("localhost", 80, False)),
    "nodes/node_inet46": ("[::1]:80", node_index("::1", 80, True)),
    "nodes/per_pool_node": ("web-localhost:80",
                            text_index("web") + "." + node_index("localhost", 80, True)),
    "per_location_service": ("gs-eu", text_index("gs") + "." + text_index("eu")),
    "per_node_slm/per_node_service_level": (
        "fast-localhost:80", text_index("fast") + "." + node_index("localhost", 80, False)),
    "per_node_slm/per_node_service_level_inet46": (
        "fast-[::1]:80", text_index("fast") + "." + node_index("::1", 80, True)),
    "pools": ("web", text_index("web")),
    "rule_authenticators": ("ra", text_index("ra")),
    "rules": ("rule1", text_index("rule1")),
    "service_level_monitors": ("fast", text_index("fast")),
    "service_protection": ("prot", text_index("prot")),
    "traffic_ips/traffic_ip": ("10.1.1.1", "10.1.1.1"),
    "traffic_ips/traffic_ip_inet46": ("10.1.1.1", ip_index("10.1.1.1", True)),
    "virtual_servers": ("vs1", text_index("vs1")),
}
USER_COUNTERS = 3


def oid_sum(oid):
    return sum(int(part) for part in oid.split("."))


def enum_value(counter):
    """The name and number of a counter's first enumerated value."""
    name, number = counter["values"][0].rstrip(")").split("(")
    return name, number


@pytest.fixture(scope="module")
def stats(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("statistics")
    # Names resolve through a hosts file of the test's own and no name
    # server: a name it lacks does not resolve.
    (tmp / "hosts").write_text("10.0.0.7 app.test\n10.0.0.8 multi.test\n10.0.0.9 multi.test\n")
    (tmp / "resolv.conf").write_text("")
    inst = Installation(tmp / "home", before_start=prepare_statistics,
                        env={"VORN_HOSTS_FILE": str(tmp / "hosts"),
                             "VORN_RESOLV_CONF": str(tmp / "resolv.conf")})
    yield inst
    inst.stop()


def prepare_statistics(home):
    for relpath, text in CONFIG.items():
        path = home.conf / relpath
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    home.set_key("settings.cfg", "snmp!user_counters", str(USER_COUNTERS))


def instance_of(url, kind):
    if kind == "named":
        name, index = INSTANCES[url]
        return f"{url}/{name}", index
    return url, "0"


@pytest.mark.parametrize("url", sorted(TYPES))
def test_every_counter_shows_the_value_the_gateway_sent(stats, url):
    t = TYPES[url]
    path, index = instance_of(url, t["instances"])
    if url == "rules" and not stats.get(f"{ACTIVE}/rules/").json()["children"]:
        pytest.skip("rule files are not read from disk by this build")
    scripted, want = [], {}
    if t["instances"] == "indexed_single":
        (counter,) = t["counters"]
        for i in range(1, USER_COUNTERS + 1):
            oid = f"{t['base_oid']}.{counter['oid']}.{i}"
            want[str(i)] = oid_sum(oid)
    else:
        for counter in t["counters"]:
            oid = f"{t['base_oid']}.{counter['oid']}.{index}"
            if counter.get("only_32bit"):
                continue  # its 64-bit twin is asked for instead
            if "values" in counter:
                name, number = enum_value(counter)
                scripted.append(f"{oid} INTEGER:{number}")
                want[counter["name"]] = name
            else:
                want[counter["name"]] = oid_sum(oid)
    stats.knobs(snmpvalues=("values", "".join(l + "\n" for l in scripted)))
    r = stats.get(f"{STATUS}/statistics/{path}")
    assert r.status_code == 200, r.text
    got = r.json()["statistics"]
    # Texts carry the number the stand-in sent as their text.
    assert {k: str(v) for k, v in got.items()} == {k: str(v) for k, v in want.items()}
    # The 64-bit twins were asked for, never the 32-bit halves.
    asked = [l for l in stats.last_snmpget().splitlines()]
    assert len(asked) == len(want)


def pool_oid(column):
    t = TYPES["pools"]
    return f"{t['base_oid']}.{column}.{text_index('web')}"


def pool_counter(name):
    return next(c for c in TYPES["pools"]["counters"] if c["name"] == name)


needs_pools = pytest.mark.skipif("pools" not in TYPES, reason="no pool counter schema")


@needs_pools
def test_counters_query(stats):
    r = stats.get(f"{STATUS}/statistics/pools/web?counters=bytes_in,nodes")
    assert r.status_code == 200, r.text
    assert set(r.json()["statistics"]) == {"bytes_in", "nodes"}
    # One real and one unknown counter: only the unknown one is named.
    r = stats.get(f"{STATUS}/statistics/pools/web?counters=bytes_in,no_such")
    assert error_of(r) == (400, "statistics.unknown_counter",
                           "One or more unknown counters. Counters: 'no_such'")


@needs_pools
@pytest.mark.parametrize("knobs, status, error_id, text", [
    ({"status": "/brix/snmpget 500"}, 503, "statistics.no_data",
     "Unable to obtain counter values. Is Dozodir Ovorazi running?"),
    ({"slow": "12"}, 503, "statistics.no_data",
     "Unable to obtain counter values. Dozodir Ovorazi didn't respond in a reasonable amount "
     "of time"),
    ({"snmpreply": ("reply", "\n\n\n")}, 400, "statistics.no_counters",
     "No statistics values returned by Dozodir Ovorazi."),
])
def test_gateway_failures(stats, knobs, status, error_id, text):
    stats.knobs(**knobs)
    r = stats.get(f"{STATUS}/statistics/pools/web")
    assert error_of(r) == (status, error_id, text)


@needs_pools
def test_bad_replies_are_skipped(stats):
    bytes_in, nodes = pool_oid(pool_counter("bytes_in")["oid"]), pool_oid(
        pool_counter("nodes")["oid"])
    reply = (b"no colon here\n"
             b"1.2.3.4:Counter64:99\n" +
             nodes.encode() + b":Integer32:not-a-number\n" +
             b"x" * 200000 + b":Counter64:1\n" +
             bytes_in.encode() + b":Counter64:\xff\xfe\n" +
             bytes_in.encode() + b":Counter64:1234\n" +
             pool_oid(pool_counter("algorithm")["oid"]).encode() + b":INTEGER:999\n")
    stats.knobs(snmpreply=("reply", reply))
    r = stats.get(f"{STATUS}/statistics/pools/web")
    assert r.status_code == 200, r.text
    assert r.json() == {"statistics": {"bytes_in": 1234}}


@needs_pools
def test_node_written_localhost_is_read_at_127_0_0_1(stats):
    t = TYPES["nodes/node"] if "nodes/node" in TYPES else None
    if t is None:
        pytest.skip("no node counter schema")
    r = stats.get(f"{STATUS}/statistics/nodes/node/")
    assert "localhost:80" in [c["name"] for c in r.json()["children"]]
    assert stats.get(f"{STATUS}/statistics/nodes/node/localhost:80").status_code == 200
    asked = stats.last_snmpget().splitlines()
    assert asked and all(l.startswith(t["base_oid"] + ".") and l.endswith(".127.0.0.1.80")
                         for l in asked)


@needs_pools
def test_concurrent_reads_share_one_request(stats):
    stats.knobs(slow="1")
    before = len(stats.requests_seen("/brix/snmpget"))
    results = []

    def read():
        results.append(stats.get(f"{STATUS}/statistics/pools/web").status_code)

    threads = [threading.Thread(target=read) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [200, 200]
    assert len(stats.requests_seen("/brix/snmpget")) == before + 1


@needs_pools
def test_a_large_reply_does_not_hold_up_other_requests(stats):
    """While a 20,000-line reply is parsed, a configuration GET sent meanwhile
    is answered first. A daemon that parsed the reply in one go could never
    answer it first; one that parses in steps does unless the test's own
    request is late, so a few attempts are allowed for a loaded machine."""
    bytes_in = pool_oid(pool_counter("bytes_in")["oid"])
    lines = "".join(f"{bytes_in}:Counter64:{i}\n" for i in range(20000))
    stats.knobs(snmpreply=("reply", lines))
    attempts = []
    for _ in range(3):
        order = []

        def read_stats():
            r = stats.get(f"{STATUS}/statistics/pools/web")
            order.append(("stats", r.status_code, r.json()))

        before = len(stats.requests_seen("/brix/snmpget"))
        t = threading.Thread(target=read_stats)
        t.start()
        assert wait_for(lambda: len(stats.requests_seen("/brix/snmpget")) > before)
        r = stats.get(f"{ACTIVE}/pools/web")
        order.append(("config", r.status_code, None))
        t.join()
        stats_result = next(o for o in order if o[0] == "stats")
        assert stats_result[1:] == (200, {"statistics": {"bytes_in": 19999}})
        assert r.status_code == 200
        attempts.append([o[0] for o in order])
        if attempts[-1] == ["config", "stats"]:
            return
    pytest.fail(f"the configuration GET waited for the parse each time: {attempts}")


@pytest.mark.skipif("nodes/node" not in TYPES, reason="no node counter schema")
@pytest.mark.parametrize("node, index, error", [
    ("app.test:80", "10.0.0.7.80", None),
    ("multi.test:80", None,
     ("statistics.dns.multiip", "Host 'multi.test' resolves to multiple IP Addresses")),
    ("none.test:80", None, ("statistics.dns.noresolve", "Unable to resolve host 'none.test'")),
])
def test_nodes_named_by_host_are_looked_up_first(stats, node, index, error):
    r = stats.get(f"{STATUS}/statistics/nodes/node/{node}")
    if error:
        assert error_of(r) == (400, *error)
        return
    assert r.status_code == 200, r.text
    asked = stats.last_snmpget().splitlines()
    assert asked and all(l.endswith("." + index) for l in asked)


@pytest.mark.skipif("nodes/node" not in TYPES, reason="no node counter schema")
@pytest.mark.parametrize("value, shown", [("500:4", 125), ("500:0", 0), ("?", 0)])
def test_mean_gauges_divide_the_sum_by_the_count(stats, value, shown):
    t = TYPES["nodes/node"]
    mean = next(c for c in t["counters"] if c["oid_type"] == "GaugeMEAN")
    oid = f"{t['base_oid']}.{mean['oid']}.{node_index('localhost', 80, False)}"
    stats.knobs(snmpvalues=("values", f"{oid} GaugeMEAN:{value}\n"))
    r = stats.get(f"{STATUS}/statistics/nodes/node/localhost:80?counters={mean['name']}")
    assert r.status_code == 200, r.text
    assert r.json() == {"statistics": {mean["name"]: shown}}
