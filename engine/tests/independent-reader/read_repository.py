#!/usr/bin/python3
"""Independent reader for Tandrel backup repositories (format versions 1 and 2).

Lists the snapshots named by the signed head and restores a snapshot's folders,
files and symbolic links. Every pack hash, AEAD tag, Ed25519 signature and blob ID
that can be checked is checked.

Exit codes: 0 ok, 1 other error, 2 wrong recovery key or passphrase,
3 damaged or tampered data.
"""

import argparse
import base64
import binascii
import hashlib
import hmac
import json
import os
import struct
import subprocess
import sys
import unicodedata

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

MAX_SMALL_FILE = 64 * 1024 * 1024      # config, key and head files
MAX_BLOB = 268435456
MAX_TREE_DEPTH = 4096
RECOVERY_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"


class ReaderError(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


def fail(message):
    return ReaderError(1, message)


def damaged(message):
    return ReaderError(3, message)


# ---------------------------------------------------------------- primitives

def hkdf(ikm, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(ikm)


def hmac_sha256(key, msg):
    return hmac.new(key, msg, hashlib.sha256).digest()


def aead_open(key, nonce, sealed, ad):
    """Returns the plaintext, or None when the tag does not verify."""
    try:
        return ChaCha20Poly1305(key).decrypt(nonce, sealed, ad)
    except InvalidTag:
        return None


def open_metadata_unit(metadata_key, data):
    """nonce(12) ‖ ciphertext ‖ tag(16) under the metadata key, empty AD."""
    if len(data) < 28:
        return None
    return aead_open(metadata_key, data[:12], data[12:], b"")


def b64(text, what):
    try:
        return base64.b64decode(text, validate=True)
    except (binascii.Error, TypeError, ValueError):
        raise fail("invalid Base64 in %s" % what)


def read_limited(path, limit=MAX_SMALL_FILE):
    with open(path, "rb") as f:
        data = f.read(limit + 1)
    if len(data) > limit:
        raise fail("%s is larger than %d bytes" % (path, limit))
    return data


class Cursor:
    """Bounds-checked little-endian reader over a bytes object."""

    def __init__(self, data, what):
        self.data = data
        self.pos = 0
        self.what = what

    def left(self):
        return len(self.data) - self.pos

    def take(self, n):
        if n < 0 or n > self.left():
            raise damaged("%s: truncated or malformed structure" % self.what)
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def i64(self):
        return struct.unpack("<q", self.take(8))[0]

    def count(self, n, element_size):
        # Refuse counts that claim more elements than the remaining bytes can hold.
        if n * element_size > self.left():
            raise damaged("%s: count %d exceeds the data left" % (self.what, n))
        return n


# ---------------------------------------------------------------- keys

def parse_recovery_key(text):
    s = "".join(ch for ch in text if ch != "-" and not ch.isspace()).upper()
    s = s.replace("I", "1").replace("L", "1").replace("O", "0")
    if len(s) != 45 or any(ch not in RECOVERY_ALPHABET for ch in s):
        raise ReaderError(2, "recovery key is malformed (need 45 characters of the key alphabet)")
    data, check = s[:40], s[40:]
    mac = hmac_sha256(b"tandrel-v1-recovery-checksum", data.encode("ascii"))
    code = int.from_bytes(mac[:3], "big") << 1
    expected = "".join(RECOVERY_ALPHABET[(code >> (5 * (4 - i))) & 31] for i in range(5))
    if check != expected:
        raise ReaderError(2, "recovery key check characters do not match (mistyped key?)")
    bits = 0
    for ch in data:
        bits = (bits << 5) | RECOVERY_ALPHABET.index(ch)
    return bits.to_bytes(25, "big")


class Keys:
    def __init__(self, master, repo_id):
        self.dedup = hkdf(master, repo_id, b"tandrel-v1-dedup")
        self.object = hkdf(master, repo_id, b"tandrel-v1-object")
        self.metadata = hkdf(master, repo_id, b"tandrel-v1-metadata")
        seed = hkdf(master, repo_id, b"tandrel-v1-signing")
        self.verifier = Ed25519PrivateKey.from_private_bytes(seed).public_key()


# ---------------------------------------------------------------- repository

class Repository:
    def __init__(self, root, lzfse_decoder=None):
        self.root = root
        self.lzfse_decoder = lzfse_decoder
        self.keys = None
        self.blob_locations = None      # blob ID -> list of (pack ID, type, offset, length)
        self.pack_dirs = {}             # pack ID -> list of entries, once verified
        self.pack_files = {}

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    # configuration -----------------------------------------------------
    def load_config(self):
        p = self.path("tandrel.repo")
        if not os.path.isfile(p):
            raise fail("%s: not a repository (no tandrel.repo)" % self.root)
        try:
            cfg = json.loads(read_limited(p).decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            raise fail("tandrel.repo is not valid JSON: %s" % e)
        if not isinstance(cfg, dict) or cfg.get("magic") != "tandrel-repository":
            raise fail("tandrel.repo: wrong magic, not a repository")
        self.version = cfg.get("formatVersion")
        if self.version not in (1, 2):
            raise fail("tandrel.repo: unsupported format version %r" % self.version)
        self.repo_id = b64(cfg.get("repositoryID"), "tandrel.repo repositoryID")
        if len(self.repo_id) != 32:
            raise fail("tandrel.repo: repositoryID is not 32 bytes")
        self.kdf = cfg.get("kdf")

    # unlocking ---------------------------------------------------------
    def key_files(self, method):
        d = self.path("keys")
        out = []
        if os.path.isdir(d):
            for name in sorted(os.listdir(d)):
                if not name.endswith(".key"):
                    continue
                try:
                    kf = json.loads(read_limited(os.path.join(d, name)).decode("utf-8"))
                except (OSError, UnicodeDecodeError, ValueError):
                    continue
                if isinstance(kf, dict) and kf.get("method") == method:
                    out.append((name, kf))
        return out

    def unlock(self, recovery_key=None, passphrase=None):
        if recovery_key is not None:
            method = "recoveryKey"
            kek = hkdf(parse_recovery_key(recovery_key), self.repo_id, b"tandrel-v1-recovery")
        else:
            method = "passphrase"
            if not isinstance(self.kdf, dict):
                raise ReaderError(2, "this repository has no passphrase; use the recovery key")
            salt = b64(self.kdf.get("salt"), "kdf salt")
            iterations = self.kdf.get("iterations")
            if not isinstance(iterations, int) or not 1 <= iterations <= 10000000:
                raise fail("tandrel.repo: kdf iterations out of range")
            pw = unicodedata.normalize("NFC", passphrase).encode("utf-8")
            kek = hashlib.pbkdf2_hmac("sha256", pw, salt, iterations, 32)
        files = self.key_files(method)
        if not files:
            raise fail("no key file for method %s in keys/" % method)
        for name, kf in files:
            try:
                nonce = base64.b64decode(kf.get("nonce", ""), validate=True)
                wrapped = base64.b64decode(kf.get("wrapped", ""), validate=True)
            except (binascii.Error, TypeError, ValueError):
                continue
            if len(nonce) != 12 or len(wrapped) != 48:
                continue
            master = aead_open(kek, nonce, wrapped, method.encode("ascii"))
            if master is not None:
                self.keys = Keys(master, self.repo_id)
                return
        raise ReaderError(2, "wrong %s: no key file opens with it"
                          % ("recovery key" if method == "recoveryKey" else "passphrase"))

    # signed records ----------------------------------------------------
    def read_record(self, relpath, limit=MAX_SMALL_FILE):
        p = self.path(relpath)
        try:
            data = read_limited(p, limit)
        except FileNotFoundError:
            raise fail("%s is missing" % relpath)
        if len(data) <= 64:
            raise damaged("%s: too short to be a signed record" % relpath)
        body, sig = data[:-64], data[-64:]
        try:
            self.keys.verifier.verify(sig, body)
        except InvalidSignature:
            raise damaged("%s: Ed25519 signature does not verify" % relpath)
        plain = open_metadata_unit(self.keys.metadata, body)
        if plain is None:
            raise damaged("%s: authentication tag does not verify" % relpath)
        try:
            rec = json.loads(plain.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise damaged("%s: record is not valid JSON" % relpath)
        if not isinstance(rec, dict):
            raise damaged("%s: record is not a JSON object" % relpath)
        return rec

    def head(self):
        rec = self.read_record(os.path.join("refs", "head"))
        snaps = rec.get("snapshots")
        if not isinstance(snaps, list) or not all(isinstance(s, str) for s in snaps):
            raise damaged("refs/head: no snapshot list")
        return snaps

    @staticmethod
    def uuid_file_stem(uuid_text):
        stem = uuid_text.replace("-", "").lower()
        if len(stem) != 32 or any(c not in "0123456789abcdef" for c in stem):
            raise damaged("malformed snapshot UUID %r" % uuid_text)
        return stem

    def snapshot(self, uuid_text):
        stem = self.uuid_file_stem(uuid_text)
        rel = os.path.join("snapshots", stem + ".snap")
        rec = self.read_record(rel, limit=MAX_BLOB)
        rid = rec.get("id")
        if not isinstance(rid, str) or rid.replace("-", "").lower() != stem:
            raise damaged("%s: record's id %r does not match its file name" % (rel, rid))
        return stem, rec

    # packs and the blob index -------------------------------------------
    def pack_path(self, pack_hex):
        return self.path("packs", pack_hex[:2], pack_hex + ".pack")

    def parse_entries(self, cur, count):
        cur.count(count, 45)
        entries = []
        for _ in range(count):
            bid = cur.take(32)
            btype = cur.u8()
            off = cur.u64()
            length = cur.u32()
            entries.append((bid, btype, off, length))
        return entries

    def load_pack(self, pack_hex):
        """Checks a pack's hash and opens its directory; returns its entries."""
        if pack_hex in self.pack_dirs:
            return self.pack_dirs[pack_hex]
        p = self.pack_path(pack_hex)
        rel = os.path.relpath(p, self.root)
        h = hashlib.sha256()
        n = 0
        with open(p, "rb") as f:
            while True:
                chunk = f.read(1 << 20)
                if not chunk:
                    break
                h.update(chunk)
                n += len(chunk)
            if h.hexdigest() != pack_hex:
                raise damaged("%s: SHA-256 of the pack does not match its name" % rel)
            if n < 20:
                raise damaged("%s: too short" % rel)
            f.seek(0)
            if f.read(4) != b"QVPK":
                raise damaged("%s: bad magic" % rel)
            f.seek(n - 12)
            tail = f.read(12)
            d = struct.unpack("<I", tail[:4])[0]
            if tail[4:11] != b"QVPKEND":
                raise damaged("%s: bad end magic" % rel)
            s = n - 12 - d
            if s < 8:
                raise damaged("%s: directory length out of range" % rel)
            f.seek(s)
            unit = f.read(d)
        plain = open_metadata_unit(self.keys.metadata, unit)
        if plain is None:
            raise damaged("%s: directory authentication tag does not verify" % rel)
        cur = Cursor(plain, rel + " directory")
        entries = self.parse_entries(cur, cur.u32())
        if cur.left():
            raise damaged("%s: bytes after the last directory entry" % rel)
        table = {}
        for bid, btype, off, length in entries:
            if off < 8 or off + length > s:
                raise damaged("%s: directory entry outside the blob area" % rel)
            table.setdefault(bid, (btype, off, length))
        self.pack_dirs[pack_hex] = table
        return table

    def all_packs(self):
        d = self.path("packs")
        out = []
        if os.path.isdir(d):
            for sub in sorted(os.listdir(d)):
                sd = os.path.join(d, sub)
                if not os.path.isdir(sd):
                    continue
                for name in sorted(os.listdir(sd)):
                    if name.endswith(".pack") and len(name) == 69:
                        out.append(name[:64])
        return out

    def load_index(self):
        self.blob_locations = {}
        d = self.path("index")
        if not os.path.isdir(d):
            return
        for name in sorted(os.listdir(d)):
            if not name.endswith(".idx"):
                continue
            rel = os.path.join("index", name)
            with open(os.path.join(d, name), "rb") as f:
                plain = open_metadata_unit(self.keys.metadata, f.read())
            if plain is None:
                # An index file that does not open is skipped; the packs stay authoritative.
                print("warning: %s does not authenticate; skipped" % rel, file=sys.stderr)
                continue
            try:
                cur = Cursor(plain, rel)
                locs = []
                for _ in range(cur.count(cur.u32(), 36)):
                    pack_hex = cur.take(32).hex()
                    for bid, btype, off, length in self.parse_entries(cur, cur.u32()):
                        locs.append((bid, (pack_hex, btype, off, length)))
                if cur.left():
                    raise damaged("%s: bytes after the last section" % rel)
            except ReaderError:
                print("warning: %s does not decode; skipped" % rel, file=sys.stderr)
                continue
            for bid, loc in locs:
                self.blob_locations.setdefault(bid, []).append(loc)

    def locate(self, bid):
        if self.blob_locations is None:
            self.load_index()
        for loc in self.blob_locations.get(bid, []):
            if os.path.isfile(self.pack_path(loc[0])):
                return loc
        # Not in any usable index: search the pack directories themselves.
        for pack_hex in self.all_packs():
            table = self.load_pack(pack_hex)
            if bid in table:
                btype, off, length = table[bid]
                return (pack_hex, btype, off, length)
        raise damaged("blob %s is in no pack of the repository" % bid.hex())

    def read_blob(self, bid, expected_type):
        pack_hex, btype, off, length = self.locate(bid)
        table = self.load_pack(pack_hex)        # verifies the pack's hash and directory
        rel = os.path.relpath(self.pack_path(pack_hex), self.root)
        if bid not in table:
            raise damaged("%s: the index lists blob %s but the pack's directory does not"
                          % (rel, bid.hex()))
        btype, off, length = table[bid]
        if btype != expected_type:
            raise damaged("%s: blob %s has type %d, expected %d" % (rel, bid.hex(), btype, expected_type))
        f = self.pack_files.get(pack_hex)
        if f is None:
            if len(self.pack_files) > 32:
                for old in self.pack_files.values():
                    old.close()
                self.pack_files.clear()
            f = self.pack_files[pack_hex] = open(self.pack_path(pack_hex), "rb")
        f.seek(off)
        sealed = f.read(length)
        if len(sealed) != length:
            raise damaged("%s: blob %s is truncated" % (rel, bid.hex()))
        blob_key = hkdf(self.keys.object, bid, b"tandrel-v1-blob")
        ad = bid + bytes([btype])
        if self.version == 2:
            if length < 28:
                raise damaged("%s: blob %s too short" % (rel, bid.hex()))
            body = aead_open(blob_key, sealed[:12], sealed[12:], ad)
        else:
            body = aead_open(blob_key, b"\0" * 12, sealed, ad)
        if body is None:
            raise damaged("%s: blob %s does not authenticate" % (rel, bid.hex()))
        plain = self.decode_body(body, rel, bid)
        if not hmac.compare_digest(hmac_sha256(self.keys.dedup, plain), bid):
            raise damaged("%s: blob %s plaintext does not match its ID" % (rel, bid.hex()))
        return plain

    def decode_body(self, body, rel, bid):
        if len(body) < 9:
            raise damaged("%s: blob %s body too short" % (rel, bid.hex()))
        method = body[0]
        size = struct.unpack("<Q", body[1:9])[0]
        payload = body[9:]
        if size > MAX_BLOB:
            raise damaged("%s: blob %s claims %d bytes" % (rel, bid.hex(), size))
        if method == 0:
            if len(payload) != size:
                raise damaged("%s: blob %s stored length mismatch" % (rel, bid.hex()))
            return payload
        if method == 1:
            if not payload:
                if size == 0:
                    return b""
                raise damaged("%s: blob %s has an empty LZFSE payload" % (rel, bid.hex()))
            if not self.lzfse_decoder:
                raise fail("blob %s is LZFSE-compressed; pass --lzfse-decoder" % bid.hex())
            try:
                r = subprocess.run([self.lzfse_decoder, str(size)], input=payload,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            except OSError as e:
                raise fail("cannot run the LZFSE decoder: %s" % e)
            if r.returncode == 1:
                raise damaged("%s: blob %s LZFSE stream is damaged" % (rel, bid.hex()))
            if r.returncode != 0:
                raise fail("LZFSE decoder failed with status %d" % r.returncode)
            if len(r.stdout) != size:
                raise damaged("%s: blob %s LZFSE output has the wrong length" % (rel, bid.hex()))
            return r.stdout
        raise damaged("%s: blob %s has unknown compression method %d" % (rel, bid.hex(), method))


# ---------------------------------------------------------------- trees

def parse_tree(data, what):
    cur = Cursor(data, what)
    n = cur.count(cur.u32(), 42)
    entries = []
    names = set()
    for _ in range(n):
        e = {}
        bits = cur.u16()
        e["bits"] = bits
        e["type"] = cur.u8()
        e["status"] = cur.u8()
        e["name"] = cur.take(cur.u16())
        e["mode"] = cur.u32() & 0o7777
        e["uid"] = cur.u32()
        e["gid"] = cur.u32()
        e["mtime"] = (cur.i64(), cur.u32())
        e["ctime"] = (cur.i64(), cur.u32())
        if bits & 0x001:
            e["btime"] = (cur.i64(), cur.u32())
        if bits & 0x002:
            e["size"] = cur.u64()
        if bits & 0x004:
            e["flags"] = cur.u32()
        if bits & 0x008:
            e["user"] = cur.take(cur.u16()).decode("utf-8", "replace")
        if bits & 0x010:
            e["group"] = cur.take(cur.u16()).decode("utf-8", "replace")
        if bits & 0x020:
            e["target"] = cur.take(cur.u16())
        if bits & 0x040:
            e["hardlink"] = cur.u64()
        if bits & 0x080:
            xattrs = []
            for _ in range(cur.count(cur.u16(), 6)):
                k = cur.take(cur.u16())
                xattrs.append((k, cur.take(cur.u32())))
            e["xattrs"] = xattrs
        if bits & 0x100:
            e["acl"] = cur.take(cur.u32())
        if bits & 0x200:
            e["holes"] = [(cur.u64(), cur.u64()) for _ in range(cur.count(cur.u16(), 16))]
        if bits & 0x400:
            e["content"] = [cur.take(32) for _ in range(cur.count(cur.u32(), 32))]
        if bits & 0x800:
            e["child"] = cur.take(32)
        name = e["name"]
        if not name or name in (b".", b"..") or b"/" in name or b"\0" in name:
            raise damaged("%s: refusing unsafe entry name %r" % (what, name))
        if name in names:
            raise damaged("%s: duplicate entry name %r" % (what, name))
        names.add(name)
        entries.append(e)
    if cur.left():
        raise damaged("%s: bytes after the last entry" % what)
    return entries


def data_regions(size, holes):
    """Ranges of the file not covered by holes, as (offset, length)."""
    spans = sorted((o, min(o + l, size)) for o, l in holes if o < size and l > 0)
    merged = []
    for a, b in spans:
        if merged and a <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], b)
        else:
            merged.append([a, b])
    regions, pos = [], 0
    for a, b in merged:
        if a > pos:
            regions.append((pos, a - pos))
        pos = max(pos, b)
    if pos < size:
        regions.append((pos, size - pos))
    return regions


# ---------------------------------------------------------------- commands

def cmd_list(repo):
    out = []
    for uuid_text in repo.head():
        stem, rec = repo.snapshot(uuid_text)
        sources = []
        for s in rec.get("sources") or []:
            raw = b64(s.get("path", ""), "snapshot %s source path" % stem) if isinstance(s, dict) else b""
            sources.append(os.fsdecode(raw))
        out.append({"id": stem, "time": rec.get("createdAt"), "sources": sources})
    sys.stdout.write(json.dumps(out, indent=2) + "\n")


class Extractor:
    """Restores one snapshot: first creates every folder while walking the trees, then
    writes file contents, symbolic links and hard links (whose member with content may
    sit anywhere in the snapshot), and finally applies modes and times, folders last so
    that read-only folders do not get in the way."""

    def __init__(self, repo, target):
        self.repo = repo
        self.target = target
        self.files = []        # (path, entry)
        self.dirs = []         # (path, entry), parents before children
        self.links = []        # (path, entry)
        self.holders = {}      # hard-link group -> path of the member with content
        self.members = []      # (path, entry) without content, to be linked

    def walk(self, tree_id, path, depth):
        if depth > MAX_TREE_DEPTH:
            raise damaged("tree depth exceeds %d" % MAX_TREE_DEPTH)
        data = self.repo.read_blob(tree_id, 2)
        for e in parse_tree(data, "tree %s" % tree_id.hex()):
            p = os.path.join(path, e["name"])
            t = e["type"]
            if t == 2:
                os.mkdir(p, 0o700)
                self.dirs.append((p, e))
                if "child" in e:
                    self.walk(e["child"], p, depth + 1)
                else:
                    print("warning: directory %s has no child tree" % os.fsdecode(p), file=sys.stderr)
            elif t == 1:
                if "hardlink" in e and "content" not in e:
                    self.members.append((p, e))
                else:
                    if "hardlink" in e:
                        self.holders.setdefault(e["hardlink"], p)
                    self.files.append((p, e))
            elif t == 3:
                self.links.append((p, e))
            else:
                print("warning: skipping special file %s (type %d)" % (os.fsdecode(p), t), file=sys.stderr)

    def write_file(self, p, e):
        if e["status"] == 2 and "content" not in e:
            print("warning: %s was unreadable at backup time; restored empty" % os.fsdecode(p),
                  file=sys.stderr)
        blobs = e.get("content", [])
        holes = e.get("holes", [])
        size = e.get("size")
        fd = os.open(p, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
        with os.fdopen(fd, "wb") as f:
            if not holes:
                written = 0
                for bid in blobs:
                    chunk = self.repo.read_blob(bid, 1)
                    f.write(chunk)
                    written += len(chunk)
                if size is not None and written != size and e["status"] != 2:
                    raise damaged("%s: content is %d bytes, entry says %d"
                                  % (os.fsdecode(p), written, size))
                return
            # Sparse file: the data fills the gaps between the holes, in order.
            size = size or 0
            regions = data_regions(size, holes)
            f.truncate(size)
            it = iter(regions)
            region = next(it, None)
            done = 0
            for bid in blobs:
                chunk = self.repo.read_blob(bid, 1)
                while chunk:
                    if region is None:
                        raise damaged("%s: content is longer than its data regions" % os.fsdecode(p))
                    off, length = region
                    n = min(length - done, len(chunk))
                    f.seek(off + done)
                    f.write(chunk[:n])
                    chunk = chunk[n:]
                    done += n
                    if done == length:
                        region = next(it, None)
                        done = 0
            if region is not None:
                raise damaged("%s: content is shorter than its data regions" % os.fsdecode(p))

    def set_times(self, p, e):
        try:
            mtime_ns = e["mtime"][0] * 10**9 + e["mtime"][1]
            os.utime(p, ns=(mtime_ns, mtime_ns), follow_symlinks=False)
        except (OSError, OverflowError, NotImplementedError):
            pass

    def run(self, root_tree):
        self.walk(root_tree, self.target, 0)
        for p, e in self.files:
            self.write_file(p, e)
        for p, e in self.links:
            if "target" not in e:
                raise damaged("%s: symbolic link without a target" % os.fsdecode(p))
            os.symlink(e["target"], p)
        for p, e in self.members:
            src = self.holders.get(e["hardlink"])
            if src is None:
                print("warning: hard-link group %d of %s has no member with content; restored empty"
                      % (e["hardlink"], os.fsdecode(p)), file=sys.stderr)
                os.close(os.open(p, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600))
                self.files.append((p, e))
                continue
            os.link(src, p)
        for p, e in self.files:
            os.chmod(p, e["mode"])
            self.set_times(p, e)
        for p, e in self.links:
            self.set_times(p, e)
        for p, e in reversed(self.dirs):
            os.chmod(p, e["mode"])
            self.set_times(p, e)


def cmd_extract(repo, snapshot_id, target):
    stem = Repository.uuid_file_stem(snapshot_id)
    listed = {Repository.uuid_file_stem(s): s for s in repo.head()}
    if stem not in listed:
        raise fail("snapshot %s is not listed in refs/head" % snapshot_id)
    _, rec = repo.snapshot(listed[stem])
    root = b64(rec.get("rootTree"), "rootTree")
    if len(root) != 32:
        raise damaged("snapshot %s: rootTree is not 32 bytes" % stem)
    tgt = os.fsencode(target)
    if os.path.lexists(tgt):
        if not os.path.isdir(tgt) or os.path.islink(tgt):
            raise fail("%s exists and is not a folder" % target)
        if os.listdir(tgt):
            raise fail("%s is not empty" % target)
    else:
        os.makedirs(tgt)
    Extractor(repo, tgt).run(root)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Read a Tandrel backup repository.")
    ap.add_argument("--repository", required=True)
    g = ap.add_mutually_exclusive_group(required=True)
    g.add_argument("--recovery-key")
    g.add_argument("--passphrase")
    ap.add_argument("--lzfse-decoder")
    sub = ap.add_subparsers(dest="command", required=True)
    sub.add_parser("list")
    ex = sub.add_parser("extract")
    ex.add_argument("snapshot_id")
    ex.add_argument("target_dir")
    args = ap.parse_args(argv)
    try:
        repo = Repository(args.repository, args.lzfse_decoder)
        repo.load_config()
        repo.unlock(recovery_key=args.recovery_key, passphrase=args.passphrase)
        if args.command == "list":
            cmd_list(repo)
        else:
            cmd_extract(repo, args.snapshot_id, args.target_dir)
    except ReaderError as e:
        print("error: " + e.message, file=sys.stderr)
        return e.code
    except OSError as e:
        print("error: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
