"""SAML response verification and exclusive canonicalisation beside
python3-xmlsec and lxml.

There is no Python binding of SAML yet, so our side is the C++ program
bench_saml (Google Benchmark) and the peers are timed here; rounds
alternate between the two sides.

  verify  a 20 KB signed response (RSA-SHA256, exclusive c14n, enveloped
          transform, signed by xmlsec1 with a fresh 2048-bit key).
            ours: verify_saml_response from the bytes and the PEM text (the
                  parse, the digest, the signature, the certificate read and
                  the assertion's fields).
            peer: lxml parse, xmlsec.tree.add_ids, the Signature node found
                  and SignatureContext.verify with the certificate loaded
                  once outside the loop (so the peer does less).
          Goal: at least 1x.
  c14n    a 1 MiB document of nested namespaced elements, attributes and
          text, already parsed on both sides.
            ours: canonicalize_exclusive; peer: etree.tostring(method="c14n",
                  exclusive=True, with_comments=False).
          Goal: at least 1x.

Run after a build with -DQUORVEL_BUILD_BENCH=ON:
  /usr/bin/python3 bench/bench_saml.py
"""
import os
import subprocess
import tempfile

import bench_support as bs
import xmlsec
from lxml import etree

ROUNDS = bs.rounds(5)

SIGNATURE = """<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo>
<ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>
<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>
<ds:Reference URI="#a1"><ds:Transforms>
<ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>
<ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/></ds:Transforms>
<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/></ds:Reference>
</ds:SignedInfo><ds:SignatureValue/></ds:Signature>"""


def response_template():
    values = "".join(f"<saml:Attribute Name=\"group{i}\"><saml:AttributeValue>engineering-team-{i}</saml:AttributeValue>"
                     f"<saml:AttributeValue>ops-{i}</saml:AttributeValue></saml:Attribute>\n" for i in range(115))
    return ("<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\" "
            "xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\" ID=\"r1\" Version=\"2.0\">\n"
            "<saml:Issuer>https://idp.example</saml:Issuer>\n"
            "<saml:Assertion ID=\"a1\" Version=\"2.0\" IssueInstant=\"2026-01-01T00:00:00Z\">\n"
            "<saml:Issuer>https://idp.example</saml:Issuer>\n" + SIGNATURE +
            "<saml:Subject><saml:NameID>alice@example.com</saml:NameID></saml:Subject>\n"
            "<saml:Conditions><saml:AudienceRestriction><saml:Audience>https://sp.example</saml:Audience>"
            "</saml:AudienceRestriction></saml:Conditions>\n"
            "<saml:AttributeStatement>\n" + values + "</saml:AttributeStatement>\n</saml:Assertion>\n</samlp:Response>\n")


def big_document():
    parts = ["<r xmlns=\"urn:default\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\">"]
    size = 0
    i = 0
    while size < 1024 * 1024:
        piece = (f"<a:item id=\"{i}\" b:kind=\"k{i % 7}\" z=\"last\"><b:name xmlns:c=\"urn:c\">item &amp; {i}</b:name>"
                 f"<value>{i * 31}</value><c:x xmlns:c=\"urn:c\" a=\"1\"/></a:item>\n")
        parts.append(piece)
        size += len(piece)
        i += 1
    parts.append("</r>")
    return "".join(parts)


def main():
    with tempfile.TemporaryDirectory() as d:
        key, crt = os.path.join(d, "idp.key"), os.path.join(d, "idp.crt")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt,
                        "-days", "2", "-subj", "/CN=idp"], check=True, capture_output=True)
        with open(os.path.join(d, "template.xml"), "w") as f:
            f.write(response_template())
        subprocess.run(["xmlsec1", "--sign", "--privkey-pem", key, "--id-attr:ID",
                        "urn:oasis:names:tc:SAML:2.0:assertion:Assertion", "--output",
                        os.path.join(d, "response.xml"), os.path.join(d, "template.xml")], check=True)
        with open(os.path.join(d, "big.xml"), "w") as f:
            f.write(big_document())
        response = open(os.path.join(d, "response.xml"), "rb").read()
        big = etree.fromstring(open(os.path.join(d, "big.xml"), "rb").read())
        cert_key = xmlsec.Key.from_file(crt, xmlsec.constants.KeyDataFormatCertPem)

        def peer_verify():
            doc = etree.fromstring(response)
            xmlsec.tree.add_ids(doc, ["ID"])
            node = xmlsec.tree.find_node(doc, xmlsec.constants.NodeSignature)
            ctx = xmlsec.SignatureContext()
            ctx.key = cert_key
            ctx.verify(node)

        def peer_c14n():
            etree.tostring(big, method="c14n", exclusive=True, with_comments=False)

        peer_verify()
        env = {"QUORVEL_BENCH_SAML_DIR": d}
        ours = {"verify": [], "c14n": []}
        peers = {"verify": [], "c14n": []}
        for _ in range(ROUNDS):
            runs = bs.by_run(bs.gbench("bench_saml", 1, env=env))
            ours["verify"] += runs["BM_VerifySamlResponse"]
            ours["c14n"] += runs["BM_CanonicalizeExclusive"]
            peers["verify"].append(bs.per_call(peer_verify, 300))
            peers["c14n"].append(bs.per_call(peer_c14n, 10))

    print(f"SAML beside python3-xmlsec {xmlsec.__version__} and lxml {etree.__version__}, {ROUNDS} rounds, "
          f"response {len(response)} bytes")
    bs.report_pair("verify a signed response (goal >= 1x)", ours["verify"], peers["verify"], 1, "response", 1)
    bs.report_pair("exclusive c14n of 1 MiB (goal >= 1x)", ours["c14n"], peers["c14n"], 1, "document", 1)


if __name__ == "__main__":
    main()
