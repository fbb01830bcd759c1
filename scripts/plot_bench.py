#!/usr/bin/env python3
"""Turns store_bench's JSON output into the figures of docs/performance.md.

Usage: plot_bench.py RESULTS.json [--doc docs/performance.md]
                     [--png docs/performance.png] [--build-dir DIR]
                     [--command "scripts/bench.sh"]

Prints the markdown table; with --doc, replaces the text between
<!-- bench:begin --> and <!-- bench:end --> in that file (creating the
markers at the end when they are missing); with --png, draws load and save
time per preference over the three sizes.
"""
import argparse
import json
import os
import platform
import re
import subprocess
import sys

SIZES = ["typical", "large", "huge"]
BEGIN = "<!-- bench:begin -->"
END = "<!-- bench:end -->"


def load_results(path):
    """Returns {(figure, who, size): run}, the median of each benchmark.

    A benchmark that ran once (the memory figures) has no aggregates; its one
    run stands for the median.
    """
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    runs = {}
    for run in data["benchmarks"]:
        parts = run["run_name"].split("/")
        if len(parts) < 3:
            continue
        key = tuple(parts[:3])
        if run.get("run_type") == "aggregate":
            if run.get("aggregate_name") == "median":
                runs[key] = run
        elif key not in runs:
            runs[key] = run
    return data["context"], runs


def seconds(run):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run["time_unit"]]
    return run["real_time"] * scale


def per_item_ns(run):
    return seconds(run) / run["items"] * 1e9


def fmt_time(s):
    if s >= 1:
        return f"{s:.2f} s"
    if s >= 1e-3:
        return f"{s * 1e3:.3g} ms"
    return f"{s * 1e6:.3g} µs"


def fmt_ns(ns):
    if ns >= 1000:
        return f"{ns / 1000:.3g} µs"
    return f"{ns:.3g} ns"


def verdict(ok):
    return "yes" if ok else "**no**"


def machine(context, build_dir):
    model = ""
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True, check=False).stdout
        m = re.search(r"^Model name:\s*(.+)$", out, re.M)
        if m:
            model = m.group(1).strip()
    except OSError:
        pass
    if not model:
        model = platform.processor() or "unknown processor"
    compiler = ""
    if build_dir:
        cache = os.path.join(build_dir, "CMakeCache.txt")
        try:
            with open(cache, encoding="utf-8") as f:
                m = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.+)$", f.read(), re.M)
            if m:
                out = subprocess.run([m.group(1), "--version"], capture_output=True, text=True,
                                     check=False).stdout
                compiler = out.splitlines()[0] if out else m.group(1)
        except OSError:
            pass
    mem = ""
    try:
        with open("/proc/meminfo", encoding="utf-8") as f:
            m = re.search(r"MemTotal:\s+(\d+) kB", f.read())
        if m:
            mem = f"{int(m.group(1)) / 1024 / 1024:.0f} GiB RAM"
    except OSError:
        pass
    parts = [model, f"{context.get('num_cpus', '?')} logical CPUs at "
             f"{context.get('mhz_per_cpu', '?')} MHz"]
    if mem:
        parts.append(mem)
    parts.append(f"{platform.system()} {platform.release()}")
    if compiler:
        parts.append(compiler)
    return ", ".join(parts)


def build_table(runs):
    """Returns (markdown lines, list of (goal, met) pairs)."""
    rows = []
    goals = []

    def get(figure, who, size):
        return runs.get((figure, who, size))

    header = ("| figure | size | ours | reference | ratio | goal | met |\n"
              "|---|---|---|---|---|---|---|")
    # load and save against plain RapidJSON
    for figure, what in (("load", "read, parse, walk"), ("save", "pretty-write + atomic replace")):
        all_ok = True
        for size in SIZES:
            ours, ref = get(figure, "ours", size), get(figure, "rapidjson", size)
            if not ours or not ref:
                continue
            ratio = seconds(ours) / seconds(ref)
            ok = ratio <= 2.0
            all_ok &= ok
            rows.append(f"| {figure} | {size} | {fmt_time(seconds(ours))} "
                        f"({fmt_ns(per_item_ns(ours))}/pref) | RapidJSON {what}: "
                        f"{fmt_time(seconds(ref))} ({fmt_ns(per_item_ns(ref))}/pref) | "
                        f"{ratio:.2f}× | ≤ 2× | {verdict(ok)} |")
        if any(get(figure, "ours", size) for size in SIZES):
            goals.append((f"{figure} ≤ 2× RapidJSON", all_ok))
    # a save that re-reads and merges against a load plus a save
    all_ok = True
    have_merge = False
    for size in SIZES:
        merge, load, save = (get("save", "ours-merge", size), get("load", "ours", size),
                             get("save", "ours", size))
        if not merge or not load or not save:
            continue
        have_merge = True
        budget = seconds(load) + seconds(save)
        ratio = seconds(merge) / budget
        ok = ratio <= 1.0
        all_ok &= ok
        rows.append(f"| save that re-reads and merges | {size} | {fmt_time(seconds(merge))} | "
                    f"load + save of ours: {fmt_time(budget)} | {ratio:.2f}× | ≤ 1.0× | "
                    f"{verdict(ok)} |")
    if have_merge:
        goals.append(("merging save ≤ load + save", all_ok))
    # read and write against the case-insensitive map
    for figure, verb in (("read", "lookup"), ("write", "write")):
        all_ok = True
        for size in SIZES:
            ours, ref = get(figure, "ours", size), get(figure, "map", size)
            if not ours or not ref:
                continue
            ratio = per_item_ns(ours) / per_item_ns(ref)
            ok = ratio <= 1.0
            all_ok &= ok
            extra = ""
            peer = get(figure, "nlohmann", size)
            if peer:
                extra = f"; nlohmann::json {fmt_ns(per_item_ns(peer))}"
            rows.append(f"| {figure} | {size} | {fmt_ns(per_item_ns(ours))}/{verb} | "
                        f"case-insensitive std::map {fmt_ns(per_item_ns(ref))}{extra} | "
                        f"{ratio:.2f}× | ≤ 1.0× | {verdict(ok)} |")
        if any(get(figure, "ours", size) for size in SIZES):
            goals.append((f"{figure} ≤ 1.0× the map", all_ok))
    # peer: QSettings over ours (a speed-up, higher is better)
    all_ok = True
    have_peer = False
    for what in ("load-read", "write-save"):
        for size in SIZES:
            ours, ref = get("peer", "ours-" + what, size), get("peer", "qsettings-" + what, size)
            if not ours or not ref:
                continue
            have_peer = True
            speedup = seconds(ref) / seconds(ours)
            ok = speedup >= 5.0
            all_ok &= ok
            label = "load + read all" if what == "load-read" else "write all + save"
            rows.append(f"| peer: {label} | {size} | {fmt_time(seconds(ours))} | "
                        f"QSettings (IniFormat) {fmt_time(seconds(ref))} | "
                        f"{speedup:.2f}× faster | ≥ 5× faster | {verdict(ok)} |")
    if have_peer:
        goals.append(("peer ≥ 5× faster than QSettings", all_ok))
    # memory
    ours, ref = get("memory", "ours", "huge"), get("memory", "rapidjson", "huge")
    if ours and ref:
        a, b = ours["bytes_per_pref"], ref["bytes_per_pref"]
        ok = a / b <= 1.5
        rows.append(f"| memory | huge | {a:.0f} B/pref | RapidJSON DOM {b:.0f} B/pref | "
                    f"{a / b:.2f}× | ≤ 1.5× | {verdict(ok)} |")
        goals.append(("memory ≤ 1.5× the RapidJSON DOM", ok))
    # scaling: time per preference, huge over typical
    all_ok = True
    have_scaling = False
    for figure, who in (("load", "ours"), ("save", "ours"), ("peer", "ours-load-read"),
                        ("peer", "ours-write-save")):
        small, big = get(figure, who, "typical"), get(figure, who, "huge")
        if not small or not big:
            continue
        have_scaling = True
        growth = per_item_ns(big) / per_item_ns(small)
        ok = growth <= 1.5
        all_ok &= ok
        label = figure if figure != "peer" else who.replace("ours-", "")
        rows.append(f"| scaling: {label} | huge vs typical | {fmt_ns(per_item_ns(big))}/pref | "
                    f"typical {fmt_ns(per_item_ns(small))}/pref | {growth:.2f}× | ≤ 1.5× | "
                    f"{verdict(ok)} |")
    if have_scaling:
        goals.append(("scaling ≤ 1.5× per preference", all_ok))
    return [header] + rows, goals


def build_section(context, runs, build_dir, command):
    table, goals = build_table(runs)
    lines = [BEGIN, "",
             f"Measured {context.get('date', '')} on {machine(context, build_dir)}.",
             "Times are wall-clock medians of the repetitions (the memory figures come "
             "from one load each); the code measured is a Release build. Google Benchmark "
             f"reports its own library as a {context.get('library_build_type', '?')} build, "
             "which affects only its loop overhead.",
             "",
             f"Reproduce with `{command}`.",
             "",
             *table,
             "",
             "Goals: " + "; ".join(f"{g}: {verdict(ok)}" for g, ok in goals) + ".",
             "",
             "![Load and save time per preference](performance.png)",
             "",
             END]
    return "\n".join(lines)


def rewrite_doc(path, section):
    text = ""
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            text = f.read()
    if BEGIN in text and END in text:
        head, rest = text.split(BEGIN, 1)
        _, tail = rest.split(END, 1)
        text = head + section + tail
    else:
        text = (text.rstrip("\n") + "\n\n" if text else "") + section + "\n"
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def plot(runs, png):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 2, figsize=(10, 4.2))
    for ax, figure in zip(axes, ("load", "save")):
        for who, label, style in (("ours", "ours", "o-"), ("rapidjson", "plain RapidJSON", "s--")):
            xs, ys = [], []
            for size in SIZES:
                run = runs.get((figure, who, size))
                if run:
                    xs.append(run["items"])
                    ys.append(per_item_ns(run))
            if xs:
                ax.plot(xs, ys, style, label=label)
        for size in SIZES:
            run = runs.get((figure, "ours", size))
            if run:
                ax.annotate(size, (run["items"], per_item_ns(run)), textcoords="offset points",
                            xytext=(0, 6), ha="center", fontsize=8)
        ax.set_xscale("log")
        ax.set_ylim(bottom=0)
        ax.set_xlabel("preferences (both files)")
        ax.set_ylabel("ns per preference")
        ax.set_title(f"{figure}: both files")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend()
    fig.tight_layout()
    fig.savefig(png, dpi=110)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results")
    parser.add_argument("--doc")
    parser.add_argument("--png")
    parser.add_argument("--build-dir")
    parser.add_argument("--command", default="scripts/bench.sh")
    args = parser.parse_args()
    context, runs = load_results(args.results)
    if not runs:
        sys.exit(f"plot_bench: no benchmark runs in {args.results}")
    section = build_section(context, runs, args.build_dir, args.command)
    print(section)
    if args.doc:
        rewrite_doc(args.doc, section)
    if args.png:
        plot(runs, args.png)


if __name__ == "__main__":
    main()
