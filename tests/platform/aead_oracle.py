"""ChaCha20-Poly1305 (RFC 8439) from python3-cryptography as an outside check
of the data-protection blob: version byte 1, 12-byte nonce, ciphertext, tag.

  open KEYHEX BLOBHEX AD          print the clear bytes as hex
  seal KEYHEX NONCEHEX CLEARHEX AD print the blob as hex
"""
import sys

from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

mode = sys.argv[1]
key = bytes.fromhex(sys.argv[2])
aead = ChaCha20Poly1305(key)
if mode == "open":
    blob = bytes.fromhex(sys.argv[3])
    ad = sys.argv[4].encode()
    assert blob[0] == 1, "version"
    print(aead.decrypt(blob[1:13], blob[13:], ad).hex())
elif mode == "seal":
    nonce = bytes.fromhex(sys.argv[3])
    clear = bytes.fromhex(sys.argv[4])
    ad = sys.argv[5].encode()
    print((b"\x01" + nonce + aead.encrypt(nonce, clear, ad)).hex())
else:
    sys.exit("unknown mode")
