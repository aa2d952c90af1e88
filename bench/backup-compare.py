#!/usr/bin/env python3
"""Backs one mixed test tree up with Tandrel, restic and borg, side by side, and
restores it with Tandrel and restic.

    bench/backup-compare.py <work folder> [<BackupRunBench program>] [--gigabytes N]
                            [--keep-tree]

Generates a reproducible tree of about N GB (default 2) in <work folder>/tree: many
small files, large compressible and incompressible files, sparse files and hard
links (with --keep-tree, a tree already there is used as it is). Each tool then makes
a first backup, an unchanged one, and one after 1 % of the files changed. Tandrel
(RestoreBench, beside BackupRunBench) and restic then restore the newest snapshot
into fresh folders. Wall time and peak memory come from the operating system for
every tool alike. restic (repository version 2, compression auto) and borg (repokey,
lz4) read their passphrase from the environment, set here to a test value.
"""

import os
import random
import resource
import shutil
import subprocess
import sys
import time

MIB = 1 << 20


def generate(tree, gigabytes, seed=20261212):
    rng = random.Random(seed)
    scale = gigabytes / 2.0
    letters = "etaoinshrdlucmfwyp"
    words = ["".join(rng.choice(letters) for _ in range(rng.randint(2, 9))).encode() for _ in range(4000)]
    text = b" ".join(rng.choice(words) for _ in range(300000))  # about 1.8 MB of prose-like text

    def prose(size, salt):
        # Text that compresses like prose; the salt keeps files apart for deduplication.
        if size < len(text):
            start = (salt * 7919) % (len(text) - size)
            return (b"%d:" % salt + text[start:start + size])[:size]
        out = bytearray()
        block = 0
        while len(out) < size:
            out += b"%d:%d " % (salt, block) + text
            block += 1
        return bytes(out[:size])

    # Many small files in nested folders.
    count = int(30000 * scale)
    for i in range(count):
        folder = os.path.join(tree, "small", "a%02d" % (i % 40), "b%02d" % (i % 23))
        os.makedirs(folder, exist_ok=True)
        size = int(min(256 * 1024, max(200, rng.lognormvariate(9.3, 1.3))))
        data = prose(size, i) if i % 3 else rng.randbytes(size)
        with open(os.path.join(folder, "f%06d.dat" % i), "wb") as f:
            f.write(data)
    # Large compressible and incompressible files.
    os.makedirs(os.path.join(tree, "large"), exist_ok=True)
    for i in range(max(1, int(4 * scale))):
        with open(os.path.join(tree, "large", "log%d.txt" % i), "wb") as f:
            for part in range(200):
                f.write(prose(MIB, i * 1000 + part))
    for i in range(max(1, int(3 * scale))):
        with open(os.path.join(tree, "large", "media%d.bin" % i), "wb") as f:
            for part in range(150):
                f.write(rng.randbytes(MIB))
    # Sparse files: 512 MiB apparent, 16 MiB of data.
    os.makedirs(os.path.join(tree, "sparse"), exist_ok=True)
    for i in range(2):
        path = os.path.join(tree, "sparse", "disk%d.img" % i)
        with open(path, "wb") as f:
            for region in range(16):
                f.seek(region * 32 * MIB)
                f.write(rng.randbytes(MIB))
            f.truncate(512 * MIB)
    # Hard links.
    os.makedirs(os.path.join(tree, "links"), exist_ok=True)
    for i in range(50):
        target = os.path.join(tree, "links", "original%d" % i)
        with open(target, "wb") as f:
            f.write(prose(40000, 900000 + i))
        for j in range(2):
            os.link(target, os.path.join(tree, "links", "copy%d-%d" % (i, j)))


def change_one_percent(tree, seed=7):
    rng = random.Random(seed)
    files = sorted(os.path.join(d, n) for d, _, ns in os.walk(tree) for n in ns)
    for path in rng.sample(files, max(1, len(files) // 100)):
        with open(path, "r+b") as f:
            f.seek(0)
            f.write(rng.randbytes(64))


def measured(command, env):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - started
    output = process.stdout.read().decode(errors="replace")
    errors = process.stderr.read().decode(errors="replace")
    if status != 0:
        raise SystemExit("%s failed:\n%s" % (" ".join(command), errors[-2000:]))
    del before
    return seconds, usage.ru_maxrss / 1024.0, output


def tree_bytes(tree):
    return sum(os.lstat(os.path.join(d, n)).st_size for d, _, ns in os.walk(tree) for n in ns)


def restore(ours_restore, ours_repo, restic_repo, work, logical, env):
    """Restores the newest snapshot with each tool into a fresh folder."""
    tools = {
        "tandrel": lambda target: [ours_restore, "restore", ours_repo, target],
        "restic": lambda target: ["restic", "restore", "latest", "-q", "--repo", restic_repo, "--target", target],
    }
    results = {}
    for tool, command in tools.items():
        target = os.path.join(work, "restored-" + tool)
        shutil.rmtree(target, ignore_errors=True)
        os.system("sync")
        seconds, peak, _ = measured(command(target), env)
        results[tool] = (seconds, peak)
        print("%-8s %-10s %8.2f s %8.1f MB/s %8.1f MiB peak" % (
            tool, "restore", seconds, logical / 1e6 / seconds, peak), flush=True)
    restored = tree_bytes(os.path.join(work, "restored-tandrel"))
    if restored != logical:
        raise SystemExit("tandrel restored %d bytes of %d" % (restored, logical))
    return results


def main():
    arguments = [a for a in sys.argv[1:] if not a.startswith("--")]
    gigabytes = 2.0
    if "--gigabytes" in sys.argv:
        gigabytes = float(sys.argv[sys.argv.index("--gigabytes") + 1])
        arguments.remove(sys.argv[sys.argv.index("--gigabytes") + 1])
    if not arguments:
        raise SystemExit(__doc__)
    work = os.path.abspath(arguments[0])
    ours = arguments[1] if len(arguments) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "build", "bench", "bench", "BackupRunBench")
    ours_restore = os.path.join(os.path.dirname(ours), "RestoreBench")
    tree = os.path.join(work, "tree")
    if "--keep-tree" in sys.argv and os.path.isdir(tree):
        for name in os.listdir(work):
            path = os.path.join(work, name)
            if name == "tree":
                continue
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path, ignore_errors=True)
            else:
                os.remove(path)
    else:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(tree)
        print("generating %.1f GB tree in %s ..." % (gigabytes, tree), flush=True)
        generate(tree, gigabytes)
    logical = tree_bytes(tree)
    print("tree: %.2f GB logical" % (logical / 1e9), flush=True)

    env = dict(os.environ, RESTIC_PASSWORD="bench-only-password", BORG_PASSPHRASE="bench-only-password",
               BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK="yes", BORG_RELOCATED_REPO_ACCESS_IS_OK="yes")
    restic_repo, borg_repo, ours_repo = (os.path.join(work, n) for n in ("restic", "borg", "tandrel"))
    measured(["restic", "init", "-q", "--repo", restic_repo, "--repository-version", "2"], env)
    measured(["borg", "init", "-e", "repokey", borg_repo], env)

    tools = {
        "tandrel": lambda run: [ours, "backup", ours_repo, tree],
        "restic": lambda run: ["restic", "backup", "-q", "--compression", "auto", "--repo", restic_repo, tree],
        "borg": lambda run: ["borg", "create", "--compression", "lz4", "%s::run%d" % (borg_repo, run), tree],
    }
    results = {}
    for run, name in enumerate(["first", "unchanged", "changed"]):
        if name == "changed":
            change_one_percent(tree)
        for tool, command in tools.items():
            os.system("sync")
            seconds, peak, _ = measured(command(run), env)
            results[(tool, name)] = (seconds, peak)
            print("%-8s %-10s %8.2f s %8.1f MB/s %8.1f MiB peak" % (
                tool, name, seconds, logical / 1e6 / seconds, peak), flush=True)

    print()
    print("%-10s %12s %12s %12s %14s %14s" % ("run", "tandrel s", "restic s", "borg s", "vs restic", "vs borg"))
    for name in ["first", "unchanged", "changed"]:
        t, r, b = (results[(tool, name)][0] for tool in ("tandrel", "restic", "borg"))
        print("%-10s %12.2f %12.2f %12.2f %13.2fx %13.2fx" % (name, t, r, b, t / r, t / b))
    print("peak memory (MiB): " + ", ".join(
        "%s %.0f" % (tool, max(results[(tool, n)][1] for n in ("first", "unchanged", "changed")))
        for tool in ("tandrel", "restic", "borg")))

    print()
    restored = restore(ours_restore, ours_repo, restic_repo, work, tree_bytes(tree), env)
    (t, t_peak), (r, r_peak) = restored["tandrel"], restored["restic"]
    print("restore: tandrel %.2f s, restic %.2f s, restic / tandrel %.2fx (peak MiB: tandrel %.0f, restic %.0f)" % (
        t, r, r / t, t_peak, r_peak))


if __name__ == "__main__":
    main()
