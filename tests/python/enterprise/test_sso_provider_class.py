"""SSOProvider: the config dict, validation, the login URLs, config(), repr."""
import base64
import hashlib
import re
from urllib.parse import parse_qs, urlsplit

import pytest

from quorvel import _quorvel
from sso_idp import config, discovery, ready_provider

SSOProvider = _quorvel.SSOProvider


def saml_config(**changes):
    c = {"protocol": "SAML", "provider_name": "sp", "client_id": "https://sp.test/entity",
         "redirect_uri": "https://sp.test/acs", "metadata_url": "https://idp.test/saml/sso",
         "idp_certificate_pem": "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
         "attribute_mapping": {"user_id": "uid", "email": "mail"}}
    c.update(changes)
    return c


def without(d, *keys):
    return {k: v for k, v in d.items() if k not in keys}


class DictSub(dict):
    pass


@pytest.mark.parametrize("cfg, exc, message", [
    ([], TypeError, "SSOProvider config must be a dict"),
    (without(config(), "redirect_uri"), KeyError, "config dict missing 'redirect_uri'"),
    (without(config(), "client_id", "redirect_uri"), KeyError, "config dict missing 'client_id'"),
    (without(config(), "protocol"), KeyError, "config dict missing 'protocol'"),
    (without(config(), "attribute_mapping"), KeyError, "config dict missing 'attribute_mapping'"),
    (config(protocol="oauth"), ValueError,
     "SSO configuration error: unknown SSO protocol: oauth (expected 'saml2', 'saml', 'oidc', or 'openid_connect')"),
    (config(protocol="oidc "), ValueError, "SSO configuration error: unknown SSO protocol: oidc "),
    (without(config(), "client_secret"), ValueError,
     "SSOProvider configuration error: SSO configuration error: client_secret is required for OIDC protocol"),
    (config(client_secret=None), TypeError, "'None' is not an instance of 'str'"),
    (config(scopes="openid"), TypeError, None),
    (config(scopes=[1]), TypeError, None),
    (config(attribute_mapping=[]), TypeError, "attribute_mapping must be a dict"),
    (config(attribute_mapping={"email": "e"}), KeyError, "attribute_mapping missing 'user_id'"),
    (config(attribute_mapping={"user_id": "sub", "email": "e", "custom": 1}), TypeError,
     "attribute_mapping.custom must be a dict"),
    (config(attribute_mapping={"user_id": "sub", "email": "e", "custom": {"a": 1}}), TypeError, None),
    (config(redirect_uri="http://app.test/cb"), ValueError,
     "SSOProvider configuration error: SSO configuration error: redirect_uri must use HTTPS (or http://localhost "
     "for development): http://app.test/cb"),
    (config(provider_name=""), ValueError,
     "SSOProvider configuration error: SSO configuration error: provider_name must not be empty"),
    (saml_config(idp_certificate_pem="   "), ValueError,
     "SSOProvider configuration error: SSO configuration error: idp_certificate_pem is required for SAML2 "
     "protocol (XML-DSig trust anchor)"),
])
def test_constructor_refusals(cfg, exc, message):
    with pytest.raises(exc) as info:
        SSOProvider(cfg)
    if message is not None:
        text = info.value.args[0]
        assert text.startswith(message), text


def test_constructor_accepts_spellings_subclasses_and_empty_secret():
    for spelling, name in [("OIDC", "oidc"), ("openidconnect", "oidc"), ("openid_connect", "oidc")]:
        assert SSOProvider(config(protocol=spelling)).protocol() == name
    saml = SSOProvider(saml_config())
    assert saml.protocol() == "saml2" and saml.config()["protocol"] == "saml2"
    assert SSOProvider(DictSub(config())).provider_name() == "ab"
    p = SSOProvider(config(client_secret="", redirect_uri="http://localhost:8080/cb", scopes=[]))
    assert p.config()["has_client_secret"] is True and p.config()["scopes"] == []
    p.set_oidc_discovery(discovery())
    assert parse_qs(urlsplit(p.login_url()).query)["scope"] == ["openid profile email"]
    assert SSOProvider(config=config()).protocol() == "oidc"


def test_config_repr_and_no_secret():
    p = SSOProvider(config())
    assert repr(p) == 'SSOProvider(protocol="oidc", provider="ab")'
    assert p.config() == {"protocol": "oidc", "provider_name": "ab", "client_id": "c",
                          "redirect_uri": "https://app.test/cb", "metadata_url": None,
                          "issuer": "https://idp.test", "scopes": ["openid", "profile", "email"],
                          "has_client_secret": True}
    assert list(p.config()) == ["protocol", "provider_name", "client_id", "redirect_uri", "metadata_url", "issuer",
                                "scopes", "has_client_secret"]
    bare = SSOProvider(without(config(), "issuer")).config()
    assert bare["issuer"] is None and bare["metadata_url"] is None
    assert repr(SSOProvider(config(provider_name='a"b'))) == 'SSOProvider(protocol="oidc", provider="a\\"b")'
    saml = SSOProvider(saml_config())
    text = repr(saml) + repr(saml.config()) + repr(p.config())
    assert "s3cr3t" not in text and "MIIB" not in text and "CERTIFICATE" not in text


def test_login_urls_before_discovery_and_for_saml():
    p = SSOProvider(config())
    not_loaded = ("SSO configuration error: OIDC discovery document not loaded; call set_discovery() or "
                  "fetch_discovery()")
    for method, prefix in [("login_url", "failed to generate login URL: "),
                           ("login_url_with_generated_state", "failed to generate login URL: "),
                           ("login_url_with_pkce", "failed to generate PKCE login URL: "),
                           ("login_url_with_generated_state_and_nonce", "failed to generate login URL: "),
                           ("login_url_with_pkce_and_nonce", "failed to generate PKCE login URL: ")]:
        with pytest.raises(RuntimeError) as info:
            getattr(p, method)()
        assert str(info.value) == prefix + not_loaded
    saml = SSOProvider(saml_config())
    with pytest.raises(RuntimeError, match=re.escape(
            "failed to generate PKCE login URL: SSO configuration error: PKCE is an OIDC-only flow; SAML2 does "
            "not support a code_challenge")):
        saml.login_url_with_pkce()
    with pytest.raises(RuntimeError, match="nonce is an OIDC-only mechanism"):
        saml.login_url_with_generated_state_and_nonce()
    url, state = saml.login_url_with_generated_state()
    assert re.fullmatch(r"_req-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", state)
    assert "?SAMLRequest=" in url and "&RelayState=" in url
    assert "EntityDescriptor" in saml.saml_metadata()
    with pytest.raises(RuntimeError, match=re.escape(
            "failed to build SP metadata: SSO configuration error: SP metadata is a SAML 2.0 concept; this "
            "provider is configured for OIDC")):
        p.saml_metadata()


def test_generated_values_and_pkce():
    p = ready_provider()
    token = re.compile(r"[A-Za-z0-9_-]{43}")
    states = {p.login_url_with_generated_state()[1] for _ in range(20)}
    assert len(states) == 20 and all(token.fullmatch(s) for s in states)
    url, state, verifier = p.login_url_with_pkce()
    q = parse_qs(urlsplit(url).query)
    digest = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
    assert q["code_challenge"] == [digest] and q["code_challenge_method"] == ["S256"] and q["state"] == [state]
    assert token.fullmatch(verifier) and "=" not in digest
    url, state, verifier, nonce = p.login_url_with_pkce_and_nonce()
    assert parse_qs(urlsplit(url).query)["nonce"] == [nonce] and len({state, verifier, nonce}) == 3
    url, state, nonce = p.login_url_with_generated_state_and_nonce()
    assert url.startswith("https://idp.test/authorize?response_type=code&client_id=c&redirect_uri=")
    assert url.endswith("&state=" + state + "&nonce=" + nonce)


def test_login_url_with_callers_values():
    p = ready_provider()
    assert p.login_url_with_state("a b&c").endswith("&state=a%20b%26c")
    assert p.login_url_with_state_and_nonce(state="s", nonce="n~").endswith("&state=s&nonce=n~")
    with pytest.raises(RuntimeError, match="login_url_with_state requires a non-empty state$"):
        p.login_url_with_state("")
    with pytest.raises(RuntimeError, match="requires a non-empty state and nonce"):
        p.login_url_with_state_and_nonce("s", "")
    with pytest.raises(TypeError):
        p.login_url_with_state(1)


def test_set_oidc_discovery_reading():
    p = SSOProvider(config())
    with pytest.raises(TypeError, match="discovery must be a dict"):
        p.set_oidc_discovery([])
    with pytest.raises(KeyError, match="discovery missing 'issuer'"):
        p.set_oidc_discovery({})
    with pytest.raises(KeyError, match="discovery missing 'jwks_uri'"):
        p.set_oidc_discovery(without(discovery(), "jwks_uri"))
    with pytest.raises(TypeError):
        p.set_oidc_discovery(dict(discovery(), scopes_supported="openid"))
    with pytest.raises(TypeError):
        p.set_oidc_discovery(dict(discovery(), userinfo_endpoint=None))
    # A refused document leaves the provider without one.
    with pytest.raises(RuntimeError, match="discovery document not loaded"):
        p.login_url()
    p.set_oidc_discovery(dict(discovery(), scopes_supported=("openid",), unknown=1))
    assert p.login_url().startswith("https://idp.test/authorize?")
    with pytest.raises(ValueError, match="^failed to parse JWKS: "):
        p.set_oidc_jwks("{")
