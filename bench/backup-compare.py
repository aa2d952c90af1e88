#!/usr/bin/env python3
"""Backs test trees of several shapes up with Tandrel, restic and borg, side by side,
and restores each with all three.

    bench/backup-compare.py <work folder> [<BackupRunBench program>]
                            [--shapes small,large,media,mix] [--gigabytes N]
                            [--baseline <other BackupRunBench>] [--rounds N] [--keep-tree]

Every shape comes from one seeded generator, with its own mix of parts: many small
files in deep folders (small), a few large compressible files (large), mostly
incompressible media with duplicates (media), and the mixed tree of small, large,
sparse and hard-linked files (mix). Each shape is about N GB (default 1); it is made
in <work folder>/<shape>/tree and kept with --keep-tree.

For each shape every tool makes a first backup, an unchanged one and one after 1 % of
the files changed, then restores the newest snapshot into a fresh folder, each restore
after an untimed one whose tree was removed, so the first tool to restore meets the same
memory as the others. Tandrel restores with RestoreBench, beside BackupRunBench. With
--baseline, a second Tandrel build (say, the one before a change) runs beside the others
in the same rounds.
Wall time, CPU time (user + system) and peak memory come from the operating system
for every tool alike, each backup starting with the tree in the page cache; with
--rounds N each figure is the median of N rounds. The machine's load average is
printed with each table, as other work skews the figures.
restic (repository version 2, compression auto) and borg (repokey, lz4) read their
passphrase from the environment, set here to a test value.
"""

import os
import random
import shutil
import statistics
import subprocess
import sys
import time

MIB = 1 << 20

# What each shape is made of, per GB of tree. One generator reads these parts.
SHAPES = {
    # 40,000 files of a few KiB to a few hundred, six folders deep, two in three text.
    "small": dict(small=dict(count=40000, depth=6, mu=9.6, sigma=1.2, text=2 / 3)),
    # Four 250 MiB logs of prose-like text.
    "large": dict(text_files=dict(count=4, mib=250)),
    # 120 photos and videos of random bytes, one in four a copy of an earlier one,
    # beside a few hundred small text files.
    "media": dict(media=dict(count=120, mib_low=2, mib_high=18, duplicate_every=4),
                  small=dict(count=400, depth=3, mu=9.3, sigma=1.0, text=1.0)),
    # The mixed tree: small files, logs, media, two sparse disk images and hard links.
    "mix": dict(small=dict(count=15000, depth=2, mu=9.3, sigma=1.3, text=2 / 3),
                text_files=dict(count=2, mib=200), media=dict(count=2, mib_low=150, mib_high=150,
                                                            duplicate_every=0),
                sparse=dict(count=1, apparent_mib=512, data_mib=16), links=dict(count=25, copies=2)),
}


def generate(tree, parts, gigabytes, seed=20261212):
    """Writes the parts of one shape, scaled to `gigabytes`, reproducibly."""
    rng = random.Random(seed)
    scaled = lambda n: max(1, int(round(n * gigabytes)))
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

    if "small" in parts:
        p = parts["small"]
        for i in range(scaled(p["count"])):
            # Folder names from the file's number, so siblings share their parents.
            names = ["d%d-%02d" % (level, (i // (7 ** level)) % 7 if level else i % 29)
                     for level in range(p["depth"])]
            folder = os.path.join(tree, "small", *names)
            os.makedirs(folder, exist_ok=True)
            size = int(min(256 * 1024, max(200, rng.lognormvariate(p["mu"], p["sigma"]))))
            data = prose(size, i) if rng.random() < p["text"] else rng.randbytes(size)
            with open(os.path.join(folder, "f%06d.dat" % i), "wb") as f:
                f.write(data)
    if "text_files" in parts:
        p = parts["text_files"]
        os.makedirs(os.path.join(tree, "large"), exist_ok=True)
        for i in range(scaled(p["count"])):
            with open(os.path.join(tree, "large", "log%d.txt" % i), "wb") as f:
                for part in range(p["mib"]):
                    f.write(prose(MIB, i * 1000 + part))
    if "media" in parts:
        p = parts["media"]
        os.makedirs(os.path.join(tree, "media"), exist_ok=True)
        written = []
        for i in range(scaled(p["count"])):
            path = os.path.join(tree, "media", "clip%04d.mov" % i)
            if p["duplicate_every"] and written and i % p["duplicate_every"] == p["duplicate_every"] - 1:
                shutil.copyfile(rng.choice(written), path)
                continue
            with open(path, "wb") as f:
                for _ in range(rng.randint(p["mib_low"], p["mib_high"])):
                    f.write(rng.randbytes(MIB))
            written.append(path)
    if "sparse" in parts:
        p = parts["sparse"]
        os.makedirs(os.path.join(tree, "sparse"), exist_ok=True)
        for i in range(scaled(p["count"])):
            path = os.path.join(tree, "sparse", "disk%d.img" % i)
            stride = p["apparent_mib"] // p["data_mib"]
            with open(path, "wb") as f:
                for region in range(p["data_mib"]):
                    f.seek(region * stride * MIB)
                    f.write(rng.randbytes(MIB))
                f.truncate(p["apparent_mib"] * MIB)
    if "links" in parts:
        p = parts["links"]
        os.makedirs(os.path.join(tree, "links"), exist_ok=True)
        for i in range(scaled(p["count"])):
            target = os.path.join(tree, "links", "original%d" % i)
            with open(target, "wb") as f:
                f.write(prose(40000, 900000 + i))
            for j in range(p["copies"]):
                os.link(target, os.path.join(tree, "links", "copy%d-%d" % (i, j)))


def change_one_percent(tree, seed=7):
    rng = random.Random(seed)
    files = sorted(os.path.join(d, n) for d, _, ns in os.walk(tree) for n in ns)
    for path in rng.sample(files, max(1, len(files) // 100)):
        with open(path, "r+b") as f:
            f.seek(0)
            f.write(rng.randbytes(64))


def read_through(tree):
    """Reads every file once, so that the first tool to run finds the tree in the page
    cache as the others do, rather than paying alone for reading it from the disk."""
    for folder, _, names in os.walk(tree):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    while f.read(1 << 20):
                        pass


def run_measured(command, env, cwd=None):
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - started
    errors = process.stderr.read().decode(errors="replace")
    process.stdout.read()
    if status != 0:
        raise SystemExit("%s failed:\n%s" % (" ".join(command), errors[-2000:]))
    return dict(wall=seconds, cpu=usage.ru_utime + usage.ru_stime, peak=usage.ru_maxrss / 1024.0)


def tree_bytes(tree):
    return sum(os.lstat(os.path.join(d, n)).st_size for d, _, ns in os.walk(tree) for n in ns)


def tree_blocks(tree):
    return sum(os.lstat(os.path.join(d, n)).st_blocks for d, _, ns in os.walk(tree) for n in ns)


def load():
    return "%.1f" % os.getloadavg()[0]


def median(values):
    return statistics.median(values) if values else float("nan")


def one_round(shape_dir, tree, tools, restorers, env, results):
    """Every tool once: first, unchanged and changed backups, then a restore."""
    for name in ("restic", "borg"):
        shutil.rmtree(os.path.join(shape_dir, name), ignore_errors=True)
    for name in tools:
        shutil.rmtree(os.path.join(shape_dir, "repo-" + name), ignore_errors=True)
    run_measured(["restic", "init", "-q", "--repo", os.path.join(shape_dir, "restic"),
                  "--repository-version", "2"], env)
    run_measured(["borg", "init", "-e", "repokey", os.path.join(shape_dir, "borg")], env)
    for run, name in enumerate(["first", "unchanged", "changed"]):
        if name == "changed":
            change_one_percent(tree)
        read_through(tree)
        for tool, command in tools.items():
            os.system("sync")
            figures = run_measured(command(run), env)
            figures["load"] = os.getloadavg()[0]
            results.setdefault((tool, name), []).append(figures)
            print("  %-16s %-10s %7.2f s wall %7.2f s cpu %7.1f MiB  load %s" % (
                tool, name, figures["wall"], figures["cpu"], figures["peak"], load()), flush=True)
    original_blocks = tree_blocks(tree)
    logical = tree_bytes(tree)
    # Every timed restore starts right after an earlier restore's tree was removed, so
    # none writes into memory the backups left full while the next ones reuse what the
    # removal freed: an untimed restore goes first.
    warm_up = os.path.join(shape_dir, "restored-warm-up")
    shutil.rmtree(warm_up, ignore_errors=True)
    command, cwd_target = next(iter(restorers.values()))
    if cwd_target:
        os.makedirs(warm_up)
    run_measured(command(warm_up), env, cwd=warm_up if cwd_target else None)
    shutil.rmtree(warm_up, ignore_errors=True)
    for tool, (command, cwd_target) in restorers.items():
        target = os.path.join(shape_dir, "restored-" + tool)
        shutil.rmtree(target, ignore_errors=True)
        if cwd_target:
            os.makedirs(target)
        os.system("sync")
        figures = run_measured(command(target), env, cwd=target if cwd_target else None)
        restored_tree = target
        if tool == "borg":
            restored_tree = os.path.join(target, os.path.relpath(tree, "/"))
        elif tool == "restic":
            restored_tree = os.path.join(target, os.path.relpath(tree, "/"))
        figures["sparse"] = tree_blocks(restored_tree) <= original_blocks * 1.05
        if tool.startswith("tandrel") and tree_bytes(restored_tree) != logical:
            raise SystemExit("%s restored %d bytes of %d" % (tool, tree_bytes(restored_tree), logical))
        results.setdefault((tool, "restore"), []).append(figures)
        print("  %-16s %-10s %7.2f s wall %7.2f s cpu %7.1f MiB  load %s%s" % (
            tool, "restore", figures["wall"], figures["cpu"], figures["peak"], load(),
            "" if figures["sparse"] else "  (holes filled)"), flush=True)
        shutil.rmtree(target, ignore_errors=True)
    # The next round starts from the tree as generated.
    return logical


def table(shape, results, ours, logical):
    tools = ours + ["restic", "borg"]
    loads = [f["load"] for key, figures in results.items() for f in figures if "load" in f]
    print()
    print("shape %s: %.2f GB, median of %d round(s), load average %.1f-%.1f during the runs" % (
        shape, logical / 1e9, len(results[(ours[0], "first")]), min(loads), max(loads)))
    header = "%-30s" % "" + "".join("%14s" % t for t in tools)
    print(header)

    def row(label, run, field, fmt):
        cells = []
        for tool in tools:
            figures = results.get((tool, run))
            cells.append(fmt % median([f[field] for f in figures]) if figures else "%14s" % "-")
        print("%-30s" % label + "".join(cells))

    row("first backup, wall s", "first", "wall", "%14.2f")
    row("first backup, CPU s", "first", "cpu", "%14.2f")
    row("first backup, peak MiB", "first", "peak", "%14.0f")
    row("unchanged backup, wall s", "unchanged", "wall", "%14.2f")
    row("1 % changed backup, wall s", "changed", "wall", "%14.2f")
    row("restore, wall s", "restore", "wall", "%14.2f")
    row("restore, peak MiB", "restore", "peak", "%14.0f")
    sparse = []
    for tool in tools:
        figures = results.get((tool, "restore"))
        sparse.append("%14s" % ("yes" if figures and all(f["sparse"] for f in figures) else "no"))
    print("%-30s" % "restore keeps holes" + "".join(sparse))
    for tool in ours:
        ratios = []
        for run, other in (("first", "restic"), ("first", "borg"), ("unchanged", "restic"),
                           ("changed", "restic"), ("restore", "restic")):
            mine = median([f["wall"] for f in results[(tool, run)]])
            theirs = median([f["wall"] for f in results[(other, run)]])
            ratios.append("%s %.2fx %s" % (run, mine / theirs, other))
        print("%s: %s" % (tool, ", ".join(ratios)))
    print(flush=True)


def option(name, default=None):
    if name in sys.argv:
        return sys.argv[sys.argv.index(name) + 1]
    return default


def main():
    valued = {"--shapes", "--gigabytes", "--baseline", "--rounds"}
    arguments = []
    skip = False
    for index, argument in enumerate(sys.argv[1:]):
        if skip:
            skip = False
            continue
        if argument in valued:
            skip = True
            continue
        if not argument.startswith("--"):
            arguments.append(argument)
    if not arguments:
        raise SystemExit(__doc__)
    gigabytes = float(option("--gigabytes", "1"))
    rounds = int(option("--rounds", "1"))
    shapes = option("--shapes", ",".join(SHAPES)).split(",")
    for shape in shapes:
        if shape not in SHAPES:
            raise SystemExit("unknown shape %r; the shapes are %s" % (shape, ", ".join(SHAPES)))
    work = os.path.abspath(arguments[0])
    here = os.path.dirname(os.path.abspath(__file__))
    ours = {"tandrel": os.path.abspath(arguments[1] if len(arguments) > 1 else os.path.join(
        here, "..", "build", "bench", "bench", "BackupRunBench"))}
    if option("--baseline"):
        ours["tandrel-baseline"] = os.path.abspath(option("--baseline"))

    env = dict(os.environ, RESTIC_PASSWORD="bench-only-password", BORG_PASSPHRASE="bench-only-password",
               BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK="yes", BORG_RELOCATED_REPO_ACCESS_IS_OK="yes")
    os.makedirs(work, exist_ok=True)
    for shape in shapes:
        shape_dir = os.path.join(work, shape)
        tree = os.path.join(shape_dir, "tree")
        if not ("--keep-tree" in sys.argv and os.path.isdir(tree)):
            shutil.rmtree(shape_dir, ignore_errors=True)
            os.makedirs(tree)
            print("generating shape %s (%.1f GB) in %s ..." % (shape, gigabytes, tree), flush=True)
            generate(tree, SHAPES[shape], gigabytes)
        pristine = tree + ".pristine"
        shutil.rmtree(pristine, ignore_errors=True)
        if rounds > 1:
            subprocess.run(["cp", "-a", "--sparse=always", tree, pristine], check=True)

        tools = {}
        restorers = {}
        for name, program in ours.items():
            repository = os.path.join(shape_dir, "repo-" + name)
            tools[name] = (lambda program, repository: lambda run: [program, "backup", repository, tree])(
                program, repository)
            restore_program = os.path.join(os.path.dirname(program), "RestoreBench")
            restorers[name] = ((lambda p, r: lambda target: [p, "restore", r, target])(restore_program, repository),
                               False)
        restic_repo, borg_repo = os.path.join(shape_dir, "restic"), os.path.join(shape_dir, "borg")
        tools["restic"] = lambda run: ["restic", "backup", "-q", "--compression", "auto", "--repo",
                                       restic_repo, tree]
        tools["borg"] = lambda run: ["borg", "create", "--compression", "lz4", "%s::run%d" % (borg_repo, run),
                                     tree]
        restorers["restic"] = (lambda target: ["restic", "restore", "latest", "-q", "--repo", restic_repo,
                                               "--target", target], False)
        restorers["borg"] = (lambda target: ["borg", "extract", "--sparse", "%s::run2" % borg_repo], True)

        results = {}
        logical = 0
        for number in range(rounds):
            print("shape %s, round %d of %d (load %s)" % (shape, number + 1, rounds, load()), flush=True)
            if number > 0:
                shutil.rmtree(tree)
                subprocess.run(["cp", "-a", "--sparse=always", pristine, tree], check=True)
            logical = one_round(shape_dir, tree, tools, restorers, env, results)
        table(shape, results, list(ours), logical)
        shutil.rmtree(pristine, ignore_errors=True)


if __name__ == "__main__":
    main()
