"""Configuration replication over the cluster transport: replicate-config on
one member, ssh with the cluster key and rsync, replicate-receive on the
others.

The transport tests run three installations made by scripts/make-home, each
with its own sshd on a loopback address of its own (127.0.0.2-4, high ports)
and no daemon: they look only at files. The receiver's checks are run
directly with the request in SSH_ORIGINAL_COMMAND, as sshd runs them. The
cluster tests at the end run whole members (daemon, stand-in, sshd) on
network hosts of their own (as root) and look at their REST documents too.
"""
import hashlib
import os
import selectors
import shutil
import signal
import socket
import subprocess
import tarfile
import threading
from pathlib import Path

import pytest

from cluster import cluster  # noqa: F401 (pytest fixture)
from conftest import BUILD, SOURCE, free_port, pid_alive, port_open, wait_for

SSHD = "/usr/sbin/sshd"
needs_sshd = pytest.mark.skipif(not (os.access(SSHD, os.X_OK) and shutil.which("rsync")),
                                reason="needs the sshd and rsync packages")


class Node:
    """An installation with its own sshd on its own loopback address."""

    def __init__(self, root, name, address, join=None, build=BUILD):
        self.name = name
        self.address = address
        self.home = Path(root) / name
        self.ssh_port = free_port()
        argv = [SOURCE / "scripts/make-home", self.home, "--name", name,
                "--port", free_port(), "--bind", "127.0.0.1", "--password", "x",
                "--ssh-port", self.ssh_port, "--ssh-bind", address, "--build", build]
        if join:
            argv += ["--join", join.home]
        subprocess.run([str(a) for a in argv], check=True, stdout=subprocess.DEVNULL)
        self.sshd = None

    @property
    def brix(self):
        return self.home / "brix"

    @property
    def conf(self):
        return self.brix / "conf"

    def start_sshd(self):
        log = open(self.brix / "log/sshd.log", "ab")
        self.sshd = subprocess.Popen(
            [SSHD, "-D", "-e", "-f", str(self.brix / "etc/ssh/sshd_config")],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        assert wait_for(self._listening, 10), (self.brix / "log/sshd.log").read_text()

    def _listening(self):
        return port_open(self.address, self.ssh_port)

    def stop_sshd(self):
        if self.sshd and self.sshd.poll() is None:
            self.sshd.terminate()
            self.sshd.wait(timeout=10)
        self.sshd = None

    def replicate(self, timeout=10):
        return subprocess.run([str(self.brix / "bin/replicate-config"), "--timeout", str(timeout)],
                              capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)

    def receive(self, request, peer="127.0.0.1"):
        """replicate-receive as sshd runs it for a login with the cluster key."""
        env = dict(os.environ, SSH_ORIGINAL_COMMAND=request,
                   SSH_CONNECTION=f"{peer} 50000 {self.address} {self.ssh_port}")
        return subprocess.run([str(self.brix / "bin/replicate-receive")], env=env,
                              capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL)

    def receipt(self, member):
        path = self.brix / "internal-configd/replicate/receipts" / member
        return dict(line.split("\t", 1) for line in path.read_text().splitlines())

    def snapshot_hash(self):
        data = (self.brix / "internal-configd/replicate/snapshot.tar").read_bytes()
        return hashlib.sha256(data).hexdigest()


def tree(conf):
    """relative path -> bytes of every file under conf, .internal-configd aside."""
    out = {}
    for path in sorted(Path(conf).rglob("*")):
        rel = path.relative_to(conf)
        if rel.parts[0] == ".internal-configd" or not path.is_file():
            continue
        out[str(rel)] = path.read_bytes()
    return out


def leftovers(node):
    """Staging directories of a receiver that should be gone."""
    return [p.name for p in node.brix.iterdir() if p.name.startswith(".conf-incoming")]


@pytest.fixture(scope="module")
def nodes(tmp_path_factory):
    root = tmp_path_factory.mktemp("transport")
    alpha = Node(root, "alpha", "127.0.0.2")
    beta = Node(root, "beta", "127.0.0.3", join=alpha)
    gamma = Node(root, "gamma", "127.0.0.4", join=alpha)
    started = []
    try:
        if os.access(SSHD, os.X_OK):
            for n in (alpha, beta, gamma):
                n.start_sshd()
                started.append(n)
        yield alpha, beta, gamma
    finally:
        for n in started:
            n.stop_sshd()


def test_join_shares_cluster_material_and_member_files(nodes):
    alpha, beta, gamma = nodes
    # The joined members' files are in the first member's configuration,
    # each with its control certificate, ssh port and address.
    assert sorted(p.name for p in (alpha.conf / "brixs").iterdir()) == ["alpha", "beta", "gamma"]
    gamma_file = (alpha.conf / "brixs/gamma").read_text()
    assert f"appliance!ssh_port\t{gamma.ssh_port}\n" in gamma_file
    assert "nameip\t127.0.0.4\n" in gamma_file
    der = subprocess.run(["openssl", "x509", "-in", str(gamma.brix / "etc/control/control.public"),
                          "-outform", "DER"], check=True, capture_output=True).stdout
    import base64
    assert f"control!certificate\t{base64.b64encode(der).decode()}\n" in gamma_file
    # One cluster key and CA; host keys of their own, each certified for
    # its own name only; nothing of it under conf/.
    for f in ("ca.pub", "id_ed25519.pub", "known_hosts"):
        assert (beta.brix / "etc/cluster" / f).read_bytes() == (alpha.brix / "etc/cluster" / f).read_bytes()
    assert (beta.brix / "etc/ssh/ssh_host_ed25519_key.pub").read_bytes() != \
        (alpha.brix / "etc/ssh/ssh_host_ed25519_key.pub").read_bytes()
    cert = subprocess.run(["ssh-keygen", "-L", "-f",
                           str(beta.brix / "etc/ssh/ssh_host_ed25519_key-cert.pub")],
                          check=True, capture_output=True, text=True).stdout
    assert "host certificate" in cert and "\n                beta\n" in cert
    assert not list(alpha.conf.rglob("*id_ed25519*")) and not list(alpha.conf.rglob("ca"))
    assert (beta.conf / "commkey").read_bytes() == (alpha.conf / "commkey").read_bytes()


@pytest.mark.parametrize("name", ["bad name", "a;b", "-x", "a_b"])
def test_make_home_refuses_names_that_are_not_host_names(tmp_path, name):
    r = subprocess.run([str(SOURCE / "scripts/make-home"), str(tmp_path / "h"), "--name", name,
                        "--password", "x", "--build", str(BUILD)], capture_output=True, text=True)
    assert r.returncode == 2 and "not a host name" in r.stderr


@needs_sshd
def test_configuration_reaches_every_member_whole(nodes):
    alpha, beta, gamma = nodes
    with open(alpha.conf / "settings.cfg", "a") as f:
        f.write("rest!replulltime\t7\n")
    (alpha.conf / "pools/web").write_text("nodes\t10.0.0.1:80 10.0.0.2:80\n")
    r = alpha.replicate()
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[0] == "Tar file generation successful"
    assert sorted(r.stdout.splitlines()[1:]) == [
        "replicate-config: member beta: success", "replicate-config: member gamma: success"]
    assert r.stderr == ""
    want = tree(alpha.conf)
    for n in (beta, gamma):
        assert tree(n.conf) == want
        internal = n.conf / ".internal-configd"
        assert internal.is_dir() and not any(internal.iterdir())
        assert internal.stat().st_mode & 0o777 == 0o700
        assert leftovers(n) == []
        receipt = alpha.receipt(n.name)
        assert receipt["member"] == n.name and receipt["outcome"] == "success"
        assert receipt["hash"] == alpha.snapshot_hash()
    # The packing member sends nothing to itself.
    assert not (alpha.brix / "internal-configd/replicate/receipts/alpha").exists()


@needs_sshd
def test_member_that_is_down_is_named_and_receives_when_back(nodes):
    alpha, beta, gamma = nodes
    gamma.stop_sshd()
    try:
        (alpha.conf / "pools/down").write_text("nodes\t10.0.0.9:80\n")
        r = alpha.replicate(timeout=5)
        assert r.returncode == 1
        lines = r.stderr.splitlines()
        assert len(lines) == 1 and lines[0].startswith("replicate-config: member gamma: "), r.stderr
        assert "Connection refused" in lines[0]
        assert (beta.conf / "pools/down").exists() and not (gamma.conf / "pools/down").exists()
        assert alpha.receipt("gamma")["outcome"].startswith("failed: ")
    finally:
        gamma.start_sshd()
    r = alpha.replicate()
    assert r.returncode == 0, r.stderr
    assert tree(gamma.conf) == tree(alpha.conf)
    assert alpha.receipt("gamma")["outcome"] == "success"


@needs_sshd
def test_bad_members_are_reported_and_the_others_still_receive(nodes, tmp_path):
    alpha, beta, gamma = nodes
    # Accepts connections and never says a word.
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(16)
    bad = {
        # name: (member file, what its error line says)
        "a;touch pwned": ("", "not a host name"),
        "-oProxyCommand=touch pwned": ("", "not a host name"),
        "$(touch pwned)": ("", "not a host name"),
        "under_score": ("", "not a host name"),
        "refused": ("nameip\t127.0.0.9\nappliance!ssh_port\t9\n", "Connection refused"),
        "silent": (f"nameip\t127.0.0.1\nappliance!ssh_port\t{silent.getsockname()[1]}\n",
                   "time"),
        # beta's sshd, whose host certificate names beta, not this member.
        "impostor": (f"nameip\t127.0.0.3\nappliance!ssh_port\t{beta.ssh_port}\n",
                     "not a listed principal"),
    }
    brixs = alpha.conf / "brixs"
    try:
        for name, (text, _) in bad.items():
            (brixs / name).write_text(text)
        (alpha.conf / "pools/after-bad").write_text("nodes\t10.0.0.3:80\n")
        r = subprocess.run([str(alpha.brix / "bin/replicate-config"), "--timeout", "8"],
                           capture_output=True, text=True, timeout=120, cwd=tmp_path)
        assert r.returncode == 1
        lines = r.stderr.splitlines()
        assert len(lines) == len(bad), r.stderr
        for name, (_, reason) in bad.items():
            line = next((l for l in lines if l.startswith(f"replicate-config: member {name}: ")),
                        None)
            assert line is not None and reason in line, (name, r.stderr)
            assert alpha.receipt(name)["outcome"].startswith("failed: ")
        for n in (beta, gamma):
            assert (n.conf / "pools/after-bad").exists()
        assert not list(tmp_path.iterdir()), "a member name ran as a command"
    finally:
        silent.close()
        for name in bad:
            (brixs / name).unlink(missing_ok=True)
        alpha.replicate()


@needs_sshd
def test_members_are_sent_to_side_by_side_eight_at_most(nodes):
    """Twelve members whose address accepts and never answers: each holds
    its connection until its time-out, so the connections open at once show
    how many members are being sent to side by side."""
    alpha = nodes[0]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    listener.setblocking(False)
    port = listener.getsockname()[1]
    counts = {"open": 0, "most": 0, "total": 0}
    stop = threading.Event()

    def watch():
        # One thread, and in each pass the ends of connections before new
        # ones: a client that ended (its end reached us first) is never
        # counted beside the one that replaced it.
        sel = selectors.DefaultSelector()
        sel.register(listener, selectors.EVENT_READ)
        while not stop.is_set():
            ready = [key.fileobj for key, _ in sel.select(0.1)]
            for conn in ready:
                if conn is listener:
                    continue
                try:
                    while conn.recv(4096):
                        pass
                except BlockingIOError:
                    continue
                except OSError:
                    pass
                sel.unregister(conn)
                conn.close()
                counts["open"] -= 1
            if listener in ready:
                while True:
                    try:
                        conn, _ = listener.accept()
                    except BlockingIOError:
                        break
                    conn.setblocking(False)
                    sel.register(conn, selectors.EVENT_READ)
                    counts["open"] += 1
                    counts["total"] += 1
                    counts["most"] = max(counts["most"], counts["open"])
        for key in list(sel.get_map().values()):
            key.fileobj.close()

    watcher = threading.Thread(target=watch)
    watcher.start()
    names = [f"hang{i}" for i in range(12)]
    brixs = alpha.conf / "brixs"
    try:
        for name in names:
            (brixs / name).write_text(f"nameip\t127.0.0.1\nappliance!ssh_port\t{port}\n")
        r = alpha.replicate(timeout=6)
        assert r.returncode == 1
        assert len(r.stderr.splitlines()) == 12, r.stderr
        assert counts["total"] == 12 and counts["most"] == 8, counts
    finally:
        stop.set()
        watcher.join()
        for name in names:
            (brixs / name).unlink()
        alpha.replicate()


@needs_sshd
def test_a_reader_never_sees_a_mixed_configuration(nodes):
    """Twenty replications of a configuration whose files all carry the
    number of their run, while a reader on beta reads every file over and
    over. A reader opens conf/ once and reads below that directory (as the
    daemon does on a reload): it must find the tree of one run, each file
    whole. The tree it opened may be removed under it once the next one is
    in place; such a read is retried."""
    alpha, beta, gamma = nodes
    files = [f"gen{i}" for i in range(8)]
    extra = alpha.conf / "extra"

    def write_generation(n):
        for name in files:
            # Large enough to be written in many pieces.
            (extra / name).write_text(f"run {n}\n" * 4000)

    def read_all():
        dfd = os.open(beta.conf, os.O_RDONLY | os.O_DIRECTORY)
        try:
            seen = {}
            for name in files:
                fd = os.open(f"extra/{name}", os.O_RDONLY, dir_fd=dfd)
                with os.fdopen(fd, "rb") as f:
                    seen[name] = f.read()
            return seen
        except FileNotFoundError:
            return None  # the tree was retired while being read
        finally:
            os.close(dfd)

    write_generation(0)
    assert alpha.replicate().returncode == 0
    stop = threading.Event()
    problems, reads = [], [0]

    def reader():
        try:
            read_until_stopped()
        except Exception as e:  # reported, not lost with the thread
            problems.append(repr(e))

    def read_until_stopped():
        while not stop.is_set():
            seen = read_all()
            if seen is None:
                continue
            reads[0] += 1
            firsts = {data.partition(b"\n")[0] for data in seen.values()}
            whole = all(data == (data.partition(b"\n")[0] + b"\n") * 4000
                        for data in seen.values())
            if len(firsts) != 1 or not whole:
                problems.append(sorted(firsts))

    t = threading.Thread(target=reader)
    t.start()
    try:
        for n in range(1, 21):
            write_generation(n)
            r = alpha.replicate()
            assert r.returncode == 0, r.stderr
    finally:
        stop.set()
        t.join()
    assert problems == []
    assert reads[0] > 20
    assert (beta.conf / "extra/gen0").read_text() == "run 20\n" * 4000


H = "0" * 64
RSYNC = "rsync --server -tIe.LsfxCIvu --timeout=10 . alpha.tar"


@pytest.mark.parametrize("request_text", [
    "",
    "sh -c id",
    "rsync --server -tIe.LsfxCIvu . alpha.tar",
    f"receive alpha {H} rsync --server --sender -vlogDtpre.iLsfxC . conf",
    f"receive alpha {H} rsync --server -tRe.LsfxCIvu . alpha.tar",
    f"receive alpha {H} rsync --server -tIe.LsfxCIvu --delete . alpha.tar",
    f"receive alpha {H} rsync --server -tIe.LsfxCIvu . ../conf/alpha.tar",
    f"receive alpha {H} rsync --server -tIe.LsfxCIvu . beta.tar",
    f"receive alpha {H} sh --server -tIe.LsfxCIvu . alpha.tar",
    f"receive alpha;id {H} {RSYNC}",
    f"receive -oProxyCommand=x {H} {RSYNC}",
    f"receive alpha $(id) {RSYNC}",
    f"receive alpha {H[:63]} {RSYNC}",
    f"receive alpha {H} {RSYNC}\nsh -c id",
    f"receive alpha {H} {RSYNC} extra",
])
def test_receiver_refuses_every_other_request(nodes, request_text):
    gamma = nodes[2]
    before = tree(gamma.conf)
    r = gamma.receive(request_text)
    assert r.returncode == 1
    assert r.stderr.startswith("replicate-receive: refused"), r.stderr
    assert tree(gamma.conf) == before


def make_snapshot(node, path, members):
    """A snapshot of node's own configuration with `members` added; returns
    its hash."""
    src = path.with_suffix(".d")
    shutil.copytree(node.conf, src, ignore=shutil.ignore_patterns(".internal-configd"))
    for name, text in members.items():
        (src / name).write_text(text)
    with tarfile.open(path, "w") as tar:
        tar.add(src, arcname=".")
    shutil.rmtree(src)
    return hashlib.sha256(path.read_bytes()).hexdigest()


def send(node, tmp_path, snapshot, digest, sender="alpha", peer="127.0.0.2", cut=None):
    """What replicate-config does for one member, with a stand-in for ssh
    that starts the member's replicate-receive as sshd would; with cut, only
    that many bytes of the stream reach the member."""
    shell = tmp_path / "as-sshd"
    receiver = f"\"{node.brix}/bin/replicate-receive\""
    # A cut stream: the stand-in lets go of its own standard input too, so
    # that the sender sees the connection end, as with a dropped one.
    run = f"head -c {cut} <&0 | {receiver} & exec 0<&-; wait $!" if cut else f"exec {receiver}"
    shell.write_text("#!/bin/sh\nshift\nexport SSH_ORIGINAL_COMMAND=\"$*\"\n"
                     f"export SSH_CONNECTION=\"{peer} 50000 127.0.0.4 22\"\n{run}\n")
    shell.chmod(0o755)
    return subprocess.run(["rsync", "-t", "--timeout=10", "-e", str(shell),
                           f"--rsync-path=receive {sender} {digest} rsync", "--",
                           str(snapshot), f"{node.name}:{sender}.tar"],
                          capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)


def test_receiver_takes_a_snapshot_of_the_same_size_and_time(nodes, tmp_path):
    # Two snapshots packed within one second: same size, same time. The
    # second must still arrive whole (a transfer that skipped it would leave
    # the first in place and fail the hash check).
    gamma = nodes[2]
    first, second = tmp_path / "first.tar", tmp_path / "second.tar"
    digests = [make_snapshot(gamma, first, {"pools/same": "nodes\t192.0.2.1:80\n"}),
               make_snapshot(gamma, second, {"pools/same": "nodes\t192.0.2.2:80\n"})]
    assert first.stat().st_size == second.stat().st_size
    stamp = first.stat().st_mtime_ns
    os.utime(second, ns=(stamp, stamp))
    for snap, digest, node in ((first, digests[0], "1"), (second, digests[1], "2")):
        r = send(gamma, tmp_path, snap, digest)
        assert r.returncode == 0, r.stderr
        assert (gamma.conf / "pools/same").read_text() == f"nodes\t192.0.2.{node}:80\n"


def test_receiver_applies_and_tells_daemon_and_traffic_manager(nodes, tmp_path):
    gamma = nodes[2]
    # Stand-ins: a process running a program named like the daemon, and a
    # traffic manager; both end on SIGHUP. A PID file naming a process that
    # is not the daemon (a stale file) must not get it signalled.
    fake = tmp_path / "vorn.configd"
    shutil.copy("/bin/sleep", fake)
    daemon = subprocess.Popen([str(fake), "60"])
    tm = subprocess.Popen(["sleep", "60"])
    other = subprocess.Popen(["sleep", "60"])
    internal = gamma.brix / "internal-configd"
    try:
        (internal / "master-pid").write_text(f"{other.pid} sleep\n")
        (internal / "pid").write_text(f"{daemon.pid} {fake}\n")
        (gamma.brix / "internal/pid").write_text(f"{tm.pid}\n")
        (gamma.brix / "internal/signal").unlink(missing_ok=True)
        snap = tmp_path / "snap.tar"
        digest = make_snapshot(gamma, snap, {"pools/applied": "nodes\t10.1.1.1:80\n"})
        r = send(gamma, tmp_path, snap, digest)
        assert r.returncode == 0, r.stderr
        assert (gamma.conf / "pools/applied").exists()
        assert (gamma.conf / ".internal-configd").stat().st_mode & 0o777 == 0o700
        assert leftovers(gamma) == []
        assert daemon.wait(timeout=10) == -signal.SIGHUP
        assert tm.wait(timeout=10) == -signal.SIGHUP
        assert (gamma.brix / "internal/signal").exists()
        assert pid_alive(other.pid)
    finally:
        for p in (daemon, tm, other):
            p.kill()
            p.wait()
        for f in (internal / "master-pid", internal / "pid", gamma.brix / "internal/pid"):
            f.unlink(missing_ok=True)


@pytest.mark.parametrize("case", ["cut off", "wrong hash", "not allowed"])
def test_receiver_refuses_a_bad_snapshot_and_keeps_its_configuration(nodes, tmp_path, case):
    gamma = nodes[2]
    snap = tmp_path / "snap.tar"
    # Large enough that a cut stream cannot hold it.
    digest = make_snapshot(gamma, snap, {"pools/never": "nodes\t10.2.2.2:80\n" * 20000})
    cut, reason = None, "hash mismatch"
    if case == "cut off":
        cut, reason = 50000, "snapshot not received"
    elif case == "wrong hash":
        digest = hashlib.sha256(b"other").hexdigest()
    mine = gamma.conf / "brixs/gamma"
    saved = mine.read_text()
    if case == "not allowed":
        mine.write_text(saved + "cluster_comms!allowed_update_hosts\tbeta 127.0.0.3\n")
        reason = "sender alpha (127.0.0.2) is not in cluster_comms!allowed_update_hosts"
    try:
        before = tree(gamma.conf)
        r = send(gamma, tmp_path, snap, digest, cut=cut)
        assert r.returncode != 0
        assert f"replicate-receive: " in r.stderr and reason in r.stderr, r.stderr
        assert tree(gamma.conf) == before
        assert leftovers(gamma) == []
    finally:
        mine.write_text(saved)


def test_allowed_update_hosts_admits_by_name_or_address(nodes, tmp_path):
    gamma = nodes[2]
    mine = gamma.conf / "brixs/gamma"
    saved = mine.read_text()
    try:
        for allowed, peer in (("alpha", "10.9.9.9"), ("beta 127.0.0.2", "127.0.0.2")):
            mine.write_text(saved + f"cluster_comms!allowed_update_hosts\t{allowed}\n")
            snap = tmp_path / f"{peer}.tar"
            digest = make_snapshot(gamma, snap, {"pools/admitted": allowed})
            r = send(gamma, tmp_path, snap, digest, peer=peer)
            assert r.returncode == 0, (allowed, r.stderr)
            assert (gamma.conf / "pools/admitted").read_text() == allowed
    finally:
        mine.write_text(saved)


@pytest.mark.skipif(os.geteuid() != 0, reason="mounts a small file system")
def test_receiver_with_a_full_disk_keeps_its_configuration(tmp_path):
    mnt = tmp_path / "small"
    mnt.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", str(mnt)], check=True)
    try:
        # Of the built programs the receiver needs only exchange-dirs.
        build = tmp_path / "build"
        (build / "dist").mkdir(parents=True)
        shutil.copy(BUILD / "dist/exchange-dirs", build / "dist")
        node = Node(mnt, "delta", "127.0.0.5", build=build)
        snap = tmp_path / "snap.tar"
        digest = make_snapshot(node, snap, {"pools/big": "x" * 600000})
        # Room for the snapshot to arrive, not for it to be unpacked too.
        free = os.statvfs(mnt)
        with open(mnt / "filler", "wb") as f:
            f.write(b"\0" * (free.f_bavail * free.f_frsize - snap.stat().st_size - 100000))
        before = tree(node.conf)
        r = send(node, tmp_path, snap, digest)
        assert r.returncode != 0
        assert "replicate-receive: " in r.stderr and "No space left on device" in r.stderr, r.stderr
        assert tree(node.conf) == before
        assert leftovers(node) == []
    finally:
        subprocess.run(["umount", "-l", str(mnt)], check=False)


# --- whole members on network hosts of their own -------------------------

POOLS = "/api/tm/8.3/config/active/pools"


def replicate_on(member, timeout=10):
    return member.run([member.home / "brix/bin/replicate-config", "--timeout", timeout],
                      timeout=120)


def pool(node):
    return {"properties": {"basic": {"nodes_table": [{"node": node}]}}}


def same_document(member, path, want):
    r = member.get(path)
    return r.status_code == 200 and r.json() == want


def test_put_on_one_member_reaches_the_others_files_and_documents(cluster):
    a, b, c = cluster.members
    r = a.put(f"{POOLS}/replicated", pool("192.0.2.7:80"))
    assert r.status_code in (200, 201), r.text
    r = replicate_on(a)
    assert r.returncode == 0, r.stderr
    assert "Tar file generation successful" in r.stdout
    want_file = (a.conf / "pools/replicated").read_bytes()
    want_doc = a.get(f"{POOLS}/replicated").json()
    for m in (b, c):
        assert (m.conf / "pools/replicated").read_bytes() == want_file
        assert sorted(p.name for p in (m.conf / "brixs").iterdir()) == \
            sorted(x.name for x in cluster.members)
        # The member's daemon re-reads its configuration on the signal.
        assert wait_for(lambda: same_document(m, f"{POOLS}/replicated", want_doc), 20), \
            m.log_text()


def test_member_down_is_named_and_receives_after_it_returns(cluster):
    a, b, c = cluster.members
    c.stop_sshd()
    try:
        r = a.put(f"{POOLS}/while-down", pool("192.0.2.8:80"))
        assert r.status_code in (200, 201), r.text
        r = replicate_on(a, timeout=5)
        assert r.returncode == 1
        assert r.stderr.startswith(f"replicate-config: member {c.name}: "), r.stderr
        assert len(r.stderr.splitlines()) == 1, r.stderr
        assert (b.conf / "pools/while-down").exists()
        assert not (c.conf / "pools/while-down").exists()
    finally:
        c.start_sshd()
    assert wait_for(lambda: c.run(["true"]).returncode == 0 and
                    replicate_on(a).returncode == 0, 20)
    want = a.get(f"{POOLS}/while-down").json()
    assert wait_for(lambda: same_document(c, f"{POOLS}/while-down", want), 20), c.log_text()


def test_daemon_replicates_after_a_change_and_names_a_member_that_is_down(cluster):
    """The whole path without a hand-run replicate-config: A's daemon runs it
    after a PUT, over the real transport; a member that is down is named in
    A's log and receives the change with the next run after it is back."""
    a, b, c = cluster.members
    lull = 1
    r = a.put("/api/tm/8.3/config/active/global_settings",
              {"properties": {"rest_api": {"replicate_lull": lull, "replicate_absolute": 3}}})
    assert r.status_code == 200, r.text
    # The change that wrote the settings waits with the timers before it;
    # its run (at the latest after the old absolute time) ends that wait.
    assert wait_for(lambda: b.get("/api/tm/8.3/config/active/global_settings").json()
                    ["properties"]["rest_api"]["replicate_lull"] == lull, 60), a.log_text()
    c.stop_sshd()
    try:
        r = a.put(f"{POOLS}/daemon-run", pool("192.0.2.9:80"))
        assert r.status_code in (200, 201), r.text
        want = a.get(f"{POOLS}/daemon-run").json()
        assert wait_for(lambda: same_document(b, f"{POOLS}/daemon-run", want), 60), a.log_text()
        named = f"replicate-config: member {c.name}: "
        assert wait_for(lambda: any("replicateerror" in l and named in l
                                    for l in a.log_text().splitlines()), 30), a.log_text()
        assert "Config replication failed" in a.log_text()
        assert not (c.conf / "pools/daemon-run").exists()
    finally:
        c.start_sshd()
    assert wait_for(lambda: c.run(["true"]).returncode == 0, 20)
    r = a.put(f"{POOLS}/after-return", pool("192.0.2.10:80"))
    assert r.status_code in (200, 201), r.text
    for name in ("daemon-run", "after-return"):
        want = a.get(f"{POOLS}/{name}").json()
        assert wait_for(lambda: same_document(c, f"{POOLS}/{name}", want), 60), c.log_text()
