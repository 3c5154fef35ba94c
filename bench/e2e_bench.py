#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end timing of fwsealcode against cp (the floor), cp followed by a
sync of the copy (the floor for a durable copy) and a Python peer.

Makes random images, then runs every command in alternating rounds (one of
each per round, in a fresh order each round) so that a slow spell of the
machine hits all of them alike. Prints per command the median wall time, the
ratio to cp and the peak resident set size (from /usr/bin/time).

    bench/e2e_bench.py --tool build/release/src/fwsealcode [--dir /dev/shm/fwbench]
                       [--sizes 256,1024] [--rounds 7]
    bench/e2e_bench.py --tool ... --sizes 64 --blocks 1,4,16,64,1024,4096

With --blocks, the commands are cp and the tool (and every --variant) in
whole-image mode and at each of the given block sizes, both kinds: the
small-block measurement.

    bench/e2e_bench.py --tool build/release/src/fwsealcode \
                       --checker build/release/src/fwsealcheck --cpus 9,10,11 \
                       [--variant before=OLD/fwsealcheck] [--sizes 1024] [--rounds 11]

With --checker, the checker instead: the image sealed by --tool as crc32 in
blocks of 1024 bytes and whole, then `cat FILE > /dev/null` of each file
against the check of that file and --detect of it (and every --variant build of the
checker beside it), pinned with taskset to the first one, two, ... of
--cpus (the checker takes as many parts as the processors it may use). All
commands of all processor counts alternate in one set of rounds; each ratio
is to `cat` of the same file on the same processors.

    bench/e2e_bench.py --tool ... --sealing-cpus 12,13,14 [--variant before=PATH]
    bench/e2e_bench.py --tool ... --sealing-cpus 12,13,14 --durable --dir /mnt/ext4

With --sealing-cpus, the sealing measurement on one, two, three ... of the
given processors (taskset): cp, `cp && cat` (a copy and a second reading one
after the other) and the tool (and every --variant) at crc32 whole, -s 1024,
-s 16 and sum32 whole, `dd bs=256K` (the copy through a program's
buffer, without checksum) and `dd & cat` (that copy with a second reading
beside it). With --durable, the floor is `cp && sync` instead,
for a directory on a disk (ext4), at crc32 whole and -s 1024.
"""
import getopt
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import types
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def make_image(path, mib):
    if os.path.exists(path) and os.path.getsize(path) == mib << 20:
        return
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(1 << 20))


def run_once(argv, cwd, rss_file, discard=False):
    # Peak RSS through /usr/bin/time: a child forked from this Python process
    # would inherit its resident size as the starting high-water mark.
    # `discard`: standard output to /dev/null (cat of a whole file).
    start = time.perf_counter()
    out = subprocess.DEVNULL if discard else subprocess.PIPE
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv, cwd=cwd,
                          stdout=out, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed: {proc.stderr.decode(errors='replace')}")
    with open(rss_file) as f:
        maxrss_kib = int(f.read().split()[-1])
    return elapsed, maxrss_kib, proc.stdout


def digest_files(directory):
    out = {}
    for name in sorted(os.listdir(directory)):
        h = hashlib.sha256()
        with open(os.path.join(directory, name), "rb") as f:
            while piece := f.read(1 << 20):
                h.update(piece)
        out[name] = h.hexdigest()
    return out


def clear(directory):
    for name in os.listdir(directory):
        os.unlink(os.path.join(directory, name))


def alternating_rounds(commands, rounds, cwd, rss_file, discard=lambda key: False,
                       after=lambda: None):
    """Every command once per round, in a new shuffled order each round:
    the times of each and its peak RSS. `after` runs after each command
    (clearing what it wrote)."""
    times = {key: [] for key in commands}
    rss = {key: 0 for key in commands}
    for _ in range(rounds):
        order = list(commands)
        random.shuffle(order)
        for key in order:
            elapsed, maxrss, _ = run_once(commands[key], cwd, rss_file, discard=discard(key))
            times[key].append(elapsed)
            rss[key] = max(rss[key], maxrss)
            after()
    return times, rss


def builds_of(first_label, first_path, args):
    """The build under test and every --variant build, as (label, path)."""
    return [(first_label, os.path.abspath(first_path))] + [
        (label, os.path.abspath(path)) for label, path in (v.split("=", 1) for v in args.variant)]


def copy_and_sync(image, copy):
    """cp, then the copy on stable storage, as the tool's upgrade file is when it ends."""
    return ["sh", "-c", 'cp "$1" "$2" && sync "$2"', "sh", image, copy]


def bench_checker(args, tool, images_dir, rss_file):
    """The checker's figures: see --checker in the module's text."""
    cpus = args.cpus.split(",")
    builds = builds_of("fwsealcheck", args.checker, args)
    for mib in (int(s) for s in args.sizes.split(",")):
        image = os.path.join(images_dir, f"fw{mib}.bin")
        make_image(image, mib)
        sealed = {}
        for mode, extra in (("-s 1024", ["-s", "1024"]), ("whole", [])):
            for name in os.listdir(images_dir):
                if name.startswith(f"fw{mib}.bin.crc32["):
                    os.unlink(os.path.join(images_dir, name))
            subprocess.run([tool, "-n", os.path.basename(image), "-t", "crc32"] + extra,
                           cwd=images_dir, check=True, capture_output=True)
            name = next(n for n in os.listdir(images_dir) if n.startswith(f"fw{mib}.bin.crc32["))
            kept = os.path.join(images_dir, f"fw{mib}.crc32{mode.replace(' ', '')}.upg")
            os.replace(os.path.join(images_dir, name), kept)
            sealed[mode] = (kept, extra)
        commands = {}
        floor_of = {}  # each command's `cat`: of the file it reads
        for n in range(1, len(cpus) + 1):
            pin = ["taskset", "-c", ",".join(cpus[:n])]
            # A floor per file: copies of the same bytes read at different
            # speeds by where their pages lie, so each check is held to `cat`
            # of the very file it reads.
            for mode, (file, _) in sealed.items():
                commands[(n, f"cat {mode}")] = pin + ["cat", file]
            for label, path in builds:
                for mode, (file, extra) in sealed.items():
                    key = (n, f"{label} crc32 {mode}")
                    commands[key] = pin + [path, "-t", "crc32"] + extra + [file]
                    floor_of[key] = (n, f"cat {mode}")
                for mode, (file, _) in sealed.items():
                    key = (n, f"{label} --detect {mode} file")
                    commands[key] = pin + [path, "--detect", file]
                    floor_of[key] = (n, f"cat {mode}")
        times, rss = alternating_rounds(commands, args.rounds, images_dir, rss_file,
                                        discard=lambda key: key[1].startswith("cat "))
        print(f"\nimage {mib} MiB (files of {os.path.getsize(sealed['-s 1024'][0])} and "
              f"{os.path.getsize(sealed['whole'][0])} bytes), {args.rounds} alternating rounds, "
              f"processors {args.cpus}")
        print(f"{'processors':>10} {'command':38} {'median s':>9} {'x cat':>6} {'peak RSS MiB':>13}")
        for n in range(1, len(cpus) + 1):
            for key in (k for k in commands if k[0] == n):
                floor = statistics.median(times[floor_of.get(key, key)])
                med = statistics.median(times[key])
                print(f"{n:>10} {key[1]:38} {med:9.3f} {med / floor:6.2f} {rss[key] / 1024:13.1f}")


def seal_commands(tool, image, durable):
    """The sealing commands of one build of the tool."""
    modes = [("crc32 whole", ["-t", "crc32"]), ("crc32 -s 1024", ["-t", "crc32", "-s", "1024"])]
    if not durable:
        modes += [("crc32 -s 16", ["-t", "crc32", "-s", "16"]), ("sum32 whole", ["-t", "sum32"])]
    return [(mode, [tool, "-n", image] + extra) for mode, extra in modes]


def sealing_on_processors(args, tool, images_dir, work, rss_file):
    """Sealing pinned to the first 1, 2, ... of --sealing-cpus, against cp and
    `cp && cat` (tmpfs) or `cp && sync` (--durable)."""
    cpus = args.sealing_cpus.split(",")
    builds = builds_of("fwsealcode", tool, args)
    for mib in (int(s) for s in args.sizes.split(",")):
        image = os.path.join(images_dir, f"fw{mib}.bin")
        make_image(image, mib)
        copy = os.path.join(work, "copy.bin")
        floors = {"cp": ["cp", image, copy]}
        if args.durable:
            floors["cp && sync"] = copy_and_sync(image, copy)
        else:
            floors["cp && cat"] = ["sh", "-c", 'cp "$1" "$2" && cat "$1" > /dev/null', "sh",
                                   image, copy]
            # cp copies inside the kernel (copy_file_range); a program that
            # sees the bytes reads them into its memory and writes them out
            # again: dd does just that, through a buffer of the tool's size.
            floors["dd bs=256K"] = ["dd", f"if={image}", f"of={copy}", "bs=256K",
                                    "status=none"]
            # The same copy with a second reading of the image beside it, no
            # checksum in either: the floor of the tool's two readings side
            # by side.
            floors["dd & cat"] = ["sh", "-c", 'dd if="$1" of="$2" bs=256K status=none & '
                                  'cat "$1" > /dev/null; wait', "sh", image, copy]
        for count in range(1, len(cpus) + 1):
            pin = ["taskset", "-c", ",".join(cpus[:count])]
            commands = {name: pin + argv for name, argv in floors.items()}
            for label, path in builds:
                for mode, argv in seal_commands(path, image, args.durable):
                    commands[f"{label} {mode}"] = pin + argv
            times, rss = alternating_rounds(commands, args.rounds, work, rss_file,
                                            after=lambda: clear(work))
            floor_name = "cp && sync" if args.durable else "cp"
            floor = statistics.median(times[floor_name])
            print(f"\nimage {mib} MiB, {count} processor(s) ({','.join(cpus[:count])}), "
                  f"{args.rounds} alternating rounds")
            print(f"{'command':30} {'median s':>9} {'x ' + floor_name:>12} {'peak RSS MiB':>13}")
            for name in commands:
                med = statistics.median(times[name])
                print(f"{name:30} {med:9.3f} {med / floor:12.2f} {rss[name] / 1024:13.1f}")


def main():
    usage = ("e2e_bench.py --tool PATH [--dir DIR] [--sizes MIB,MIB] [--rounds N]\n"
             "             [--variant LABEL=PATH ...] [--only-tools] [--blocks B,B]\n"
             "  --dir         where the images go (default /dev/shm/fwsealcode-bench)\n"
             "  --sizes       image sizes in MiB (default 256,1024)\n"
             "  --rounds      alternating rounds (default 7)\n"
             "  --variant     another build of the tool to time beside --tool (A/B runs)\n"
             "  --only-tools  time cp and the tool builds only, not the Python peer\n"
             "  --blocks      time cp and the tool builds at these block sizes only\n"
             "  --checker     time this fwsealcheck (and --variant builds of it) against cat\n"
             "  --cpus        with --checker: the processors to pin to (default 0,1,2)\n"
             "  --sealing-cpus C,C,..  sealing on the first 1, 2, ... of these processors\n"
             "  --durable     with --sealing-cpus: against cp && sync (a disk), not cp && cat")
    try:
        pairs, rest = getopt.getopt(sys.argv[1:], "h", ["tool=", "dir=", "sizes=", "rounds=",
                                                        "variant=", "only-tools", "blocks=",
                                                        "checker=", "cpus=", "sealing-cpus=",
                                                        "durable", "help"])
    except getopt.GetoptError as error:
        sys.exit(f"{error}\n{usage}")
    args = types.SimpleNamespace(tool=None, dir="/dev/shm/fwsealcode-bench", sizes="256,1024",
                                 rounds=7, variant=[], only_tools=False,
                                 blocks=None, checker=None, cpus="0,1,2", sealing_cpus=None,
                                 durable=False)
    for name, value in pairs:
        if name in ("-h", "--help"):
            print(usage)
            return
        if name == "--variant":
            args.variant.append(value)
        elif name == "--only-tools":
            args.only_tools = True
        elif name == "--durable":
            args.durable = True
        elif name == "--sealing-cpus":
            args.sealing_cpus = value
        elif name == "--rounds":
            args.rounds = int(value)
        else:
            setattr(args, name[2:], value)
    if args.tool is None or rest:
        sys.exit(usage)

    tool = os.path.abspath(args.tool)
    args.dir = os.path.abspath(args.dir)
    peer = [sys.executable, os.path.join(HERE, "peer_seal.py")]
    images_dir = os.path.join(args.dir, "images")
    work = os.path.join(args.dir, "out")
    os.makedirs(images_dir, exist_ok=True)
    os.makedirs(work, exist_ok=True)
    rss_file = os.path.join(args.dir, "rss.txt")
    print(f"directory: {args.dir} ({subprocess.run(['stat', '-f', '-c', '%T', args.dir], capture_output=True, text=True).stdout.strip()})")
    if args.checker:
        bench_checker(args, tool, images_dir, rss_file)
        shutil.rmtree(work, ignore_errors=True)
        return
    if args.sealing_cpus:
        sealing_on_processors(args, tool, images_dir, work, rss_file)
        shutil.rmtree(work, ignore_errors=True)
        return

    for mib in (int(s) for s in args.sizes.split(",")):
        image = os.path.join(images_dir, f"fw{mib}.bin")
        make_image(image, mib)
        commands = {
            "cp": ["cp", image, os.path.join(work, "copy.bin")],
            "cp + sync": copy_and_sync(image, os.path.join(work, "copy.bin")),
            "fwsealcode crc32 whole": [tool, "-n", image, "-t", "crc32"],
            "fwsealcode crc32 -s 1024": [tool, "-n", image, "-t", "crc32", "-s", "1024"],
            "fwsealcode sum32 whole": [tool, "-n", image, "-t", "sum32"],
            "fwsealcode sum32 -s 1024": [tool, "-n", image, "-t", "sum32", "-s", "1024"],
            "python zlib crc32 whole": peer + [image, "crc32", "little", "0"],
            "python zlib crc32 -s 1024": peer + [image, "crc32", "little", "1024"],
        }
        for label, path in (v.split("=", 1) for v in args.variant):
            for kind in ("crc32", "sum32"):
                for mode, extra in (("whole", []), ("-s 1024", ["-s", "1024"])):
                    commands[f"{label} {kind} {mode}"] = [os.path.abspath(path), "-n", image,
                                                          "-t", kind] + extra
        if args.only_tools:
            commands = {k: v for k, v in commands.items() if not k.startswith("python")}
        if args.blocks:
            builds = builds_of("fwsealcode", tool, args)
            commands = {"cp": commands["cp"]}
            for label, path in builds:
                for kind in ("crc32", "sum32"):
                    commands[f"{label} {kind} whole"] = [path, "-n", image, "-t", kind]
                    for block in args.blocks.split(","):
                        commands[f"{label} {kind} -s {block}"] = [path, "-n", image, "-t", kind,
                                                                  "-s", block]
        # The peer must make the same file as the tool, or the race is void.
        for mode in ("whole", "-s 1024") if not (args.only_tools or args.blocks) else ():
            clear(work)
            _, _, tool_line = run_once(commands["fwsealcode crc32 " + mode], work, rss_file)
            tool_files = digest_files(work)
            clear(work)
            _, _, peer_line = run_once(commands["python zlib crc32 " + mode], work, rss_file)
            peer_files = digest_files(work)
            clear(work)
            if tool_files != peer_files or tool_line != peer_line:
                sys.exit(f"the peer and the tool disagree ({mode})")

        times, rss = alternating_rounds(commands, args.rounds, work, rss_file,
                                        after=lambda: clear(work))
        floor = statistics.median(times["cp"])
        print(f"\nimage {mib} MiB, {args.rounds} alternating rounds")
        print(f"{'command':28} {'median s':>9} {'x cp':>6} {'peak RSS MiB':>13}")
        for name in commands:
            med = statistics.median(times[name])
            print(f"{name:28} {med:9.3f} {med / floor:6.2f} {rss[name] / 1024:13.1f}")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
