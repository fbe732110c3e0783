"""SSOProvider over SAML 2.0: a response signed by xmlsec1 becomes a session
dict, a replayed one is refused, and the logout URL is a LogoutRequest."""
import base64
import os
import subprocess
import tempfile
import zlib
from urllib.parse import parse_qs, urlsplit

import pytest

from quorvel import _quorvel

ASSERTION = """<samlp:Response xmlns:samlp="urn:oasis:names:tc:SAML:2.0:protocol" \
xmlns:saml="urn:oasis:names:tc:SAML:2.0:assertion" ID="resp1" Version="2.0">
  <saml:Issuer>https://idp.example</saml:Issuer>
  <saml:Assertion ID="{id}" Version="2.0" IssueInstant="2026-01-01T00:00:00Z" \
xmlns:xs="http://www.w3.org/2001/XMLSchema">
    <saml:Issuer>https://idp.example</saml:Issuer>
    <ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#">
      <ds:SignedInfo>
        <ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>
        <ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>
        <ds:Reference URI="#{id}">
          <ds:Transforms>
            <ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>
            <ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>
          </ds:Transforms>
          <ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/>
          <ds:DigestValue></ds:DigestValue>
        </ds:Reference>
      </ds:SignedInfo>
      <ds:SignatureValue></ds:SignatureValue>
    </ds:Signature>
    <saml:Subject><saml:NameID>alice@example.com</saml:NameID></saml:Subject>
    <saml:Conditions><saml:AudienceRestriction><saml:Audience>https://sp.example</saml:Audience>\
</saml:AudienceRestriction></saml:Conditions>
    <saml:AuthnStatement SessionIndex="sess-1"/>
    <saml:AttributeStatement><saml:Attribute Name="uid"><saml:AttributeValue>alice</saml:AttributeValue>\
</saml:Attribute><saml:Attribute Name="mail"><saml:AttributeValue>alice@example.com</saml:AttributeValue>\
</saml:Attribute></saml:AttributeStatement>
  </saml:Assertion>
</samlp:Response>
"""


def make_key(d, name):
    key, cert = os.path.join(d, name + ".key"), os.path.join(d, name + ".crt")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "30", "-subj", "/CN=" + name], check=True, capture_output=True)
    with open(cert) as f:
        return key, f.read()


@pytest.fixture(scope="module")
def idp_key():
    with tempfile.TemporaryDirectory() as d:
        yield make_key(d, "idp")


@pytest.fixture(scope="module")
def other_key():
    with tempfile.TemporaryDirectory() as d:
        yield make_key(d, "other")


def signed(key, assertion_id="a1"):
    with tempfile.TemporaryDirectory() as d:
        src, out = os.path.join(d, "in.xml"), os.path.join(d, "out.xml")
        with open(src, "w") as f:
            f.write(ASSERTION.format(id=assertion_id))
        subprocess.run(["xmlsec1", "--sign", "--privkey-pem", key, "--id-attr:ID",
                        "urn:oasis:names:tc:SAML:2.0:assertion:Assertion", "--output", out, src],
                       check=True, capture_output=True)
        with open(out) as f:
            return f.read()


def provider(certificate):
    return _quorvel.SSOProvider({
        "protocol": "saml2", "provider_name": "corp", "client_id": "https://sp.example",
        "redirect_uri": "https://sp.example/acs", "metadata_url": "https://idp.example/sso",
        "issuer": "https://idp.example", "idp_certificate_pem": certificate,
        "attribute_mapping": {"user_id": "uid", "email": "mail"}})


def test_signed_response_becomes_a_session_and_is_not_accepted_twice(idp_key, other_key):
    key, cert = idp_key
    p = provider(cert)
    xml = signed(key)
    session = p.handle_callback(base64.b64encode(xml.encode()).decode())
    assert session["user"]["user_id"] == "alice" and session["user"]["email"] == "alice@example.com"
    assert session["user"]["provider"] == "corp" and session["tokens"]["id_token"] is None
    assert session["expires_at"].endswith("+00:00") and session["refresh_token"] is None
    with pytest.raises(RuntimeError, match="^SSO callback failed: .*replay"):
        p.handle_callback(xml)
    tampered = signed(key, "a2").replace("alice</saml:AttributeValue>", "mallory</saml:AttributeValue>")
    with pytest.raises(RuntimeError, match="^SSO callback failed: SSO authentication failed"):
        p.handle_callback(tampered)
    with pytest.raises(RuntimeError, match="^SSO callback failed: SSO authentication failed"):
        provider(other_key[1]).handle_callback(signed(key, "a3"))

    url = p.logout_url(session)
    q = parse_qs(urlsplit(url).query)
    assert url.startswith("https://idp.example/sso?SAMLRequest=") and q["RelayState"] == ["logout"]
    request = zlib.decompress(base64.b64decode(q["SAMLRequest"][0]), -15).decode()
    assert "LogoutRequest" in request and "alice" in request
    assert q["SAMLRequest"][0] != "alice"
    with pytest.raises(RuntimeError) as info:
        p.refresh_session(session)
    assert str(info.value) == ("session refresh failed: SSO session error: SAML 2.0 does not support session "
                               "refresh; re-authenticate via login_url()")
