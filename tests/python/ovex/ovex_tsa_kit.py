"""A test time-stamping authority: a CA and its signers made with the openssl
command, tokens from `openssl ts -reply`, and a loopback HTTP server that
answers time-stamp queries with them (or with a fault)."""
import datetime
import http.server
import os
import subprocess
import tempfile
import threading

SIGNERS = {
    "rsa": "-algorithm RSA -pkeyopt rsa_keygen_bits:2048",
    "p256": "-algorithm EC -pkeyopt ec_paramgen_curve:P-256",
    "p384": "-algorithm EC -pkeyopt ec_paramgen_curve:P-384",
}

# The whole TimeStampResp of a refusal: status rejection (2), no token.
REJECTION = bytes.fromhex("3005300302 0102".replace(" ", ""))


def sh(command):
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class TsaKit:
    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="qv-tsa-")
        self.dir = self._tmp.name
        self._lock = threading.Lock()
        d = self.dir
        sh(f"openssl req -x509 -newkey rsa:2048 -nodes -keyout {d}/ca.key -out {d}/ca.pem -days 2 "
           "-subj /CN=qv-tsa-test-ca -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign")
        with open(f"{d}/serial", "w") as f:
            f.write("01\n")
        for name, keygen in SIGNERS.items():
            with open(f"{d}/{name}.ext", "w") as f:
                f.write("extendedKeyUsage=critical,timeStamping\nsubjectKeyIdentifier=hash\nbasicConstraints=CA:FALSE\n")
            sh(f"openssl genpkey {keygen} -out {d}/{name}.key")
            sh(f"openssl req -new -key {d}/{name}.key -out {d}/{name}.csr -subj /CN=qv-tsa-{name}")
            sh(f"openssl x509 -req -in {d}/{name}.csr -CA {d}/ca.pem -CAkey {d}/ca.key -CAcreateserial "
               f"-out {d}/{name}.pem -days 2 -extfile {d}/{name}.ext")
        with open(f"{d}/tsa.cnf", "w") as f:
            f.write(f"[ tsa ]\ndefault_tsa = tsa_config1\n[ tsa_config1 ]\nserial = {d}/serial\n"
                    "crypto_device = builtin\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                    "digests = sha256\naccuracy = secs:1\nordering = yes\ntsa_name = yes\n"
                    "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n")

    def path(self, name):
        return os.path.join(self.dir, name)

    def cert_der(self, signer):
        out = self.path(f"{signer}.der")
        sh(f"openssl x509 -in {self.path(signer + '.pem')} -outform DER -out {out}")
        with open(out, "rb") as f:
            return f.read()

    def reply(self, request, signer="rsa"):
        """The TimeStampResp `openssl ts -reply` gives for the DER request."""
        with self._lock:
            with open(self.path("req.der"), "wb") as f:
                f.write(request)
            out = self.path("resp.der")
            sh(f"openssl ts -reply -config {self.path('tsa.cnf')} -queryfile {self.path('req.der')} "
               f"-signer {self.path(signer + '.pem')} -inkey {self.path(signer + '.key')} -sha256 -out {out}")
            with open(out, "rb") as f:
                return f.read()

    def token(self, request, signer="rsa"):
        """The token of a reply, and its genTime (UTC, whole seconds)."""
        response = self.reply(request, signer)
        with self._lock:
            with open(self.path("resp2.der"), "wb") as f:
                f.write(response)
            sh(f"openssl ts -reply -in {self.path('resp2.der')} -token_out -out {self.path('token.der')}")
            text = subprocess.run(["openssl", "ts", "-reply", "-in", self.path("resp2.der"), "-text"],
                                  check=True, capture_output=True, text=True).stdout
            with open(self.path("token.der"), "rb") as f:
                token = f.read()
        line = next(x for x in text.splitlines() if x.startswith("Time stamp:"))
        stamp = " ".join(line.split(":", 1)[1].split())  # "Dec 20 12:40:00 2026 GMT"
        gen_time = datetime.datetime.strptime(stamp, "%b %d %H:%M:%S %Y GMT").replace(tzinfo=datetime.timezone.utc)
        return token, gen_time

    def close(self):
        self._tmp.cleanup()


class FakeTsaServer:
    """Answers POSTs on 127.0.0.1: mode "ok" with the kit's reply, "500" with
    status 500, "reject" with a refusal. Records the requests' headers."""

    def __init__(self, tsa):
        server = self
        self.mode = "ok"
        self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                server.requests.append({k.lower(): v for k, v in self.headers.items()})
                if server.mode == "500":
                    self.send_response(500)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                reply = REJECTION if server.mode == "reject" else tsa.reply(body)
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, userinfo=""):
        return f"http://{userinfo}127.0.0.1:{self.port}/tsr"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
