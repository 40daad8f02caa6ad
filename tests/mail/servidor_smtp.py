#!/usr/bin/python3
"""Local SMTP server for the mail tests (aiosmtpd), on 127.0.0.1 only.

Listeners (ports printed as one JSON line on standard output once all are up):
  starttls   STARTTLS offered and required, AUTH only after it
  tls        implicit TLS from the first byte, AUTH
  claro      no TLS at all; would accept AUTH in clear (the client must not send it)
  estranho   STARTTLS with a certificate from a CA the client does not trust
  outro      STARTTLS with a trusted certificate for another host name

Each message received is saved as N.eml (bytes as received) and N.json (envelope) in the
folder given; every command of interest is appended to eventos.log as
"<session> <listener> <VERB> <argument>" so tests can count tries and see the order.

Behaviour chosen by the addresses used:
  MAIL FROM recusado@...   -> 550
  RCPT TO   recusado@...   -> 550
  RCPT TO   derrubar@...   -> the connection is dropped
  a message containing RECUSAR-DADOS -> 554 after DATA
Credentials: usuario / senha-secreta.
"""
import argparse
import itertools
import json
import logging
import os
import signal
import socket
import ssl
import sys
import threading
import time
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

USUARIO = b"usuario"
SENHA = b"senha-secreta"

contador = itertools.count(1)
sessoes = itertools.count(1)
trava = threading.Lock()


def porta_livre():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


class Registro:
    def __init__(self, pasta):
        self.pasta = pasta
        self.log = os.path.join(pasta, "eventos.log")

    def evento(self, sessao, ouvinte, verbo, arg=""):
        with trava:
            if not hasattr(sessao, "_n"):
                sessao._n = next(sessoes)
            with open(self.log, "a", encoding="utf-8") as f:
                f.write("%d %s %s %s %.6f\n" % (sessao._n, ouvinte, verbo, arg, time.time()))


class Tratador:
    def __init__(self, registro, ouvinte):
        self.r = registro
        self.ouvinte = ouvinte

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self.r.evento(session, self.ouvinte, "EHLO", hostname)
        session.host_name = hostname
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.r.evento(session, self.ouvinte, "MAIL", address + " " + " ".join(mail_options))
        if address.startswith("recusado@"):
            return "550 remetente recusado"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        self.r.evento(session, self.ouvinte, "RCPT", address)
        if address.startswith("recusado@"):
            return "550 destinatario recusado"
        if address.startswith("derrubar@"):
            server.transport.close()
            return "421 fechando"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.r.evento(session, self.ouvinte, "DATA", str(len(envelope.original_content or b"")))
        conteudo = envelope.original_content or b""
        if b"RECUSAR-DADOS" in conteudo:
            return "554 dados recusados"
        n = next(contador)
        base = os.path.join(self.r.pasta, "%04d" % n)
        with open(base + ".eml.tmp", "wb") as f:
            f.write(conteudo)
        with open(base + ".json", "w", encoding="utf-8") as f:
            json.dump({"ouvinte": self.ouvinte, "de": envelope.mail_from,
                       "para": envelope.rcpt_tos, "opcoes": envelope.mail_options,
                       "login": getattr(session, "_login", None)}, f)
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 mensagem aceita"

    async def handle_QUIT(self, server, session, envelope):
        self.r.evento(session, self.ouvinte, "QUIT")
        return "221 ate logo"


def autenticador(registro, ouvinte):
    def f(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and \
            auth_data.login == USUARIO and auth_data.password == SENHA
        login = auth_data.login.decode() if isinstance(auth_data, LoginPassword) else "?"
        registro.evento(session, ouvinte, "AUTH", "%s %s %s" % (mechanism, login, "ok" if ok else "falhou"))
        if ok:
            session._login = login
        return AuthResult(success=ok, handled=False)
    return f


def contexto(cert, chave):
    c = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    c.load_cert_chain(cert, chave)
    return c


class ControladorTLS(Controller):
    """Implicit TLS: the readiness check must speak TLS too."""

    def _trigger_server(self):
        cliente = ssl.create_default_context()
        cliente.check_hostname = False
        cliente.verify_mode = ssl.CERT_NONE
        with socket.create_connection((self.hostname, self.port), 2) as s:
            with cliente.wrap_socket(s) as t:
                t.recv(1024)


def main():
    # Refused handshakes and dropped connections are what the tests ask for: not worth a trace.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    warnings.filterwarnings("ignore")
    ap = argparse.ArgumentParser()
    ap.add_argument("--pasta", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--chave", required=True)
    ap.add_argument("--cert-estranho", required=True)
    ap.add_argument("--chave-estranho", required=True)
    ap.add_argument("--cert-outro", required=True)
    ap.add_argument("--chave-outro", required=True)
    a = ap.parse_args()
    os.makedirs(a.pasta, exist_ok=True)
    r = Registro(a.pasta)
    portas = {}
    controles = []

    def iniciar(nome, cls=Controller, **kw):
        porta = porta_livre()
        c = cls(Tratador(r, nome), hostname="127.0.0.1", port=porta,
                authenticator=autenticador(r, nome), **kw)
        c.start()
        controles.append(c)
        portas[nome] = porta

    iniciar("starttls", tls_context=contexto(a.cert, a.chave), require_starttls=True,
            auth_require_tls=True)
    iniciar("tls", cls=ControladorTLS, ssl_context=contexto(a.cert, a.chave),
            auth_require_tls=False)
    iniciar("claro", auth_require_tls=False)
    iniciar("estranho", tls_context=contexto(a.cert_estranho, a.chave_estranho),
            require_starttls=True, auth_require_tls=True)
    iniciar("outro", tls_context=contexto(a.cert_outro, a.chave_outro),
            require_starttls=True, auth_require_tls=True)
    print(json.dumps(portas), flush=True)

    parar = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: parar.set())
    # Also ends when the test process goes away (its pipe to us closes).
    threading.Thread(target=lambda: (sys.stdin.read(), parar.set()), daemon=True).start()
    parar.wait()
    for c in controles:
        c.stop()


if __name__ == "__main__":
    main()
