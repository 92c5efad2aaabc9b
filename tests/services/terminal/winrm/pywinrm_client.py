"""Runs one command on a WinRM endpoint with pywinrm, an independent WinRM client, and
prints what came back as one JSON object on standard output:

  {"stdout": ..., "stderr": ..., "exit_code": N}      the command ran
  {"error": "<exception class>", "message": ...}      it did not (exit status 1)

Usage: pywinrm_client.py --endpoint URL --auth ntlm|kerberos|basic --encryption always|never
           [--user U --password P] [--ca-file PEM] [--spn-host H] [--spnego] [--http-scheme S] [--tamper-first-request]
           --workdir DIR
           COMMAND [ARG...]

Run with Debian's /usr/bin/python3 (python3-winrm, python3-requests-ntlm, python3-gssapi).
For Kerberos the environment names the realm (KRB5_CONFIG) and a credential cache
holding the user's ticket (KRB5CCNAME).
"""

import argparse
import json
import os
import sys


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--endpoint", required=True)
    parser.add_argument("--auth", choices=["ntlm", "kerberos", "basic"], required=True)
    parser.add_argument("--encryption", choices=["always", "never"], required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--ca-file", default="")
    parser.add_argument("--spn-host", default="", help="the host of the service principal (HTTP@host)")
    parser.add_argument("--spnego", action="store_true", help="Kerberos inside SPNEGO, as Windows clients send it")
    parser.add_argument("--http-scheme", default="Negotiate", choices=["Negotiate", "Kerberos"],
                        help="the Authorization scheme of the Kerberos token")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--tamper-first-request", action="store_true",
                        help="flip the last sealed byte of the first encrypted request")
    parser.add_argument("command", nargs="+")
    return parser.parse_args()


def enable_md4(workdir):
    """NTLM needs MD4, which python3-ntlm-auth takes from hashlib, and OpenSSL 3 keeps
    in its legacy provider. The configuration must be in place before OpenSSL starts,
    so this runs before anything imports hashlib."""
    path = os.path.join(workdir, "openssl-legacy.cnf")
    with open(path, "w") as out:
        out.write("openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n"
                  "[provider_sect]\ndefault = default_sect\nlegacy = legacy_sect\n"
                  "[default_sect]\nactivate = 1\n[legacy_sect]\nactivate = 1\n")
    os.environ["OPENSSL_CONF"] = path


args = parse_args()
enable_md4(args.workdir)

import base64  # noqa: E402
from urllib.parse import urlsplit  # noqa: E402

import gssapi  # noqa: E402
import gssapi.raw  # noqa: E402
import requests.auth  # noqa: E402
import winrm.encryption  # noqa: E402
import winrm.transport  # noqa: E402
from gssapi.raw import IOV, IOVBufferType  # noqa: E402
from winrm.protocol import Protocol  # noqa: E402


SPNEGO = gssapi.OID.from_int_seq("1.3.6.1.5.5.2")


class GssapiKerberosAuth(requests.auth.AuthBase):
    """pywinrm's Kerberos transport with message encryption, on python-gssapi.

    pywinrm encrypts Kerberos sessions through requests_kerberos, which needs
    pykerberos' authGSSWinRMEncryptMessage; Debian's pykerberos lacks it, so pywinrm
    refuses message_encryption='always'. This stands in for HTTPKerberosAuth (same
    constructor arguments): a Kerberos token (raw, or inside SPNEGO with --spnego) under
    "Negotiate" (or --http-scheme) on the first request,
    the AP-REP of the answer checked for mutual authentication, and the WinRM wrap of
    MS-WSMV 2.2.9.1.1 with gss_wrap_iov (HEADER, DATA, PADDING)."""

    winrm_encryption_available = True

    def __init__(self, mutual_authentication=None, delegate=False, force_preemptive=False, principal=None,
                 hostname_override=None, sanitize_mutual_error_response=True, service="HTTP", send_cbt=True):
        self.service = service or "HTTP"
        self.hostname_override = hostname_override
        self.contexts = {}

    def __call__(self, request):
        host = urlsplit(request.url).hostname
        context = self.contexts.get(host)
        if context is None or not context.complete:
            target = "%s@%s" % (self.service, self.hostname_override or host)
            name = gssapi.Name(target, gssapi.NameType.hostbased_service)
            flags = (gssapi.RequirementFlag.mutual_authentication | gssapi.RequirementFlag.confidentiality |
                     gssapi.RequirementFlag.integrity | gssapi.RequirementFlag.out_of_sequence_detection)
            mech = SPNEGO if args.spnego else gssapi.MechType.kerberos
            context = gssapi.SecurityContext(name=name, usage="initiate", mech=mech, flags=flags)
            self.contexts[host] = context
            request.headers["Authorization"] = args.http_scheme + " " + base64.b64encode(context.step()).decode()
            request.register_hook("response", self.check_mutual_auth)
        return request

    def check_mutual_auth(self, response, **kwargs):
        context = self.contexts[urlsplit(response.request.url).hostname]
        header = response.headers.get("WWW-Authenticate", "")
        if response.status_code == 200 and not context.complete:
            prefix = args.http_scheme + " "
            if not header.startswith(prefix):
                raise RuntimeError("no mutual authentication token in the answer")
            context.step(base64.b64decode(header[len(prefix):]))
        return response

    def wrap_winrm(self, host, message):
        iov = IOV(IOVBufferType.header, message, IOVBufferType.padding, std_layout=False)
        gssapi.raw.wrap_iov(self.contexts[host], iov, confidential=True)
        if iov[2].value:
            raise RuntimeError("Kerberos wrap needed padding, which WinRM framing has no room for")
        return iov[1].value, iov[0].value

    def unwrap_winrm(self, host, message, header):
        iov = IOV((IOVBufferType.header, False, header), message, std_layout=False)
        gssapi.raw.unwrap_iov(self.contexts[host], iov)
        return iov[1].value


def use_kerberos_protocol_string():
    """pywinrm names the SPNEGO protocol in its encrypted bodies whatever the scheme;
    after the Kerberos scheme a body names application/HTTP-Kerberos-session-encrypted
    (MS-WSMV), so the name is swapped for that and nothing else."""
    original = winrm.encryption.Encryption.__init__

    def init(self, session, protocol):
        original(self, session, protocol)
        self.protocol_string = b"application/HTTP-Kerberos-session-encrypted"

    winrm.encryption.Encryption.__init__ = init


def tamper_first_request():
    """Flips the last byte of the first sealed message, after pywinrm framed it, so the
    server must refuse a body whose integrity check fails."""
    original = winrm.encryption.Encryption._encrypt_message
    state = {"done": False}

    def encrypt(self, message, host):
        payload = original(self, message, host)
        if state["done"]:
            return payload
        state["done"] = True
        return payload[:-1] + bytes([payload[-1] ^ 0x01])

    winrm.encryption.Encryption._encrypt_message = encrypt


def main():
    winrm.transport.HTTPKerberosAuth = GssapiKerberosAuth
    if args.tamper_first_request:
        tamper_first_request()
    if args.http_scheme == "Kerberos":
        use_kerberos_protocol_string()
    protocol = Protocol(endpoint=args.endpoint, transport=args.auth, username=args.user or None,
                        password=args.password or None, message_encryption=args.encryption,
                        ca_trust_path=args.ca_file or None, kerberos_hostname_override=args.spn_host or None,
                        read_timeout_sec=30, operation_timeout_sec=20)
    try:
        shell = protocol.open_shell()
        command = protocol.run_command(shell, args.command[0], args.command[1:])
        stdout, stderr, exit_code = protocol.get_command_output(shell, command)
        protocol.cleanup_command(shell, command)
        protocol.close_shell(shell)
    except Exception as error:  # every failure is reported to the test, whatever its kind
        print(json.dumps({"error": type(error).__name__, "message": str(error)}))
        return 1
    print(json.dumps({"stdout": stdout.decode("utf-8", "replace"), "stderr": stderr.decode("utf-8", "replace"),
                      "exit_code": exit_code}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
