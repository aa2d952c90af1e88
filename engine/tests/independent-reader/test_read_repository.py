#!/usr/bin/python3
"""Checks the reader against the worked examples of RepositoryFormat.md.

Rebuilds the document's example repository from its hex and JSON examples, then runs
the reader on it end to end (list, extract, wrong key, tampering).
"""

import base64
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import struct
import unittest

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import read_repository as rr  # noqa: E402

# The document lives with the core's resources; the decoder is built with the tests and
# named by TANDREL_LZFSE_DECODER.
DOC_PATH = os.environ.get("TANDREL_FORMAT_DOCUMENT", os.path.join(
    HERE, "..", "..", "..", "core", "documents", "RepositoryFormat.md"))
DOC = open(DOC_PATH, encoding="utf-8").read()
DECODER = os.environ.get("TANDREL_LZFSE_DECODER", os.path.join(HERE, "tandrel-lzfse-decode"))
RECOVERY = "810M4-GT48N-34EJ2-9995M-RKAE9-X852M-JKAHA-NCNTR-918SE"
MASTER = bytes(range(32))
REPO_ID = bytes(range(0x20, 0x40))


def example(name):
    m = re.search(r"<!-- example: %s -->\n```\w*\n(.*?)```" % re.escape(name), DOC, re.S)
    return m.group(1)


def example_hex(name):
    return bytes.fromhex("".join(line.split("#")[0] for line in example(name).splitlines()))


def example_text(name):
    return dict(re.split(r"\s{2,}", line.strip(), 1) for line in example(name).splitlines())


def build_example_repository(root):
    files = {
        "tandrel.repo": example("configuration").rstrip("\n").encode(),
        "keys/b1ed4f979a6badcc020f4fed71fe33ad.key": example("recovery-key-file").rstrip("\n").encode(),
        "keys/e59f981ae186f323a90d3c8fec8d8634.key": example("passphrase-key-file").rstrip("\n").encode(),
        "packs/a6/a6315a1f2e57e5fd0f551bb6c0e1bdb8854e3e6d64693dc414f304aa055da520.pack": example_hex("pack-file"),
        "index/0f5e2d8c6b1a4e379c025d4b3a291807.idx": example_hex("index-file"),
        "snapshots/6f1d2c3b0a4e4b5c9d8e7f6a5b4c3d2e.snap": example_hex("snapshot-file"),
        "refs/head": example_hex("head-file"),
    }
    for rel, data in files.items():
        p = os.path.join(root, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)


def flip_middle_byte(path):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        data[len(data) // 2] ^= 1
        f.seek(0)
        f.write(data)


def run_reader(*args):
    return subprocess.run(["/usr/bin/python3", os.path.join(HERE, "read_repository.py")] + list(args),
                          capture_output=True)


class Primitives(unittest.TestCase):
    def test_key_derivation_and_recovery_key(self):
        t = example_text("key-derivation")
        k = rr.Keys(MASTER, REPO_ID)
        self.assertEqual(k.dedup.hex(), t["dedup key"])
        self.assertEqual(k.object.hex(), t["object key"])
        self.assertEqual(k.metadata.hex(), t["metadata key"])
        from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
        self.assertEqual(k.verifier.public_bytes(Encoding.Raw, PublicFormat.Raw).hex(),
                         t["verifying key"])
        r = example_text("recovery-key")
        key = rr.parse_recovery_key(r["written form"].lower().replace("0", "o").replace("1", "l"))
        self.assertEqual(key.hex(), r["key bytes"])
        kek = rr.hkdf(key, REPO_ID, b"tandrel-v1-recovery")
        self.assertEqual(kek.hex(), r["key-encryption key"])
        self.assertEqual(hashlib.sha256(b"tandrel-v1-key-file" + b"recoveryKey" + kek).digest()[:16].hex(),
                         r["key ID"])
        with self.assertRaises(rr.ReaderError) as cm:
            rr.parse_recovery_key(RECOVERY[:-1] + "T")
        self.assertEqual(cm.exception.code, 2)

    def test_tree_and_regions(self):
        root = rr.parse_tree(example_hex("tree-root")[0:], "root")
        self.assertEqual([e["name"] for e in root], [b"hello.txt", b"link", b"docs"])
        self.assertEqual(root[1]["target"], b"hello.txt")
        every = rr.parse_tree(example_hex("tree-every-field"), "every")[0]
        self.assertEqual(every["btime"], (-1, 3))
        self.assertEqual(every["xattrs"], [(b"user.colour", b"blue")])
        self.assertEqual(every["holes"], [(4096, 8192)])
        self.assertEqual(every["acl"], b"user::rw-\n")
        r = example_text("data-regions")
        holes = [tuple(map(int, h.split("+"))) for h in r["holes"].split(", ")]
        got = ", ".join("%d+%d" % x for x in rr.data_regions(int(r["size"]), holes))
        self.assertEqual(got, r["data regions"])

    def test_blob_sealing_both_versions(self):
        k = rr.Keys(MASTER, REPO_ID)
        bid = example_hex("blob-id")
        body = example_hex("blob-body")
        self.assertEqual(rr.hmac_sha256(k.dedup, body[9:]), bid)
        keys = example_text("blob-keys")
        blob_key = rr.hkdf(k.object, bid, b"tandrel-v1-blob")
        nonce_key = rr.hkdf(k.object, bid, b"tandrel-v2-blob-nonce")
        self.assertEqual(blob_key.hex(), keys["blob key"])
        self.assertEqual(nonce_key.hex(), keys["nonce key"])
        v2 = example_hex("blob-sealed")
        self.assertEqual(v2[:12], rr.hmac_sha256(nonce_key, body)[:12])
        self.assertEqual(rr.aead_open(blob_key, v2[:12], v2[12:], bid + b"\x01"), body)
        v1 = example_hex("blob-sealed-first-version")
        self.assertEqual(rr.aead_open(blob_key, bytes(12), v1, bid + b"\x01"), body)
        self.assertIsNone(rr.aead_open(blob_key, bytes(12), v1, bid + b"\x02"))

    def test_lzfse_body(self):
        repo = rr.Repository("/nonexistent", DECODER)
        out = repo.decode_body(example_hex("blob-lzfse-body"), "x", b"\0" * 32)
        self.assertEqual(out, b"Tandrel " * 150)


class ExampleRepository(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.repo = os.path.join(self.tmp.name, "repo")
        build_example_repository(self.repo)

    def tearDown(self):
        self.tmp.cleanup()

    def test_list_with_both_secrets(self):
        for secret in (["--recovery-key", RECOVERY], ["--passphrase", "correct horse battery staple"]):
            r = run_reader("--repository", self.repo, *secret, "list")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(json.loads(r.stdout), [{"id": "6f1d2c3b0a4e4b5c9d8e7f6a5b4c3d2e",
                                                     "time": "2026-01-05T08:31:15.500Z",
                                                     "sources": ["/home/alice"]}])

    def test_extract(self):
        out = os.path.join(self.tmp.name, "out")
        r = run_reader("--repository", self.repo, "--recovery-key", RECOVERY,
                       "extract", "6f1d2c3b0a4e4b5c9d8e7f6a5b4c3d2e", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(out)), ["docs", "hello.txt", "link"])
        with open(os.path.join(out, "hello.txt"), "rb") as f:
            self.assertEqual(f.read(), b"Hello, Tandrel!\n")
        self.assertEqual(os.stat(os.path.join(out, "hello.txt")).st_mode & 0o7777, 0o644)
        self.assertEqual(os.readlink(os.path.join(out, "link")), "hello.txt")
        self.assertEqual(os.listdir(os.path.join(out, "docs")), [])

    def test_wrong_secret_and_tampering(self):
        r = run_reader("--repository", self.repo, "--passphrase", "correct horse battery stapLe", "list")
        self.assertEqual(r.returncode, 2, r.stderr)
        pack = os.path.join(self.repo, "packs/a6/a6315a1f2e57e5fd0f551bb6c0e1bdb8854e3e6d64693dc414f304aa055da520.pack")
        flip_middle_byte(pack)
        r = run_reader("--repository", self.repo, "--recovery-key", RECOVERY,
                       "extract", "6f1d2c3b0a4e4b5c9d8e7f6a5b4c3d2e", os.path.join(self.tmp.name, "o"))
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn(b"a6315a1f", r.stderr)
        head = os.path.join(self.repo, "refs/head")
        flip_middle_byte(head)
        r = run_reader("--repository", self.repo, "--recovery-key", RECOVERY, "list")
        self.assertEqual(r.returncode, 3, r.stderr)


class SyntheticRepository(unittest.TestCase):
    """A small repository written here, for hard links across folders, holes and odd names."""

    def seal_metadata(self, keys, plain):
        nonce = os.urandom(12)
        return nonce + ChaCha20Poly1305(keys.metadata).encrypt(nonce, plain, b"")

    def signed(self, keys, seed, obj):
        unit = self.seal_metadata(keys, json.dumps(obj, separators=(",", ":")).encode())
        return unit + Ed25519PrivateKey.from_private_bytes(seed).sign(unit)

    def test_hard_links_holes_and_raw_names(self):
        keys = rr.Keys(MASTER, REPO_ID)
        seed = rr.hkdf(MASTER, REPO_ID, b"tandrel-v1-signing")
        blobs = []

        def blob(plain, btype):
            bid = rr.hmac_sha256(keys.dedup, plain)
            body = b"\0" + struct.pack("<Q", len(plain)) + plain
            nonce = rr.hmac_sha256(rr.hkdf(keys.object, bid, b"tandrel-v2-blob-nonce"), body)[:12]
            sealed = nonce + ChaCha20Poly1305(rr.hkdf(keys.object, bid, b"tandrel-v1-blob")).encrypt(
                nonce, body, bid + bytes([btype]))
            blobs.append((bid, btype, sealed))
            return bid

        def entry(etype, name, mode, extra_bits=0, extra=b""):
            return (struct.pack("<HBBH", extra_bits, etype, 0, len(name)) + name
                    + struct.pack("<III", mode, 0, 0) + bytes(24) + extra)

        def tree(entries):
            return blob(struct.pack("<I", len(entries)) + b"".join(entries), 2)

        sparse_data = b"A" * 100 + b"B" * 50
        holes = struct.pack("<HQQQQ", 2, 100, 900, 1050, 10)   # data regions 0+100, 1000+50
        a = blob(b"shared\n", 1)
        sub = tree([entry(1, b"first-member", 0o640, 0x040 | 0x002, struct.pack("<QQ", 7, 7))])
        root = tree([
            entry(2, b"sub", 0o750, 0x800, sub),
            entry(1, b"holder\xff", 0o600, 0x442, struct.pack("<QQI", 7, 7, 1) + a),
            entry(1, b"sparse", 0o644, 0x602, struct.pack("<Q", 1060) + holes
                  + struct.pack("<I", 2) + blob(sparse_data[:120], 1) + blob(sparse_data[120:], 1)),
        ])
        pack = b"QVPK" + struct.pack("<I", 1)
        directory = struct.pack("<I", len(blobs))
        for bid, btype, sealed in blobs:
            directory += bid + struct.pack("<BQI", btype, len(pack), len(sealed))
            pack += sealed
        sealed_dir = self.seal_metadata(keys, directory)
        pack += sealed_dir + struct.pack("<I", len(sealed_dir)) + b"QVPKEND\0"
        pack_id = hashlib.sha256(pack).hexdigest()
        with tempfile.TemporaryDirectory() as tmp:
            repo = os.path.join(tmp, "repo")
            build_example_repository(repo)
            for d in ("index", "packs/a6"):
                for name in os.listdir(os.path.join(repo, d)):
                    os.remove(os.path.join(repo, d, name))   # no index: found via pack directories
            os.makedirs(os.path.join(repo, "packs", pack_id[:2]), exist_ok=True)
            with open(os.path.join(repo, "packs", pack_id[:2], pack_id + ".pack"), "wb") as f:
                f.write(pack)
            sid = "11111111-2222-3333-4444-555555555555"
            with open(os.path.join(repo, "snapshots/11111111222233334444555555555555.snap"), "wb") as f:
                f.write(self.signed(keys, seed, {"id": sid, "createdAt": "2026-02-01T00:00:00.000Z",
                                                 "rootTree": base64.b64encode(root).decode(),
                                                 "sources": [], "v": 2}))
            with open(os.path.join(repo, "refs/head"), "wb") as f:
                f.write(self.signed(keys, seed, {"counter": 2, "snapshots": [sid], "v": 2}))
            out = os.path.join(tmp, "out")
            r = run_reader("--repository", repo, "--recovery-key", RECOVERY, "extract", sid, out)
            self.assertEqual(r.returncode, 0, r.stderr)
            outb = os.fsencode(out)
            holder = os.stat(os.path.join(outb, b"holder\xff"))
            member = os.stat(os.path.join(outb, b"sub", b"first-member"))
            self.assertEqual((holder.st_ino, holder.st_nlink), (member.st_ino, 2))
            self.assertEqual(holder.st_mode & 0o7777, 0o600)
            self.assertEqual(os.stat(os.path.join(outb, b"sub")).st_mode & 0o7777, 0o750)
            with open(os.path.join(outb, b"sparse"), "rb") as f:
                self.assertEqual(f.read(), b"A" * 100 + bytes(900) + b"B" * 50 + bytes(10))


SAMPLE = os.path.join(HERE, "sample")


@unittest.skipUnless(os.path.isdir(os.path.join(SAMPLE, "repository")), "no sample repository")
class SampleRepository(unittest.TestCase):
    """Restores every snapshot of the sample and compares it with the saved source trees."""

    def reader(self, repo, *args):
        with open(os.path.join(SAMPLE, "recovery-key.txt")) as f:
            key = f.read().strip()
        return run_reader("--repository", repo, "--recovery-key", key,
                          "--lzfse-decoder", DECODER, *args)

    def test_every_snapshot_restores_exactly(self):
        listing = self.reader(os.path.join(SAMPLE, "repository"), "list")
        self.assertEqual(listing.returncode, 0, listing.stderr)
        with open(os.path.join(SAMPLE, "manifest.json")) as f:
            manifest = json.load(f)
        ids = [s["id"] for s in json.loads(listing.stdout)]
        self.assertEqual(ids, [u.replace("-", "").lower() for u in manifest])
        with tempfile.TemporaryDirectory() as tmp:
            for uuid_text, items in manifest.items():
                out = os.path.join(tmp, uuid_text)
                r = self.reader(os.path.join(SAMPLE, "repository"), "extract", uuid_text, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                d = subprocess.run(["diff", "-r", "--no-dereference",
                                    os.path.join(SAMPLE, "source-" + uuid_text), out], capture_output=True)
                self.assertEqual(d.returncode, 0, d.stdout)
                outb = os.fsencode(out)
                for item in items:
                    p = os.path.join(outb, bytes(item["path"]["bytes"]))
                    st = os.lstat(p)
                    if item["kind"] != "l":
                        self.assertEqual(st.st_mode & 0o7777, item["mode"], p)
                    if item["linkedWith"]:
                        self.assertEqual(st.st_ino, os.lstat(os.path.join(outb, item["linkedWith"].encode())).st_ino)

    def test_wrong_key_and_damaged_pack(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = os.path.join(tmp, "repository")
            subprocess.run(["cp", "-a", os.path.join(SAMPLE, "repository"), repo], check=True)
            r = run_reader("--repository", repo, "--recovery-key", RECOVERY, "list")
            self.assertEqual(r.returncode, 2, r.stderr)
            packs = sorted(os.path.join(dp, n) for dp, _, ns in os.walk(os.path.join(repo, "packs")) for n in ns)
            biggest = max(packs, key=os.path.getsize)
            flip_middle_byte(biggest)
            with open(os.path.join(SAMPLE, "manifest.json")) as f:
                uuid_text = next(iter(json.load(f)))
            r = self.reader(repo, "extract", uuid_text, os.path.join(tmp, "out"))
            self.assertEqual(r.returncode, 3, r.stderr)
            self.assertIn(os.path.basename(biggest).encode(), r.stderr)


if __name__ == "__main__":
    unittest.main()
