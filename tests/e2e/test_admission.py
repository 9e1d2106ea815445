"""The allow list of the security settings (key controlallow): address
entries admit at once; host-name entries admit a client only when its
address has a reverse name that resolves back to that address. Everyone
else gets 403 auth.ip_restricted on the first request and the connection
closes."""
import os
import shutil
import signal
import socket
import subprocess

import pytest

from conftest import Daemon, basic, wait_for
from test_tls import get, tls_conn

REFUSED = b'{"error_id":"auth.ip_restricted","error_text":"Client IP address not in whitelist."}'


class EnvDaemon(Daemon):
    """A worker started with extra environment (the resolver's files)."""

    def __init__(self, home, **env):
        self.home = home
        self.proc = home.start("-s", env=home.env(**env))
        home.wait_started()
        assert wait_for(self._accepting, 10), home.log_text()


def set_allow_list(home, entries):
    (home.conf / "security").write_text(f"controlallow\t{entries}\n")


def request(d, source):
    """Status, body and whether the daemon then closed, for one GET from
    `source` (plain HTTP from 127.0.0.1, TLS from anywhere else)."""
    if source == "127.0.0.1":
        c = d.connect()
    else:
        c = tls_conn(d.home.port, source)
    r = get(c, "/api/tm/", basic(*d.auth))
    closed = c.closed_by_peer(timeout=2)
    c.close()
    return r.status, r.body, closed


def admitted_now(d, source):
    try:
        return request(d, source)[0] == 200
    except OSError:
        return False


def assert_admission(d, admitted, refused):
    for source in admitted:
        status, _, _ = request(d, source)
        assert status == 200, source
    for source in refused:
        assert request(d, source) == (403, REFUSED, True), source


def test_address_entries(home):
    set_allow_list(home, "127.0.0.3/32 10.0.0.0/8")
    d = Daemon(home)
    try:
        assert_admission(d, admitted=["127.0.0.3"], refused=["127.0.0.2", "127.0.0.1"])

        # A new list applies to connections made after it is read. (The
        # change closes connections that have not sent a request yet, so a
        # probe can meet that.)
        set_allow_list(home, "127.0.0.2 127.0.0.1")
        assert wait_for(lambda: admitted_now(d, "127.0.0.2"), 5)
        assert_admission(d, admitted=["127.0.0.1"], refused=["127.0.0.3"])
    finally:
        d.stop()


def free_udp_tcp_port():
    for _ in range(20):
        with socket.socket() as t, socket.socket(type=socket.SOCK_DGRAM) as u:
            t.bind(("127.0.0.1", 0))
            port = t.getsockname()[1]
            try:
                u.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port")


def dns_answers(port):
    """True once something answers DNS queries on the port."""
    query = bytes.fromhex("abcd01000001000000000000") + b"\x04good\x04test\x00\x00\x01\x00\x01"
    with socket.socket(type=socket.SOCK_DGRAM) as s:
        s.settimeout(0.2)
        try:
            s.sendto(query, ("127.0.0.1", port))
            return s.recv(512)[:2] == b"\xab\xcd"
        except OSError:
            return False


@pytest.fixture
def resolver(tmp_path):
    """A name server with honest and dishonest reverse names, and the files
    that point a daemon at it:
      127.0.0.2 <-> good.test         (forward-confirmed)
      127.0.0.4  -> liar.test -> 127.0.0.9 (not confirmed)
      127.0.0.5  no reverse name
      127.0.0.6 <-> viahosts.test     (from the hosts file)"""
    dnsmasq = shutil.which("dnsmasq") or "/usr/sbin/dnsmasq"
    if not os.access(dnsmasq, os.X_OK):
        pytest.skip("dnsmasq not installed (package dnsmasq-base)")
    port = free_udp_tcp_port()
    proc = subprocess.Popen(
        [dnsmasq, "--no-daemon", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
         "--pid-file=", f"--port={port}", "--listen-address=127.0.0.1", "--bind-interfaces",
         "--local=/test/", "--local=/127.in-addr.arpa/",
         "--host-record=good.test,127.0.0.2",
         "--ptr-record=4.0.0.127.in-addr.arpa,liar.test",
         "--host-record=liar.test,127.0.0.9"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_for(lambda: dns_answers(port), 5), "dnsmasq did not start"
        (tmp_path / "resolv.conf").write_text("nameserver 127.0.0.1\n")
        (tmp_path / "hosts").write_text("127.0.0.6 viahosts.test\n")
        yield {"VORN_RESOLV_CONF": str(tmp_path / "resolv.conf"),
               "VORN_HOSTS_FILE": str(tmp_path / "hosts"),
               "VORN_DNS_PORT": str(port)}
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=5)


def test_host_name_entries_need_forward_confirmation(home, resolver):
    set_allow_list(home, "*.TEST")
    d = EnvDaemon(home, **resolver)
    try:
        assert_admission(d, admitted=["127.0.0.2", "127.0.0.6"],
                         refused=["127.0.0.4", "127.0.0.5", "127.0.0.1"])
    finally:
        d.stop()


ESTABLISHED, CLOSE_WAIT = "01", "08"


def server_sockets(port, source, state):
    """The daemon's sockets on the port to clients at `source` in that TCP
    state (on the IPv6 wildcard, IPv4 clients appear in tcp6, mapped)."""
    want_remote = "".join(f"{int(b):02X}" for b in reversed(source.split(".")))
    n = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                local, remote, st = line.split()[1:4]
                if (local.endswith(f":{port:04X}") and remote.split(":")[0].endswith(want_remote)
                        and st == state):
                    n += 1
    return n


def test_lookups_do_not_hold_up_others_and_quitters_are_dropped(home, tmp_path):
    # A name server that never answers: every reverse look-up waits for
    # its time-out (seconds).
    silent = socket.socket(type=socket.SOCK_DGRAM)
    silent.bind(("127.0.0.1", 0))
    (tmp_path / "resolv.conf").write_text("nameserver 127.0.0.1\n")
    (tmp_path / "hosts").write_text("")
    set_allow_list(home, "127.0.0.1 *.test")
    d = EnvDaemon(home, VORN_RESOLV_CONF=str(tmp_path / "resolv.conf"),
                  VORN_HOSTS_FILE=str(tmp_path / "hosts"),
                  VORN_DNS_PORT=str(silent.getsockname()[1]))
    try:
        auth = basic(*d.auth)
        waiting = socket.create_connection(("127.0.0.1", home.port), timeout=5,
                                           source_address=("127.0.0.7", 0))
        waiting.sendall(f"GET /api/tm/ HTTP/1.1\r\nAuthorization: {auth}\r\n\r\n".encode())
        # A client that came later is answered while the first one's
        # look-up is still pending: it has had no answer yet.
        c = d.connect()
        assert get(c, "/api/tm/", auth).status == 200
        c.close()
        waiting.setblocking(False)
        with pytest.raises(BlockingIOError):
            waiting.recv(1)

        assert server_sockets(home.port, "127.0.0.7", ESTABLISHED) == 1
        waiting.close()
        assert wait_for(lambda: server_sockets(home.port, "127.0.0.7", CLOSE_WAIT) == 0, 10)
    finally:
        d.stop()
        silent.close()
