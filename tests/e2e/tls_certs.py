#!/usr/bin/python3
"""Certificates for the HTTPS tests: a test certificate authority, and
server certificates it issues (for names and IP addresses, valid or
expired), or that sign themselves. EC P-256 keys, PEM files.

usage: tls_certs.py ca DIR   writes DIR/ca.pem and DIR/ca.key unless there

The build runs the command above once per build tree: the test launchers
trust DIR/ca.pem (compiled in), and the end-to-end harness issues its
servers' certificates with DIR/ca.key. Uses python3-cryptography.
"""

import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def _key():
    return ec.generate_private_key(ec.SECP256R1())


def _write(path, data):
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def _key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def make_ca(directory):
    """Writes directory/ca.pem and ca.key (ten years) unless both are there."""
    cert_path = os.path.join(directory, "ca.pem")
    key_path = os.path.join(directory, "ca.key")
    if os.path.exists(cert_path) and os.path.exists(key_path):
        return cert_path, key_path
    os.makedirs(directory, exist_ok=True)
    key = _key()
    now = datetime.datetime.now(datetime.timezone.utc)
    name = _name("Quorvel Test CA")
    certificate = (
        x509.CertificateBuilder().subject_name(name).issuer_name(name)
        .public_key(key.public_key()).serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=3650))
        .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
        .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                     content_commitment=False, key_encipherment=False,
                                     data_encipherment=False, key_agreement=False,
                                     encipher_only=False, decipher_only=False), critical=True)
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                       critical=False)
        .sign(key, hashes.SHA256()))
    _write(key_path, _key_pem(key))
    _write(cert_path, certificate.public_bytes(serialization.Encoding.PEM))
    return cert_path, key_path


def issue(ca_directory, out_prefix, names=(), ips=(), expired=False, self_signed=False):
    """Writes out_prefix.pem and out_prefix.key: a server certificate for
    the DNS `names` and IP `ips`, issued by the test CA (or by itself), valid
    now or, with `expired`, a year ago only."""
    key = _key()
    now = datetime.datetime.now(datetime.timezone.utc)
    if expired:
        start, end = now - datetime.timedelta(days=400), now - datetime.timedelta(days=35)
    else:
        start, end = now - datetime.timedelta(days=1), now + datetime.timedelta(days=30)
    subject = _name(names[0] if names else ips[0])
    alternatives = ([x509.DNSName(n) for n in names]
                    + [x509.IPAddress(ipaddress.ip_address(i)) for i in ips])
    if self_signed:
        issuer_name, signing_key = subject, key
    else:
        with open(os.path.join(ca_directory, "ca.pem"), "rb") as f:
            ca_cert = x509.load_pem_x509_certificate(f.read())
        with open(os.path.join(ca_directory, "ca.key"), "rb") as f:
            signing_key = serialization.load_pem_private_key(f.read(), None)
        issuer_name = ca_cert.subject
    builder = (
        x509.CertificateBuilder().subject_name(subject).issuer_name(issuer_name)
        .public_key(key.public_key()).serial_number(x509.random_serial_number())
        .not_valid_before(start).not_valid_after(end)
        .add_extension(x509.SubjectAlternativeName(alternatives), critical=False)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]),
                       critical=False))
    certificate = builder.sign(signing_key, hashes.SHA256())
    _write(out_prefix + ".key", _key_pem(key))
    _write(out_prefix + ".pem", certificate.public_bytes(serialization.Encoding.PEM))
    return out_prefix + ".pem", out_prefix + ".key"


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "ca":
        print(__doc__.strip())
        sys.exit(2)
    make_ca(sys.argv[2])
