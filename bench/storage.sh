# Figures of the configuration store, each beside a reference measured in
# the same run:
#  - GET of one object and of the listing of 10,000 objects, against nginx
#    serving the same bytes as static files (keep-alive, plain HTTP);
#  - GET of one object through the oldest API version, against the same
#    through the live one;
#  - sequential PUTs on one keep-alive connection, each a durable write,
#    against fsync_loop doing the bare write, fsync, rename and directory
#    fsync in the same directories (the disk's limit);
#  - start-up time and resident memory with 10,000 objects on disk, against
#    the same daemon with an empty configuration.
source "$(dirname "$0")/lib.sh"

: "${VORN_SOURCE_DIR:=$(cd "$(dirname "$0")/.." && pwd)}"
: "${VORN_BUILD_DIR:=$VORN_SOURCE_DIR/build/release}"
export LC_ALL=C

objects=10000
puts=300
startups=5
api=/api/tm/8.3/config/active/rate
auth="Authorization: Basic $(printf 'admin:benchpass' | base64)"
home=$BENCH_TMP/home
conf=$home/brix/conf
port=$(free_port)

# ---- helpers -------------------------------------------------------------

# Starts the daemon RUNS times in HOME and prints the median milliseconds
# from exec until its port accepts a connection, then the median VmRSS in
# kB read shortly after. Every daemon it starts it also stops and reaps.
cat > "$BENCH_TMP/startup.py" <<'PY'
import os, socket, statistics, subprocess, sys, time

home, port, runs, log = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
env = dict(os.environ, VORNHOME=home)


def vmrss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise SystemExit("no VmRSS for the daemon")


millis, rss = [], []
for _ in range(runs):
    with open(log, "wb") as out:
        t0 = time.monotonic()
        p = subprocess.Popen([home + "/brix/bin/vorn.configd", "-s"], env=env,
                             stdout=out, stderr=subprocess.STDOUT)
        try:
            while True:
                if p.poll() is not None:
                    raise SystemExit(f"daemon exited with status {p.returncode} before accepting")
                if time.monotonic() - t0 > 60:
                    raise SystemExit("daemon not accepting after 60 s")
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.001)
            millis.append((time.monotonic() - t0) * 1000)
            # Memory once the start-up work that follows the listen is done.
            time.sleep(0.3)
            rss.append(vmrss_kb(p.pid))
        finally:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    with open(log, errors="replace") as f:
        if "REST API started" not in f.read():
            print("startup: no 'REST API started' line in " + log, file=sys.stderr)
print(f"{statistics.median(millis):.1f} {statistics.median(rss)}")
PY

# GETs URL once and saves the body in OUT. Prints "ok BYTES" for a complete
# 200 answer, "cut GOT OF" when the body stops short of its Content-Length,
# or "status N".
cat > "$BENCH_TMP/fetch.py" <<'PY'
import http.client, socket, sys, urllib.parse

url, out, header = sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else ""
u = urllib.parse.urlsplit(url)
c = http.client.HTTPConnection(u.hostname, u.port, timeout=5)
headers = dict([header.split(": ", 1)]) if header else {}
c.request("GET", u.path, headers=headers)
r = c.getresponse()
if r.status != 200:
    print(f"status {r.status}")
    sys.exit(0)
want = int(r.getheader("Content-Length", "-1"))
body = b""
try:
    while want < 0 or len(body) < want:
        chunk = r.read1(65536)
        if not chunk:
            break
        body += chunk
except (http.client.IncompleteRead, socket.timeout, OSError):
    pass
if want >= 0 and len(body) != want:
    print(f"cut {len(body)} {want}")
    sys.exit(0)
with open(out, "wb") as f:
    f.write(body)
print(f"ok {len(body)}")
PY

# Replaces one object COUNT times over one keep-alive connection, each time
# with a different value so that every PUT is a real change, and prints
# PUTs per second.
cat > "$BENCH_TMP/puts.py" <<'PY'
import http.client, json, sys, time

port, path, count, header = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
name, value = header.split(": ", 1)
headers = {name: value, "Content-Type": "application/json"}
c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
c.connect()
sock = c.sock
t0 = time.monotonic()
for i in range(count):
    body = json.dumps({"properties": {"basic": {"max_rate_per_second": i + 1,
                                                "note": f"put {i}"}}})
    c.request("PUT", path, body, headers)
    r = c.getresponse()
    r.read()
    if r.status not in (200, 201):
        raise SystemExit(f"PUT {i} answered {r.status}")
    if c.sock is not sock or r.will_close:
        raise SystemExit(f"PUT {i}: the connection was not kept alive")
print(f"{count / (time.monotonic() - t0):.2f}")
PY

# wrk_stats URL [HEADER]: one thread, ten keep-alive connections, five
# seconds. Prints "REQ/S MEAN-MS P99-MS PROBLEMS" where PROBLEMS is "-" or
# the non-2xx and socket error counts wrk saw (without spaces).
wrk_stats() {
    local url=$1 header=${2:-}
    local args=(-t1 -c10 -d5s --latency)
    [ -n "$header" ] && args+=(-H "$header")
    wrk "${args[@]}" "$url" | awk '
        function ms(v) {
            if (v ~ /us$/) return v / 1000
            if (v ~ /ms$/) return v + 0
            if (v ~ /m$/) return v * 60000
            if (v ~ /s$/) return v * 1000
            return v + 0
        }
        /^ *Latency / && lat == "" { lat = ms($2) }
        /^ *99% / { p99 = ms($2) }
        /^Requests\/sec/ { rps = $2 }
        /Non-2xx/ { bad = bad (bad == "" ? "" : ",") "non-2xx:" $NF }
        /Socket errors/ {
            sub(/.*errors: /, ""); gsub(/, /, ","); gsub(/ /, ":")
            bad = bad (bad == "" ? "" : ",") $0
        }
        END { printf "%s %.3f %.3f %s\n", rps, lat, p99, bad == "" ? "-" : bad }'
}

# ratio_of OURS REF: OURS/REF to three significant digits, "-" when either
# is missing or REF is zero.
ratio_of() {
    python3 -c '
import sys
try:
    a, b = float(sys.argv[1]), float(sys.argv[2])
    print(f"{a / b:.3g}")
except (ValueError, ZeroDivisionError):
    print("-")' "$1" "$2"
}

rows=()
notes=()
# row LABEL OURS REF REF-IS: OURS and REF already formatted.
fmt='%-46s %12s %12s  %-30s %7s'
row() { rows+=("$(printf "$fmt" "$1" "$2" "$3" "$4" "$(ratio_of "$2" "$3")")"); }

# ---- start-up and memory: empty, then 10,000 objects ---------------------

"$VORN_SOURCE_DIR/scripts/make-home" "$home" --name bench --port "$port" --bind 127.0.0.1 \
    --password benchpass --build "$VORN_BUILD_DIR" >/dev/null
chmod 0700 "$home"
echo "storage: start-up, empty configuration" >&2
out=$(python3 "$BENCH_TMP/startup.py" "$home" "$port" "$startups" "$BENCH_TMP/startup-empty.log")
read -r empty_ms empty_kb <<< "$out"

python3 - "$conf/rate" "$objects" <<'PY'
import sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open(f"{d}/rate-{i:05d}", "w") as f:
        f.write(f"max_rate_per_second\t{i % 1000 + 1}\nnote\tclass%20{i}\n")
PY
echo "storage: start-up, $objects objects" >&2
out=$(python3 "$BENCH_TMP/startup.py" "$home" "$port" "$startups" "$BENCH_TMP/startup-full.log")
read -r full_ms full_kb <<< "$out"

# ---- reads against nginx --------------------------------------------------

VORNHOME=$home "$home/brix/bin/vorn.configd" -s >"$BENCH_TMP/daemon.log" 2>&1 &
BENCH_PIDS+=($!)
wait_port "$port"
# nginx's worker drops root's rights: it may pass through the scratch
# directory to its own root; the installation stays private.
chmod 0711 "$BENCH_TMP"
mkdir -m 0755 -p "$BENCH_TMP/www"
nport=$(free_port)
start_nginx "$nport" "$BENCH_TMP/www"

# read_row LABEL PATH FILE [latency]: fetches PATH from the daemon into the
# nginx root as FILE, then measures both; "latency" adds the latency rows.
read_row() {
    local label=$1 path=$2 file=$3 with_latency=${4:-} got
    local o_rps o_lat o_p99 o_bad r_rps r_lat r_p99 r_bad
    got=$(python3 "$BENCH_TMP/fetch.py" "http://127.0.0.1:$port$path" "$BENCH_TMP/www/$file" \
        "$auth")
    if [ "${got%% *}" != ok ]; then
        row "$label, req/s" failed - "nginx, same bytes"
        local why kind a b
        read -r kind a b <<< "$got"
        case $kind in
            cut) why="the daemon's body stopped after $a of its $b bytes" ;;
            status) why="the daemon answered status $a" ;;
            *) why="the daemon's answer could not be read" ;;
        esac
        notes+=("$label: not measured: $why")
        return 0
    fi
    echo "storage: $label (${got#ok } bytes)" >&2
    read -r o_rps o_lat o_p99 o_bad <<< "$(wrk_stats "http://127.0.0.1:$port$path" "$auth")"
    read -r r_rps r_lat r_p99 r_bad <<< "$(wrk_stats "http://127.0.0.1:$nport/$file")"
    row "$label, req/s" "$(printf '%.0f' "$o_rps")" "$(printf '%.0f' "$r_rps")" "nginx, same bytes"
    if [ "$with_latency" = latency ]; then
        row "$label, mean latency ms" "$(printf '%.2f' "$o_lat")" "$(printf '%.2f' "$r_lat")" \
            "nginx, same bytes"
        row "$label, p99 latency ms" "$(printf '%.2f' "$o_p99")" "$(printf '%.2f' "$r_p99")" \
            "nginx, same bytes"
    fi
    [ "$o_bad" = - ] || notes+=("$label: wrk saw errors from the daemon: $o_bad")
    [ "$r_bad" = - ] || notes+=("$label: wrk saw errors from nginx: $r_bad")
}

read_row "GET one object" "$api/rate-00042" object.json
read_row "GET listing of $objects objects" "$api/" listing.json latency

# The same object through the oldest API version, whose view passes every
# read through each newer version down to the live tree.
oldest=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["versions"][0])' \
    "$VORN_SOURCE_DIR/schema/versions.json")
old_api=${api/\/8.3\//\/$oldest\/}
# The two are measured in turns, twice each, so that a drift of the shared
# machine weighs on both alike.
echo "storage: GET one object through $oldest" >&2
v_rps=0 l_rps=0
for _ in 1 2; do
    read -r v _ <<< "$(wrk_stats "http://127.0.0.1:$port$old_api/rate-00042" "$auth")"
    read -r l _ <<< "$(wrk_stats "http://127.0.0.1:$port$api/rate-00042" "$auth")"
    v_rps=$(awk -v a="$v_rps" -v b="$v" 'BEGIN { print a + b / 2 }')
    l_rps=$(awk -v a="$l_rps" -v b="$l" 'BEGIN { print a + b / 2 }')
done
row "GET one object through $oldest, req/s" "$(printf '%.0f' "$v_rps")" \
    "$(printf '%.0f' "$l_rps")" "the same through the live version"

# ---- durable writes against the disk's limit ------------------------------

echo "storage: $puts sequential PUTs" >&2
cc -O2 -o "$BENCH_TMP/fsync_loop" "$(dirname "$0")/fsync_loop.c"
# The daemon's own scratch directory and a hidden name in the type's
# directory: the same file system and directories a PUT goes through.
loop=("$BENCH_TMP/fsync_loop" "$conf/.internal-configd" "$conf/rate/.fsync-loop")
# Half of the reference before the PUTs and half after, so that a drift of
# the shared disk weighs on both sides alike.
half=$((puts / 2))
ref1=$("${loop[@]}" "$half")
put_rate=$(python3 "$BENCH_TMP/puts.py" "$port" "$api/rate-00042" "$puts" "$auth")
ref2=$("${loop[@]}" "$((puts - half))")
# Rounds over the total time of both halves.
ref_rate=$(awk -v a="$ref1" -v b="$ref2" -v h="$half" -v n="$puts" \
    'BEGIN { printf "%.2f", n / (h / a + (n - h) / b) }')
row "Sequential PUTs, 1 connection, PUT/s" "$put_rate" "$ref_rate" "write+fsync+rename+fsync dir"

row "Start-up, $objects objects, ms to accept" "$full_ms" "$empty_ms" "empty configuration"
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
row "RSS after start-up, $objects objects, MiB" "$(mib "$full_kb")" "$(mib "$empty_kb")" \
    "empty configuration"

# ---- the table --------------------------------------------------------------

printf "$fmt\n" "figure" "vorn.configd" "reference" "reference is" "ratio"
printf '%s\n' "${rows[@]}"
echo "ratio = vorn.configd / reference (req/s, PUT/s: higher is better; ms, MiB: lower is better)"
echo "start-up: median of $startups starts, files in the page cache;" \
    "RSS read 0.3 s after the port accepts"
[ ${#notes[@]} -eq 0 ] || printf '%s\n' "${notes[@]}"
