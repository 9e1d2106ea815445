# How long replicate-config takes to send one change to 1, 8 and 32 other
# members (eight at a time), each an installation with an sshd of its own
# on a loopback address (127.0.1.x) and no daemon, so that the figures are
# the transport's alone: packing, one ssh connection and rsync per member,
# and the receiver's unpack, write-out and exchange. Beside it: one bare ssh
# login to a member, the floor of any transfer.
source "$(dirname "$0")/lib.sh"

: "${VORN_SOURCE_DIR:=$(cd "$(dirname "$0")/.." && pwd)}"
: "${VORN_BUILD_DIR:=$VORN_SOURCE_DIR/build/release}"
export LC_ALL=C
if [ ! -x /usr/sbin/sshd ]; then
    echo "fanout: needs /usr/sbin/sshd (scripts/setup-deps)"; exit 0
fi

# The receivers need only the exchange tool of the built programs.
build=$BENCH_TMP/build
mkdir -p "$build/dist"
cp "$VORN_BUILD_DIR/dist/exchange-dirs" "$build/dist/"

member() {  # member INDEX [JOIN_DIR]
    local i=$1 join=${2:-} args=()
    [ -n "$join" ] && args=(--join "$join")
    "$VORN_SOURCE_DIR/scripts/make-home" "$BENCH_TMP/m$i" --name "m$i" --port "$(free_port)" \
        --bind 127.0.0.1 --password benchpass --build "$build" \
        --ssh-port "$(free_port)" --ssh-bind "127.0.1.$i" "${args[@]}" >/dev/null 2>&1
    /usr/sbin/sshd -D -e -f "$BENCH_TMP/m$i/brix/etc/ssh/sshd_config" \
        2>> "$BENCH_TMP/sshd.log" &
    BENCH_PIDS+=($!)
}

elapsed() {  # elapsed START: seconds since START (date +%s.%N)
    awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }'
}

# run_median: seconds of the median of three runs from m1 to every member.
run_median() {
    local times=() i start
    for i in 1 2 3; do
        echo "change $i" > "$BENCH_TMP/m1/brix/conf/pools/bench"
        start=$(date +%s.%N)
        "$BENCH_TMP/m1/brix/bin/replicate-config" --timeout 60 >/dev/null ||
            { echo "fanout: a run failed" >&2; return 1; }
        times+=("$(elapsed "$start")")
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n 2p
}

member 1
made=1
for receivers in 1 8 32; do
    while [ $made -le $receivers ]; do
        made=$((made + 1))
        member "$made" "$BENCH_TMP/m1"
    done
    sleep 1
    printf 'fan-out to %2d members (8 at a time): %6.2f s per run\n' "$receivers" "$(run_median)"
done
start=$(date +%s.%N)
ssh -F "$BENCH_TMP/m1/brix/internal-configd/replicate/ssh_config" \
    -p "$(awk -F'\t' '$1 == "appliance!ssh_port" {print $2}' "$BENCH_TMP/m1/brix/conf/brixs/m2")" \
    -o HostKeyAlias=m2 127.0.1.2 true 2>/dev/null || true  # refused by the forced command
printf 'one ssh login (refused command, reference):  %6.2f s\n' "$(elapsed "$start")"
