# Shared helpers of the benchmarks: a fresh installation running the
# release daemon, an nginx reference, and wrk runs. Sourced, not run.
set -euo pipefail

BENCH_TMP=$(mktemp -d /tmp/vorn-bench.XXXXXX)
# nginx's worker drops root's rights and must still reach its document root.
chmod 0711 "$BENCH_TMP"
BENCH_PIDS=()
cleanup() {
    for p in "${BENCH_PIDS[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$BENCH_TMP"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# start_daemon PORT BIND: a fresh home in $BENCH_TMP/home, daemon in the foreground.
start_daemon() {
    local port=$1 bind=${2:-*}
    "$VORN_SOURCE_DIR/scripts/make-home" "$BENCH_TMP/home" --name bench --port "$port" \
        --bind "$bind" --password benchpass --build "$VORN_BUILD_DIR" >/dev/null
    VORNHOME=$BENCH_TMP/home "$BENCH_TMP/home/brix/bin/vorn.configd" -s >/dev/null 2>&1 &
    BENCH_PIDS+=($!)
    wait_port "$port"
}

# start_nginx PORT ROOT [CERT KEY]: serves ROOT, over TLS when a pair is given.
start_nginx() {
    local port=$1 root=$2 cert=${3:-} key=${4:-}
    local conf=$BENCH_TMP/nginx-$port.conf listen="127.0.0.1:$port" tls=""
    if [ -n "$cert" ]; then
        listen="$listen ssl"
        tls="ssl_certificate $cert; ssl_certificate_key $key;"
    fi
    mkdir -p "$BENCH_TMP/nginx-$port"
    cat > "$conf" <<CONF
daemon off; worker_processes 1; pid $BENCH_TMP/nginx-$port/pid;
error_log $BENCH_TMP/nginx-$port/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $BENCH_TMP/nginx-$port; proxy_temp_path $BENCH_TMP/nginx-$port;
  fastcgi_temp_path $BENCH_TMP/nginx-$port; uwsgi_temp_path $BENCH_TMP/nginx-$port;
  scgi_temp_path $BENCH_TMP/nginx-$port;
  server { listen $listen; $tls root $root; default_type application/json; }
}
CONF
    nginx -c "$conf" -p "$BENCH_TMP/nginx-$port" &
    BENCH_PIDS+=($!)
    wait_port "$port"
}

# from_address ADDR CMD...: runs CMD with every IPv4 connection it makes
# bound to the source address ADDR first. The REST port serves plain HTTP
# only to 127.0.0.1 itself; a client on another loopback address speaks TLS,
# and the kernel picks 127.0.0.1 as the source of any loopback connection
# unless the client binds, which wrk cannot be told to do.
from_address() {
    local addr=$1; shift
    local lib=$BENCH_TMP/bind-source.so
    if [ ! -f "$lib" ]; then
        cat > "$BENCH_TMP/bind-source.c" <<'C'
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

int connect(int fd, const struct sockaddr *to, socklen_t len) {
    static int (*real_connect)(int, const struct sockaddr *, socklen_t);
    if (!real_connect) real_connect = dlsym(RTLD_NEXT, "connect");
    const char *source = getenv("BENCH_SOURCE_ADDR");
    if (source && to && to->sa_family == AF_INET) {
        struct sockaddr_in from = {0};
        from.sin_family = AF_INET;
        if (inet_pton(AF_INET, source, &from.sin_addr) == 1)
            bind(fd, (struct sockaddr *)&from, sizeof from);
    }
    return real_connect(fd, to, len);
}
C
        cc -O2 -shared -fPIC -o "$lib" "$BENCH_TMP/bind-source.c" -ldl
    fi
    BENCH_SOURCE_ADDR=$addr LD_PRELOAD=$lib "$@"
}

wait_port() {
    for _ in $(seq 100); do
        (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on port $1" >&2
    return 1
}

# wrk_rps URL [HEADER]: requests per second over keep-alive, one thread, ten
# connections, five seconds.
wrk_rps() {
    local url=$1 header=${2:-}
    local args=(-t1 -c10 -d5s)
    [ -n "$header" ] && args+=(-H "$header")
    wrk "${args[@]}" "$url" | awk '/Requests\/sec/ {print $2}'
}

ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }
