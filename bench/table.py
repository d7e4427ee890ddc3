#!/usr/bin/env python3
"""Prints one table of benchmark figures with their references and ratios.

Input: Google Benchmark JSON files. A figure is a pair of benchmarks named
"<figure>/ours" and "<figure>/reference:<what>"; the ratio is ours divided by
the reference, on the throughput the pair reports (items or bytes per second),
so a ratio above 1 means ours is faster. A figure measured in repetitions is
their median.
"""
import json
import re
import sys


def rate(bench):
    for key, unit in (("items_per_second", "items/s"), ("bytes_per_second", "B/s")):
        if key in bench:
            return bench[key], unit
    # Figures measured in time only: invert so that higher is better.
    seconds = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[bench.get("time_unit", "ns")]
    return 1 / (bench["real_time"] * seconds), "runs/s"


def human(value, unit):
    for factor, prefix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if value >= factor:
            return f"{value / factor:.2f} {prefix}{unit}"
    return f"{value:.2f} {unit}"


def main(paths):
    pairs = {}
    for path in paths:
        with open(path) as handle:
            data = json.load(handle)
        for bench in data.get("benchmarks", []):
            name = bench["name"]
            # A figure measured in repetitions is their median.
            if bench.get("run_type") == "aggregate":
                if bench.get("aggregate_name") != "median":
                    continue
                name = bench["run_name"]
            # Google Benchmark appends how a figure was timed and a fixed
            # number of iterations to its name.
            for suffix in ("/real_time", "/process_time", "/manual_time"):
                if name.endswith(suffix):
                    name = name[:-len(suffix)]
            name = re.sub(r"/iterations:\d+$", "", name)
            if name.endswith("/ours"):
                pairs.setdefault(name[:-len("/ours")], {})["ours"] = bench
            elif "/reference:" in name:
                figure, _, what = name.partition("/reference:")
                entry = pairs.setdefault(figure, {})
                entry["ref"] = bench
                entry["ref_name"] = what
    rows = [("figure", "ours", "reference", "reference figure", "ratio")]
    unpaired = []
    for figure, entry in sorted(pairs.items()):
        if "ours" not in entry or "ref" not in entry:
            if "ours" in entry or "ref" in entry:
                unpaired.append(figure)
            continue
        ours, unit = rate(entry["ours"])
        ref, _ = rate(entry["ref"])
        rows.append((figure, human(ours, unit), entry["ref_name"], human(ref, unit),
                     f"{ours / ref:.2f}"))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for index, row in enumerate(rows):
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
        if index == 0:
            print("  ".join("-" * width for width in widths))
    for figure in unpaired:
        print(f"(figure {figure}: no pair of ours and a reference)")


if __name__ == "__main__":
    main(sys.argv[1:])
