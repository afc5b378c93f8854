#!/usr/bin/python3
"""Ed25519 and SHA-256 from python3-cryptography, the oracle for the device
key: "pub SEED_HEX" prints the public key of an RFC 8032 seed; "verify
PUB_HEX MSG_HEX SIG_HEX" prints OK or FAIL."""
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

if sys.argv[1] == "pub":
    key = ed25519.Ed25519PrivateKey.from_private_bytes(bytes.fromhex(sys.argv[2]))
    raw = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    print(raw.hex())
elif sys.argv[1] == "verify":
    pub = ed25519.Ed25519PublicKey.from_public_bytes(bytes.fromhex(sys.argv[2]))
    try:
        pub.verify(bytes.fromhex(sys.argv[4]), bytes.fromhex(sys.argv[3]))
        print("OK")
    except InvalidSignature:
        print("FAIL")
