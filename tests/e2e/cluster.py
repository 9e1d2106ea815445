"""A cluster of three members on separate network hosts.

As root, each member lives in a network namespace of its own, joined to the
others by a bridge in the root namespace, so that every member has its own
address, its own loopback and its own ports, as on separate machines. The
test process reaches the members' addresses through the bridge. Without root
(scripts/demo-cluster only) the members share the host and listen on the
loopback addresses 127.0.0.2 to 127.0.0.4 with ports of their own.

Each member is an installation made by scripts/make-home (the first one on
its own, the others joined to it), running its own daemon, traffic-manager
stand-in and sshd. Everything made here is removed again by the name of the
namespace, bridge or link it created and by the PID of the process it started.

Tests use the module-scoped fixture `cluster`:

    from cluster import cluster  # noqa: F401 (pytest fixture)

    def test_x(cluster):
        a, b, c = cluster.members
        a.put("/api/tm/8.3/config/active/pools/p", {...})
"""
import ipaddress
import itertools
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import warnings
from pathlib import Path

import pytest
import requests
import urllib3

sys.path.insert(0, str(Path(__file__).resolve().parent))
from conftest import BUILD, SOURCE, free_port, pid_alive, port_open, wait_for  # noqa: E402

USER = "admin"
PASSWORD = "cluster-pass"
LETTERS = "abcdefghijklmnopqrstuvwxyz"
# Ports inside a namespace: every member has its own, so all use the same.
NS_REST_PORT = 9070
NS_CLUSTER_PORT = 9080
NS_SSH_PORT = 22

_serial = itertools.count()


def netns_usable():
    """Root, and `ip netns` works here."""
    if os.geteuid() != 0 or shutil.which("ip") is None:
        return False
    return subprocess.run(["ip", "netns", "list"], capture_output=True).returncode == 0


def _ip(*args, check=True):
    return subprocess.run(["ip", *args], check=check, capture_output=True, text=True)


def _used_networks():
    """The IPv4 networks routed or addressed anywhere the root namespace sees."""
    nets = []
    for line in _ip("-4", "route", "show", "table", "all").stdout.splitlines() + \
            _ip("-4", "-o", "addr", "show").stdout.splitlines():
        for word in line.split():
            try:
                nets.append(ipaddress.ip_network(word, strict=False))
            except ValueError:
                pass
    return [n for n in nets if n.prefixlen > 0]


def _pick_subnet():
    used = _used_networks()
    rng = random.Random()
    for _ in range(200):
        net = ipaddress.ip_network(f"10.{rng.randrange(100, 250)}.{rng.randrange(1, 255)}.0/24")
        if not any(net.overlaps(u) for u in used):
            return net
    raise RuntimeError("no free 10.X.Y.0/24 network")


def _stop_pid(pid, timeout=10):
    if not pid or not pid_alive(pid):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    if not wait_for(lambda: not pid_alive(pid), timeout):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class Member:
    """One installation with its daemon, traffic-manager stand-in and sshd."""

    def __init__(self, cluster, index, name, address, rest_port, cluster_port, ssh_port, ns):
        self.cluster = cluster
        self.index = index
        self.name = name
        self.address = address
        self.rest_port = rest_port
        self.cluster_port = cluster_port
        self.ssh_port = ssh_port
        self.ns = ns  # namespace name, or None on the shared host
        self.home = cluster.root / name
        self.user = USER
        self.password = PASSWORD
        self.procs = {}  # role -> Popen
        self.session = requests.Session()
        self.session.auth = (USER, PASSWORD)

    # --- paths ----------------------------------------------------------
    @property
    def conf(self):
        return self.home / "brix/conf"

    @property
    def daemon_log(self):
        return self.home / "brix/log/errors"

    @property
    def standin_log(self):
        return self.home / "brix/log/tm-standin.log"

    @property
    def sshd_log(self):
        return self.home / "brix/log/sshd.log"

    @property
    def sshd_config(self):
        return self.home / "brix/etc/ssh/sshd_config"

    def log_text(self, path=None):
        try:
            return Path(path or self.daemon_log).read_text(errors="replace")
        except OSError:
            return ""

    # --- running things in the member's host -----------------------------
    def argv(self, argv):
        """The command line that runs argv on this member's host."""
        argv = [str(a) for a in argv]
        return ["ip", "netns", "exec", self.ns, *argv] if self.ns else argv

    def env(self, **extra):
        env = dict(os.environ)
        env["VORNHOME"] = str(self.home)
        env.update(extra)
        return env

    def run(self, argv, **kw):
        """Runs argv to completion on this member's host."""
        kw.setdefault("capture_output", True)
        kw.setdefault("text", True)
        kw.setdefault("env", self.env())
        kw.setdefault("timeout", 60)
        return subprocess.run(self.argv(argv), **kw)

    def popen(self, role, argv, log):
        out = open(log, "ab")
        try:
            p = subprocess.Popen(self.argv(argv), env=self.env(), stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        finally:
            out.close()
        self.procs[role] = p
        return p

    def _stop_role(self, role):
        p = self.procs.pop(role, None)
        if p is None:
            return
        _stop_pid(p.pid)
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()

    # --- the member's processes ------------------------------------------
    def start_sshd(self):
        # Only once make-home has given the installation an sshd of its own.
        if self.sshd_config.exists() and Path("/usr/sbin/sshd").exists():
            Path("/run/sshd").mkdir(mode=0o755, exist_ok=True)
            self.popen("sshd", ["/usr/sbin/sshd", "-D", "-e", "-f", self.sshd_config],
                       self.sshd_log)
            assert wait_for(self._sshd_listening, 15), \
                f"{self.name}: sshd does not listen: " + self.log_text(self.sshd_log)

    def _sshd_listening(self):
        return port_open(self.address, self.ssh_port)

    def stop_sshd(self):
        self._stop_role("sshd")

    def start_standin(self):
        before = self.log_text(self.standin_log).count("listening")
        self.popen("standin", [self.home / "brix/bin/vorn-tm-standin", self.home],
                   self.home / "brix/log/tm-standin.out")
        assert wait_for(lambda: self.log_text(self.standin_log).count("listening") > before, 15), \
            f"{self.name}: stand-in did not start: " + self.log_text(self.standin_log)

    def stop_standin(self):
        self._stop_role("standin")

    def start_daemon(self):
        before = self.log_text().count("REST API started")
        self.popen("daemon", [self.home / "brix/bin/vorn.configd", "-s"],
                   self.home / "brix/log/configd.out")
        assert wait_for(lambda: self.log_text().count("REST API started") > before, 30), \
            f"{self.name}: daemon did not start: " + self.log_text()
        assert wait_for(self.answers, 30), f"{self.name}: daemon does not answer: " + self.log_text()

    def stop_daemon(self):
        self._stop_role("daemon")

    def start(self):
        self.start_sshd()
        self.start_standin()
        self.start_daemon()

    def stop(self):
        self.stop_daemon()
        self.stop_standin()
        self.stop_sshd()

    @property
    def daemon_pid(self):
        p = self.procs.get("daemon")
        return p.pid if p and p.poll() is None else None

    # --- REST --------------------------------------------------------------
    def url(self, path=""):
        """The member's REST API as the test process reaches it: TLS from
        the bridge; on loopback addresses the client's address is 127.0.0.1,
        which the daemon serves in plain HTTP."""
        host = f"[{self.address}]" if ":" in self.address else self.address
        scheme = "https" if self.ns else "http"
        return f"{scheme}://{host}:{self.rest_port}{path}"

    def request(self, method, path, body=None, **kw):
        if body is not None and not isinstance(body, (bytes, str)):
            body = json.dumps(body)
            kw.setdefault("headers", {})["Content-Type"] = "application/json"
        kw.setdefault("timeout", 30)
        # Per request: a CA bundle named in the environment would override
        # the session's setting. Members present self-signed certificates.
        kw.setdefault("verify", False)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", urllib3.exceptions.InsecureRequestWarning)
            return self.session.request(method, self.url(path), data=body, **kw)

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def put(self, path, body, **kw):
        return self.request("PUT", path, body, **kw)

    def delete(self, path, **kw):
        return self.request("DELETE", path, **kw)

    def answers(self):
        try:
            return self.get("/api/tm/", timeout=5).status_code == 200
        except requests.RequestException:
            return False

    def __repr__(self):
        return f"Member({self.name} {self.address}:{self.rest_port})"


class Cluster:
    """Members on hosts of their own (namespaces) or on loopback addresses."""

    def __init__(self, root, size=3, netns=None, build=BUILD):
        self.root = Path(root)
        self.size = size
        self.netns = netns_usable() if netns is None else netns
        self.build = Path(build)
        self.tag = f"{os.getpid()}{next(_serial)}"
        self.namespaces = []
        self.links = []  # root-namespace links to delete (bridge, veth ends)
        self.hosts_dirs = []
        self.members = []

    # --- network -------------------------------------------------------------
    def _make_network(self):
        """Namespaces, bridge, veth pairs and addresses; the members' names
        resolve in every namespace through its own hosts file."""
        net = _pick_subnet()
        hosts = list(net.hosts())
        bridge = f"vt{self.tag}br"
        _ip("link", "add", bridge, "type", "bridge")
        self.links.append(bridge)
        _ip("addr", "add", f"{hosts[253]}/{net.prefixlen}", "dev", bridge)
        _ip("link", "set", bridge, "up")
        entries = []
        for i in range(self.size):
            ns = f"vornt-{self.tag}-{LETTERS[i]}"
            _ip("netns", "add", ns)
            self.namespaces.append(ns)
            veth = f"vt{self.tag}{LETTERS[i]}"
            _ip("link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns", ns)
            self.links.append(veth)
            _ip("link", "set", veth, "master", bridge)
            _ip("link", "set", veth, "up")
            address = str(hosts[i])
            _ip("-n", ns, "link", "set", "lo", "up")
            _ip("-n", ns, "addr", "add", f"{address}/{net.prefixlen}", "dev", "eth0")
            _ip("-n", ns, "link", "set", "eth0", "up")
            entries.append((ns, address, f"tm-{LETTERS[i]}"))
        hosts_text = "127.0.0.1\tlocalhost\n::1\tlocalhost\n" + \
            "".join(f"{address}\t{name}\n" for _, address, name in entries)
        for ns, _, _ in entries:
            d = Path("/etc/netns") / ns
            d.mkdir(parents=True, exist_ok=True)
            self.hosts_dirs.append(d)
            (d / "hosts").write_text(hosts_text)
        return [(ns, address, name, NS_REST_PORT, NS_CLUSTER_PORT, NS_SSH_PORT)
                for ns, address, name in entries]

    def _loopback_places(self):
        places = []
        for i in range(self.size):
            address = f"127.0.0.{i + 2}"
            places.append((None, address, address, free_port(), free_port(), free_port()))
        return places

    # --- installations ---------------------------------------------------------
    def _make_home(self, m, join=None):
        argv = [SOURCE / "scripts/make-home", m.home, "--name", m.name, "--port", m.rest_port,
                "--bind", "*" if m.ns else m.address, "--cluster-port", m.cluster_port,
                "--ssh-port", m.ssh_port, "--ssh-bind", m.address,
                "--user", USER, "--password", PASSWORD, "--build", self.build]
        if join is not None:
            argv += ["--join", join.home]
        subprocess.run([str(a) for a in argv], check=True, stdout=subprocess.DEVNULL)

    def _share_member_files(self):
        """Every member starts with the member files of all: what a first
        replication from the first member would carry."""
        for m in self.members:
            for other in self.members:
                if other is not m:
                    shutil.copy2(other.conf / "brixs" / other.name, m.conf / "brixs" / other.name)

    def start(self):
        places = self._make_network() if self.netns else self._loopback_places()
        for i, (ns, address, name, rest_port, cluster_port, ssh_port) in enumerate(places):
            m = Member(self, i, name, address, rest_port, cluster_port, ssh_port, ns)
            self._make_home(m, join=self.members[0] if self.members else None)
            self.members.append(m)
        self._share_member_files()
        for m in self.members:
            m.start()
        return self

    def close(self):
        for m in self.members:
            m.stop()
        for ns in self.namespaces:
            # Whatever still runs in a namespace of ours (sshd sessions,
            # replication children) was started by us.
            for pid in _ip("netns", "pids", ns, check=False).stdout.split():
                _stop_pid(int(pid), timeout=3)
            _ip("netns", "del", ns, check=False)
        for link in self.links:
            _ip("link", "del", link, check=False)
        for d in self.hosts_dirs:
            shutil.rmtree(d, ignore_errors=True)
        self.namespaces, self.links, self.hosts_dirs = [], [], []

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.close()
            raise

    def __exit__(self, *exc):
        self.close()

    def member(self, name):
        return next(m for m in self.members if m.name == name)


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """Three members, each on a network host of its own."""
    if not netns_usable():
        pytest.skip("needs root and `ip netns`")
    root = tmp_path_factory.mktemp("cluster")
    with Cluster(root) as c:
        yield c
    # Three installations with their programs: not worth keeping.
    shutil.rmtree(root, ignore_errors=True)


def _demo(argv):
    """scripts/demo-cluster: three members until Ctrl-C."""
    build = Path(argv[0]) if argv else BUILD
    root = Path(tempfile.mkdtemp(prefix="vorn-demo-cluster-"))
    c = Cluster(root, build=build)
    # Ctrl-C and a plain kill both end the demo through the clean-up below,
    # also when started in the background with SIGINT ignored.
    def interrupt(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGINT, interrupt)
    signal.signal(signal.SIGTERM, interrupt)
    try:
        c.start()
        mode = "network namespaces" if c.netns else "loopback addresses"
        print(f"three members on {mode}, installations under {root}")
        print(f"credentials: {USER}:{PASSWORD}")
        for m in c.members:
            print(f"  {m.name:10} {m.url('/api/tm/')}   log {m.daemon_log}")
            if m.ns:
                print(f"{'':13}plain HTTP inside: ip netns exec {m.ns} "
                      f"curl -u {USER}:{PASSWORD} http://127.0.0.1:{m.rest_port}/api/tm/")
        print(f"try: curl -k -u {USER}:{PASSWORD} "
              f"{c.members[0].url('/api/tm/8.3/config/active/traffic_managers')}")
        print("Ctrl-C removes everything")
        while True:
            time.sleep(60)
    except KeyboardInterrupt:
        pass
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        c.close()
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(_demo(sys.argv[1:]))
