"""An independent judge of LLM endpoint URLs, for the guard's cross-check.

Reads one URL per line from the file named by the first argument and writes
one verdict per line: "ok", or the refusal text of the URL check. The host is
read as a browser reads it (IPv4 in decimal, octal, hexadecimal and shortened
forms, bracketed IPv6, percent-escapes in names) and judged with ipaddress;
the C++ side never sees this code, so the two agree only when both follow
the rules.
"""

import ipaddress
import sys
from urllib.parse import unquote

METADATA = ("metadata.google.", "100.100.100.200", "metadata.internal", "[::ffff:a9fe")

V4_BLOCKED = [
    ipaddress.ip_network(n)
    for n in (
        "0.0.0.0/8",
        "10.0.0.0/8",
        "127.0.0.0/8",
        "100.64.0.0/10",
        "172.16.0.0/12",
        "192.168.0.0/16",
        "169.254.0.0/16",
        "198.18.0.0/15",
        "224.0.0.0/4",
        "255.255.255.255/32",
    )
]
NAT64 = ipaddress.ip_network("64:ff9b::/96")
TRANSLATED = ipaddress.ip_network("::ffff:0:0:0/96")
V6_BLOCKED = [ipaddress.ip_network(n) for n in ("::/96", "fc00::/7", "fe80::/10", "ff00::/8")]


class Invalid(Exception):
    pass


def v4_blocked(address):
    return any(address in net for net in V4_BLOCKED)


def v6_blocked(address):
    if address.ipv4_mapped is not None:
        return v4_blocked(address.ipv4_mapped)
    if address in NAT64 or address in TRANSLATED:
        return v4_blocked(ipaddress.IPv4Address(int(address) & 0xFFFFFFFF))
    return any(address in net for net in V6_BLOCKED)


def is_number(label):
    if label.lower().startswith("0x"):
        return all(c in "0123456789abcdefABCDEF" for c in label[2:])
    return label != "" and label.isdigit()


def parse_ipv4(host):
    parts = host.split(".")
    if parts[-1] == "" and len(parts) > 1:
        parts.pop()
    if len(parts) > 4:
        raise Invalid("too many parts")
    numbers = []
    for part in parts:
        if part == "":
            raise Invalid("empty part")
        if part[:2].lower() == "0x":
            digits, base = part[2:], 16
        elif len(part) > 1 and part[0] == "0":
            digits, base = part[1:], 8
        else:
            digits, base = part, 10
        try:
            numbers.append(int(digits, base) if digits else 0)
        except ValueError:
            raise Invalid("not a number")
    if any(n > 255 for n in numbers[:-1]) or numbers[-1] >= 256 ** (5 - len(numbers)):
        raise Invalid("out of range")
    value = numbers[-1]
    for i, n in enumerate(numbers[:-1]):
        value += n * 256 ** (3 - i)
    return ipaddress.IPv4Address(value)


def split_url(url):
    if "://" not in url:
        raise Invalid("no scheme")
    scheme, rest = url.split("://", 1)
    end = len(rest)
    for c in "/?#":
        at = rest.find(c)
        if at != -1:
            end = min(end, at)
    authority = rest[:end]
    host_port = authority.rsplit("@", 1)[-1]
    if host_port.startswith("["):
        close = host_port.find("]")
        if close == -1:
            raise Invalid("unclosed bracket")
        return scheme.lower(), host_port[: close + 1]
    return scheme.lower(), host_port.split(":", 1)[0]


def judge(url):
    lowered = url.lower()
    if any(p in lowered for p in METADATA):
        return "URL points to cloud metadata endpoint"
    try:
        scheme, host = split_url(url)
        if host.startswith("["):
            address = ipaddress.IPv6Address(host[1:-1])
        else:
            name = unquote(host).lower()
            last = name[:-1].split(".")[-1] if name.endswith(".") else name.split(".")[-1]
            address = parse_ipv4(name) if is_number(last) else name
    except (Invalid, ValueError) as e:
        return "invalid URL: " + str(e)
    if scheme not in ("http", "https"):
        return "unsupported URL scheme '" + scheme + "': only http and https are allowed"
    if address == "":
        return "URL has no host"
    if isinstance(address, str):
        private = address == "localhost" or address.endswith(".localhost")
    elif address.version == 4:
        private = v4_blocked(address)
    else:
        private = v6_blocked(address)
    return "URL points to private network" if private else "ok"


def main():
    with open(sys.argv[1], encoding="ascii") as f:
        urls = f.read().split("\n")
    if urls and urls[-1] == "":
        urls.pop()
    sys.stdout.write("".join(judge(u) + "\n" for u in urls))


if __name__ == "__main__":
    main()
