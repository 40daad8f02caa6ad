#!/usr/bin/python3
"""Reads a message with Python's email package and prints its structure as JSON:
the decoded headers of interest and the tree of parts, each with its content type, charset,
transfer encoding, disposition, file name, content id, description, decoded text (text parts)
and the hex of its decoded bytes (other leaves)."""
import email
import email.policy
import json
import sys


def parte(p):
    d = {
        "tipo": p.get_content_type(),
        "charset": p.get_content_charset(),
        "cte": (p.get("Content-Transfer-Encoding") or "").lower(),
        "disposicao": p.get_content_disposition(),
        "arquivo": p.get_filename(),
        "cid": p.get("Content-ID"),
        "descricao": p.get("Content-Description"),
    }
    if p.is_multipart():
        d["partes"] = [parte(s) for s in p.iter_parts()]
    elif p.get_content_maintype() == "text":
        d["texto"] = p.get_content()
    else:
        d["hex"] = p.get_payload(decode=True).hex()
    return d


def main():
    with open(sys.argv[1], "rb") as f:
        m = email.message_from_binary_file(f, policy=email.policy.default)
    cab = {}
    for nome in ["Subject", "From", "To", "Cc", "Bcc", "Reply-To", "X-Mailer", "X-Priority",
                 "Disposition-Notification-To", "Organization", "Mime-Version"]:
        v = m.get(nome)
        if v is not None:
            cab[nome] = str(v)
    enderecos = {}
    for nome in ["From", "To", "Cc", "Reply-To"]:
        h = m.get(nome)
        if h is not None:
            enderecos[nome] = [{"nome": a.display_name, "endereco": a.addr_spec}
                               for a in h.addresses]
    defeitos = [type(x).__name__ for p in m.walk() for x in p.defects]
    print(json.dumps({"cabecalhos": cab, "enderecos": enderecos, "defeitos": defeitos,
                      "nomes_cabecalhos": list(m.keys()), "raiz": parte(m)}))


if __name__ == "__main__":
    main()
