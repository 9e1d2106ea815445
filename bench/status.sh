# Requests per second of a statistics GET of one pool, which asks the
# traffic-manager stand-in for the counters over an internal request,
# beside a GET of the same pool's configuration object, which the daemon
# answers from memory; both in the same run.
source "$(dirname "$0")/lib.sh"

port=$(free_port)
"$VORN_SOURCE_DIR/scripts/make-home" "$BENCH_TMP/home" --name bench --port "$port" \
    --cluster-port "$(free_port)" --password benchpass --build "$VORN_BUILD_DIR" >/dev/null
"$BENCH_TMP/home/brix/bin/vorn-tm-standin" "$BENCH_TMP/home" &
BENCH_PIDS+=($!)
VORNHOME=$BENCH_TMP/home "$BENCH_TMP/home/brix/bin/vorn.configd" -s >/dev/null 2>&1 &
BENCH_PIDS+=($!)
wait_port "$port"

auth="Authorization: Basic $(printf 'admin:benchpass' | base64)"
curl -sf -o /dev/null -X PUT -H "$auth" -H "Content-Type: application/json" \
    -d '{"properties":{"basic":{"nodes_table":[{"node":"10.0.0.1:80"},{"node":"10.0.0.2:80"}]}}}' \
    "http://127.0.0.1:$port/api/tm/8.3/config/active/pools/web"
stats="http://127.0.0.1:$port/api/tm/8.3/status/local_tm/statistics/pools/web"
if ! curl -sf -o /dev/null -H "$auth" "$stats"; then
    echo "statistics GET of the pool failed" >&2
    exit 1
fi

ours=$(wrk_rps "$stats" "$auth")
ref=$(wrk_rps "http://127.0.0.1:$port/api/tm/8.3/config/active/pools/web" "$auth")
printf '%-34s %10s req/s   config GET %10s req/s   ratio %s\n' "statistics GET of one pool" \
    "$ours" "$ref" "$(ratio "$ours" "$ref")"
