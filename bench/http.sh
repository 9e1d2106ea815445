# Requests per second of an authenticated GET that answers 404, over
# keep-alive plain HTTP and over TLS, beside nginx serving a small static
# file on the same machine in the same run.
source "$(dirname "$0")/lib.sh"

port=$(free_port)
start_daemon "$port"
auth="Authorization: Basic $(printf 'admin:benchpass' | base64)"
mkdir -p "$BENCH_TMP/www"
printf '{"error_id":"resource.not_found","error_text":"Resource does not exist"}' > "$BENCH_TMP/www/x"
nport=$(free_port)
start_nginx "$nport" "$BENCH_TMP/www"
tport=$(free_port)
start_nginx "$tport" "$BENCH_TMP/www" "$BENCH_TMP/home/admin/etc/admin.public" \
    "$BENCH_TMP/home/admin/etc/admin.private"

ours=$(wrk_rps "http://127.0.0.1:$port/api/tm/x" "$auth")
ref=$(wrk_rps "http://127.0.0.1:$nport/x")
printf '%-34s %10s req/s   nginx %10s req/s   ratio %s\n' "GET 404, plain HTTP keep-alive" \
    "$ours" "$ref" "$(ratio "$ours" "$ref")"

# Over TLS: both servers present the same key pair (the installation's
# administration pair) to a client that connects from 127.0.0.2, since the
# daemon speaks TLS to every client but 127.0.0.1 itself.
ours_tls=$(from_address 127.0.0.2 wrk_rps "https://127.0.0.1:$port/api/tm/x" "$auth")
ref_tls=$(from_address 127.0.0.2 wrk_rps "https://127.0.0.1:$tport/x")
if [ -z "$ours_tls" ] || [ -z "$ref_tls" ]; then
    echo "GET 404, TLS keep-alive: no figures (ours '$ours_tls', nginx '$ref_tls')" >&2
    exit 1
fi
printf '%-34s %10s req/s   nginx %10s req/s   ratio %s\n' "GET 404, TLS keep-alive" \
    "$ours_tls" "$ref_tls" "$(ratio "$ours_tls" "$ref_tls")"
