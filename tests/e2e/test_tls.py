"""TLS on the REST port: clients other than the loopback address itself speak
TLS on the same port, are shown the administration certificate (or the
control certificate when they ask for the cluster's own server name), and a
client that cannot handshake costs nobody else anything."""
import socket
import ssl
import time

from conftest import Conn, Daemon, basic, wait_for

CONTROL_NAME = "control.cluster.invalid"


def tls_conn(port, source, server_name=None, cafile=None):
    """A TLS client connection from `source`, verified against `cafile` when
    given (the names in the certificate play no part)."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    if cafile:
        ctx.load_verify_locations(cafile)
    else:
        ctx.verify_mode = ssl.CERT_NONE
    raw = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=(source, 0))
    return Conn(ctx.wrap_socket(raw, server_hostname=server_name))


def get(conn, path, auth):
    conn.send(f"GET {path} HTTP/1.1\r\nHost: x\r\nAuthorization: {auth}\r\n\r\n")
    return conn.read_response()


def pem_to_der(path):
    return ssl.PEM_cert_to_DER_cert(open(path).read())


def no_http_answer(sock):
    """True when the daemon says nothing in HTTP before the connection ends."""
    sock.settimeout(5)
    data = b""
    try:
        while True:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    return b"HTTP/" not in data


def test_plain_http_from_another_address_gets_no_answer(daemon):
    s = socket.create_connection(("127.0.0.1", daemon.home.port), timeout=5,
                                 source_address=("127.0.0.2", 0))
    s.sendall(f"GET /api/tm/ HTTP/1.1\r\nAuthorization: {basic(*daemon.auth)}\r\n\r\n".encode())
    assert no_http_answer(s)
    s.close()


def test_tls_client_is_served_with_the_admin_certificate(daemon):
    admin = daemon.home.root / "admin/etc/admin.public"
    # Verification against the administration certificate proves which one
    # was presented.
    c = tls_conn(daemon.home.port, "127.0.0.2", cafile=str(admin))
    assert c.sock.getpeercert(binary_form=True) == pem_to_der(admin)
    auth = basic(*daemon.auth)
    r = get(c, "/api/tm/", auth)
    assert r.status == 200
    assert b'{"name":"8.3","href":"/api/tm/8.3/"}]}' in r.body
    # Kept alive over the same TLS connection.
    assert get(c, "/api/tm/nothing", auth).status == 404
    c.close()


def test_cluster_server_name_gets_the_control_certificate(daemon):
    control = daemon.home.root / "brix/etc/control/control.public"
    admin = daemon.home.root / "admin/etc/admin.public"
    for name, want in [(CONTROL_NAME, control), ("CONTROL.Cluster.Invalid", control),
                       ("tm1.example.com", admin)]:
        c = tls_conn(daemon.home.port, "127.0.0.2", server_name=name)
        assert c.sock.getpeercert(binary_form=True) == pem_to_der(want), name
        assert get(c, "/api/tm/", basic(*daemon.auth)).status == 200
        c.close()


def test_failed_handshakes_do_not_hurt_the_next_client(daemon):
    port = daemon.home.port
    bad = []
    # Garbage where a hello belongs, a hello cut short and left hanging, and
    # a client that connects and says nothing.
    for payload in [b"not a hello at all" * 16, b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", b""]:
        s = socket.create_connection(("127.0.0.1", port), timeout=5,
                                     source_address=("127.0.0.2", 0))
        s.sendall(payload)
        bad.append(s)
    assert no_http_answer(bad[0])

    # The daemon has one thread: an answer at all shows that no stalled
    # handshake holds it.
    c = tls_conn(port, "127.0.0.3")
    assert get(c, "/api/tm/", basic(*daemon.auth)).status == 200
    c.close()
    for s in bad:
        s.close()
    assert "sslhandshakefail" in daemon.home.log_text()


def test_protocol_versions_follow_the_settings(home):
    home.set_key("settings.cfg", "admin!support_tls1_3", "no")
    d = Daemon(home)
    try:
        def version():
            c = tls_conn(home.port, "127.0.0.2")
            v = c.sock.version()
            c.close()
            return v

        assert version() == "TLSv1.2"
        # Changes apply to connections made after the settings are read.
        home.set_key("settings.cfg", "admin!support_tls1_3", "yes")
        home.set_key("settings.cfg", "admin!support_tls1_2", "no")
        assert wait_for(lambda: version() == "TLSv1.3", 5)
        # A set that offers no version at all is ignored.
        home.set_key("settings.cfg", "admin!support_tls1_3", "no")
        time.sleep(2)
        assert version() == "TLSv1.3"
    finally:
        d.stop()
