# Figures of replication, measured with the real replicate-config:
#  - how long one run holds the commit lock (from the program's start to its
#    packing line) with 10 and with 10,000 objects in the configuration,
#    side by side, and how long a PUT issued while the program packs waits;
#  - as root only: how long a change made on one member of a three-member
#    cluster (network namespaces, sshd and rsync as in the tests) takes to
#    be served by the other two, beside the lull time that the daemon waits
#    on purpose, so that the transfer's share shows.
source "$(dirname "$0")/lib.sh"

: "${VORN_SOURCE_DIR:=$(cd "$(dirname "$0")/.." && pwd)}"
: "${VORN_BUILD_DIR:=$VORN_SOURCE_DIR/build/release}"
export VORN_SOURCE_DIR VORN_BUILD_DIR LC_ALL=C

cat > "$BENCH_TMP/packing.py" <<'PY'
"""Lock hold time of packing: a wrapper around replicate-config notes when
the program starts and when its packing line passes; a PUT issued as soon as
the program starts shows how long a request waits behind the packing."""
import json, os, socket, statistics, subprocess, sys, threading, time
from pathlib import Path
import requests

src, build, tmp = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
RUNS = 5
WRAPPER = r"""#!/bin/sh
d=$(dirname "$0")
start=$(date +%s.%N)
echo "start $start" >> "$d/../replicate-times"
"$0.real" "$@" | while IFS= read -r line; do
    printf '%s\n' "$line"
    case "$line" in *"Tar file generation successful"*)
        echo "packed $start $(date +%s.%N)" >> "$d/../replicate-times" ;;
    esac
done
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def measure(objects):
    home = tmp / f"home-{objects}"
    port = free_port()
    subprocess.run([src / "scripts/make-home", home, "--name", "bench", "--port", str(port),
                    "--bind", "127.0.0.1", "--password", "benchpass", "--build", build],
                   check=True, stdout=subprocess.DEVNULL)
    conf = home / "brix/conf"
    for i in range(objects):
        (conf / f"pools/p{i}").write_text(f"max_connection_attempts\t{i % 7}\nnote\tbench pool {i}\n")
    with (conf / "settings.cfg").open("a") as f:
        f.write("rest!replulltime\t1\nrest!repabstime\t1\n")
    real = home / "brix/bin/replicate-config"
    real.rename(real.with_name("replicate-config.real"))
    real.write_text(WRAPPER)
    real.chmod(0o755)
    times = home / "brix/replicate-times"
    env = dict(os.environ, VORNHOME=str(home))
    daemon = subprocess.Popen([home / "brix/bin/vorn.configd", "-s"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = f"http://127.0.0.1:{port}/api/tm/8.3/config/active/rate"
    s = requests.Session()
    s.auth = ("admin", "benchpass")

    def put(n):
        r = s.put(f"{url}/bench{n}", data=json.dumps({"properties": {"basic": {
            "max_rate_per_second": n + 1}}}), headers={"Content-Type": "application/json"})
        assert r.status_code in (200, 201), r.text

    try:
        for _ in range(600):
            try:
                s.get(url, timeout=1)
                break
            except requests.RequestException:
                time.sleep(0.1)
        held, waits = [], []

        def lines(kind):
            text = times.read_text() if times.exists() else ""
            return [l.split() for l in text.splitlines() if l.startswith(kind)]

        def wait_until(test):
            deadline = time.time() + 120
            while not test():
                assert time.time() < deadline, "replication run did not come"
                time.sleep(0.002)

        for run in range(RUNS):
            # Measured run 2*run; the PUT that waits behind its packing lands
            # during distribution and causes run 2*run+1, which is let pass.
            put(run)
            wait_until(lambda: len(lines("start")) > 2 * run)
            t0 = time.monotonic()
            put(1000 + run)
            waits.append((time.monotonic() - t0) * 1000)
            wait_until(lambda: len(lines("packed")) > 2 * run)
            _, started, packed = lines("packed")[2 * run]
            held.append((float(packed) - float(started)) * 1000)
            wait_until(lambda: len(lines("packed")) > 2 * run + 1)
            time.sleep(1)
        return statistics.median(held), statistics.median(waits)
    finally:
        daemon.terminate()
        daemon.wait(timeout=30)


results = {n: measure(n) for n in (10, 10000)}
for n, (held, wait) in results.items():
    print(f"packing with {n:>6} objects: lock held {held:8.1f} ms (median of {RUNS}), "
          f"a PUT issued at the program's start waited {wait:8.1f} ms")
print(f"ratio 10,000 / 10 objects: {results[10000][0] / results[10][0]:.1f}")
PY

/usr/bin/python3 "$BENCH_TMP/packing.py" "$VORN_SOURCE_DIR" "$VORN_BUILD_DIR" "$BENCH_TMP"

if [ "$(id -u)" -ne 0 ]; then
    echo "three-member cluster: not measured (needs root for network namespaces)"
    exit 0
fi

cat > "$BENCH_TMP/spread.py" <<'PY'
"""A change on member A until B and C both serve it."""
import statistics, sys, time
sys.path.insert(0, sys.argv[1] + "/tests/e2e")
from cluster import Cluster

RUNS = 5
LULL = 1
with Cluster(sys.argv[2]) as c:
    a, b, c_ = c.members
    settings = "/api/tm/8.3/config/active/global_settings"
    r = a.put(settings, {"properties": {"rest_api": {"replicate_lull": LULL,
                                                     "replicate_absolute": LULL}}})
    assert r.status_code == 200, r.text
    # The settings themselves travel with the first run (absolute time as
    # it was before); B and C then have them too.
    for m in (b, c_):
        deadline = time.time() + 120
        while m.get(settings).json()["properties"]["rest_api"]["replicate_lull"] != LULL:
            assert time.time() < deadline, m.log_text()
            time.sleep(0.2)
    time.sleep(2)
    spread = []
    for run in range(RUNS):
        path = f"/api/tm/8.3/config/active/rate/spread{run}"
        r = a.put(path, {"properties": {"basic": {"max_rate_per_second": run + 1}}})
        assert r.status_code == 201, r.text
        t0 = time.monotonic()
        waiting = {b, c_}
        deadline = time.time() + 120
        while waiting:
            assert time.time() < deadline, a.log_text()
            waiting = {m for m in waiting if m.get(path).status_code != 200}
            time.sleep(0.02)
        spread.append(time.monotonic() - t0)
        time.sleep(2)
    print(f"three members: a change reaches both others in {statistics.median(spread):.2f} s "
          f"(median of {RUNS}), of which {LULL} s is the absolute/lull wait "
          f"({min(spread):.2f} .. {max(spread):.2f} s)")
PY

/usr/bin/python3 "$BENCH_TMP/spread.py" "$VORN_SOURCE_DIR" "$BENCH_TMP/cluster"
