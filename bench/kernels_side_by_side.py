#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every CRC-32 kernel of the build beside the peers, size by size: runs
fwsealcode_kernels_bench for the CRC kernels, ISA-L (crc32_gzip_refl, which
picks ISA-L's best function for this processor itself), libdeflate and zlib
at every size it measures (64 B to 64 MiB), pinned to one processor, and
prints the median speed of each and each kernel's ratio to ISA-L and to
libdeflate (a peer missing from the build is left out).

    bench/kernels_side_by_side.py build/bench/bench/fwsealcode_kernels_bench
                                  [--cpu 3] [--repetitions 5] [--min-time 0.3]
"""
import argparse
import json
import subprocess
import sys

PEERS = {"isa-l": "crc32 isa-l crc32_gzip_refl", "libdeflate": "crc32 libdeflate"}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bench", help="the fwsealcode_kernels_bench binary")
    parser.add_argument("--cpu", default="0", help="the processor to pin to (taskset -c)")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--min-time", default="0.3", help="seconds per repetition")
    args = parser.parse_args()
    done = subprocess.run(["taskset", "-c", args.cpu, args.bench, "--benchmark_filter=^crc32 ",
                           f"--benchmark_repetitions={args.repetitions}",
                           f"--benchmark_min_time={args.min_time}",
                           "--benchmark_report_aggregates_only=true", "--benchmark_format=json"],
                          capture_output=True, text=True, check=True)
    speeds: dict = {}  # name -> size -> bytes per second
    sizes: list = []
    for row in json.loads(done.stdout)["benchmarks"]:
        if row.get("aggregate_name") != "median" or "error_occurred" in row:
            continue
        name, size = row["run_name"].rsplit("/", 1)
        speeds.setdefault(name, {})[size] = row["bytes_per_second"]
        if size not in sizes:
            sizes.append(size)
    peers = {label: speeds[name] for label, name in PEERS.items() if name in speeds}
    print(f"GB/s, median of {args.repetitions}, on processor {args.cpu}; "
          + ", ".join(f"x {label}: the kernel's speed over {PEERS[label]}'s" for label in peers))
    for name, by_size in speeds.items():
        print(f"\n{name}")
        print(f"  {'size':>7} {'GB/s':>8}" + "".join(f" {'x ' + label:>13}" for label in peers))
        for size in sizes:
            if size not in by_size:
                continue
            line = f"  {size:>7} {by_size[size] / 1e9:8.2f}"
            for peer in peers.values():
                line += f" {by_size[size] / peer[size]:13.2f}" if size in peer else f" {'-':>13}"
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
