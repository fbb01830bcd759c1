#!/usr/bin/env python3
"""Turns store_bench's JSON output into the figures of docs/performance.md.

Usage: plot_bench.py RESULTS.json [--doc docs/performance.md]
                     [--png docs/performance.png] [--build-dir DIR]
                     [--command "scripts/bench.sh"] [--baseline BEFORE.json]
                     [--start START.json] [--start-baseline START_BEFORE.json]

Prints the markdown table; with --doc, replaces the text between
<!-- bench:begin --> and <!-- bench:end --> in that file (creating the
markers at the end when they are missing); with --png, draws one panel per
goal, ours beside each reference over the three sizes. With --baseline, the
goals that compare with the code before (saves, time per preference) use
that file's runs, and a table sets its figures beside this run's. With
--start, the whole-process figures of start_bench (a typical start, the cost
of linking the library) join the goals, beside those of --start-baseline.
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


TOLERANCE = 1.10  # "no worse than before": within the 10 % that runs move by


REFERENCES = {"rapidjson", "map", "nlohmann", "qsettings-load-read", "qsettings-write-save"}


def machine_factor(runs, base):
    """Geometric mean of this run's reference times over `base`'s."""
    import math
    logs = []
    for key, run in runs.items():
        if key[1] in REFERENCES and key[0] != "memory" and key in base:
            logs.append(math.log(seconds(run) / seconds(base[key])))
    return math.exp(sum(logs) / len(logs)) if logs else 1.0


def build_table(runs, base):
    """Returns (markdown lines, list of (goal, met) pairs).

    `base` holds the runs of the code before this work (or {}), for the goals
    that compare with it; each comparison is of ratios within one run.
    """
    rows = []
    goals = []

    def get(figure, who, size, source=None):
        return (runs if source is None else source).get((figure, who, size))

    header = ("| goal | size | ours | references | ratio | target | met |\n"
              "|---|---|---|---|---|---|---|")

    # a save that re-reads and merges against a load plus a save. The merge
    # needs the level maps of both versions, so the load is the one that
    # builds them (a plain load keeps the files as read).
    all_ok = True
    have_merge = False
    for size in SIZES:
        merge, save = get("save", "ours-merge", size), get("save", "ours", size)
        load = get("load", "ours-maps", size) or get("load", "ours", size)
        if not merge or not load or not save:
            continue
        have_merge = True
        budget = seconds(load) + seconds(save)
        ratio = seconds(merge) / budget
        ok = ratio <= 1.0
        all_ok &= ok
        rows.append(f"| save that re-reads and merges | {size} | {fmt_time(seconds(merge))} | "
                    f"load (maps built) + save of ours: {fmt_time(budget)} | {ratio:.2f}× | ≤ 1.0× | "
                    f"{verdict(ok)} |")
    if have_merge:
        goals.append(("merging save ≤ load + save", all_ok))

    # 1. typed reads: at most nlohmann's lookup, at most half the map's
    all_ok = True
    for size in SIZES:
        ours, nl, cmap = (get("read", w, size) for w in ("ours", "nlohmann", "map"))
        if not (ours and nl and cmap):
            continue
        r_nl = per_item_ns(ours) / per_item_ns(nl)
        r_map = per_item_ns(ours) / per_item_ns(cmap)
        ok = r_nl <= 1.0 and r_map <= 0.5
        all_ok &= ok
        rows.append(f"| typed reads | {size} | {fmt_ns(per_item_ns(ours))}/lookup | "
                    f"nlohmann::json {fmt_ns(per_item_ns(nl))}; case-insensitive std::map "
                    f"{fmt_ns(per_item_ns(cmap))} | {r_nl:.2f}× nlohmann, {r_map:.2f}× map | "
                    f"≤ 1× nlohmann and ≤ 0.5× map | {verdict(ok)} |")
    goals.append(("typed reads ≤ nlohmann and ≤ half the map", all_ok))

    # 2. and 3. against QSettings, at large and huge
    for what, label in (("load-read", "load + read all"), ("write-save", "write all + save")):
        all_ok = True
        have = False
        for size in SIZES:
            ours, ref = get("peer", "ours-" + what, size), get("peer", "qsettings-" + what, size)
            if not ours or not ref:
                continue
            speedup = seconds(ref) / seconds(ours)
            is_goal = size != "typical"
            ok = speedup >= 5.0
            if is_goal:
                have = True
                all_ok &= ok
            rows.append(f"| {label} | {size} | {fmt_time(seconds(ours))} | "
                        f"QSettings (IniFormat) {fmt_time(seconds(ref))} | "
                        f"{speedup:.2f}× faster | {'≥ 5× faster' if is_goal else '(not a goal)'} | "
                        f"{verdict(ok) if is_goal else '—'} |")
        if have:
            goals.append((f"{label} ≥ 5× faster than QSettings at large and huge", all_ok))

    # 4. load against plain RapidJSON, at large and huge; the maps' floor beside.
    # A load keeps the files as read; the maps are built when first needed, so
    # the load with its maps built is held to the goal as well.
    all_ok = True
    for size, who, label in [(s, w, l) for s in SIZES for w, l in (("ours", "load"),
                                                                   ("ours-maps", "load, maps built"))]:
        ours, ref = get("load", who, size), get("load", "rapidjson", size)
        if not ours or not ref:
            continue
        ratio = seconds(ours) / seconds(ref)
        floor = get("floor", "maps", size)
        extra = ""
        if floor:
            extra = (f"; the level maps alone, from decoded keys: {fmt_time(seconds(floor))} "
                     f"({seconds(floor) / seconds(ref):.2f}×)")
        is_goal = size != "typical"
        ok = ratio <= 1.5
        if is_goal:
            all_ok &= ok
        rows.append(f"| {label} | {size} | {fmt_time(seconds(ours))} ({fmt_ns(per_item_ns(ours))}/pref) | "
                    f"RapidJSON read, parse, walk {fmt_time(seconds(ref))}{extra} | {ratio:.2f}× | "
                    f"{'≤ 1.5×' if is_goal else '(not a goal)'} | "
                    f"{verdict(ok) if is_goal else '—'} |")
    goals.append(("load ≤ 1.5× RapidJSON at large and huge", all_ok))

    # 5. memory after loading huge: at most nlohmann's; bytes against the DOM
    ours, nl, dom, floor = (get("memory", w, "huge") for w in ("ours", "nlohmann", "rapidjson", "maps"))
    if ours and nl:
        a, b = ours["bytes_per_pref"], nl["bytes_per_pref"]
        ok = a <= b
        refs = f"nlohmann::json {b:.0f} B/pref"
        if dom:
            refs += f"; RapidJSON DOM {dom['bytes_per_pref']:.0f} B/pref (ours {a / dom['bytes_per_pref']:.2f}×)"
        if floor:
            refs += f"; the level maps alone {floor['bytes_per_pref']:.0f} B/pref"
        built = get("memory", "ours-maps", "huge")
        if built:
            refs += f"; ours with the maps built {built['bytes_per_pref']:.0f} B/pref"
        rows.append(f"| memory after loading | huge | {a:.0f} B/pref | {refs} | {a / b:.2f}× nlohmann | "
                    f"≤ 1× nlohmann | {verdict(ok)} |")
        goals.append(("memory ≤ nlohmann's", ok))

    # 6. saves, and the time per preference at every size, no worse than
    # before. The two runs are of one machine in different states, so each
    # figure of ours is set against its counterpart of before scaled by the
    # machine factor: how much slower every reference ran in this run than
    # in that one (geometric mean of all reference figures both runs have).
    if base:
        factor = machine_factor(runs, base)
        all_ok = True
        # Before, a load built the maps: the load with its maps built is set
        # against that load too.
        for figure, who, label, who_then in (("save", "ours", "save", "ours"),
                                             ("load", "ours", "load", "ours"),
                                             ("load", "ours-maps", "load, maps built", "ours"),
                                             ("peer", "ours-load-read", "load + read all", "ours-load-read"),
                                             ("peer", "ours-write-save", "write all + save", "ours-write-save")):
            for size in SIZES:
                now, then = get(figure, who, size), get(figure, who_then, size, base)
                if not (now and then):
                    continue
                expected = per_item_ns(then) * factor
                ratio = per_item_ns(now) / expected
                ok = ratio <= TOLERANCE
                all_ok &= ok
                rows.append(f"| {label}, no worse than before | {size} | "
                            f"{fmt_ns(per_item_ns(now))}/pref | before: "
                            f"{fmt_ns(per_item_ns(then))}/pref, × machine factor {factor:.2f} = "
                            f"{fmt_ns(expected)}/pref | {ratio:.2f}× before | ≤ before (+10 %) | "
                            f"{verdict(ok)} |")
        goals.append(("saves and time per preference at every size no worse than before", all_ok))
    return [header] + rows, goals


START_RAPIDJSON_RATIO = 1.15  # a typical start at most this times plain RapidJSON's
LINK_COST_MS = 0.1  # what linking the library may cost


def load_start(path):
    """Returns (processes by name, link cost in ms or None) from start_bench."""
    if not path or not os.path.exists(path):
        return {}, None
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    processes = {p["name"]: p for p in data["processes"]}
    if "empty-onefunction" in processes and "one_function_link_cost_ms" in data:
        processes["empty-onefunction"]["link_cost_ms"] = data["one_function_link_cost_ms"]
    return processes, data.get("link_cost_ms")


def start_goals(start, link_cost):
    """Returns (markdown rows, list of (goal, met)) for the whole-process goals."""
    rows, goals = [], []
    ours, rj, nl = (start.get(n) for n in ("ours", "rapidjson", "nlohmann"))
    if ours and rj and nl:
        r_rj = ours["median_ms"] / rj["median_ms"]
        r_nl = ours["median_ms"] / nl["median_ms"]
        ok = r_rj <= START_RAPIDJSON_RATIO and r_nl <= 1.0
        refs = (f"plain RapidJSON {rj['median_ms']:.2f} ms; nlohmann::json "
                f"{nl['median_ms']:.2f} ms")
        rows.append(f"| typical start, spawn to exit | typical | {ours['median_ms']:.2f} ms | "
                    f"{refs} | {r_rj:.2f}× RapidJSON, {r_nl:.2f}× nlohmann | "
                    f"≤ {START_RAPIDJSON_RATIO}× RapidJSON and ≤ 1× nlohmann | {verdict(ok)} |")
        goals.append((f"typical start ≤ {START_RAPIDJSON_RATIO}× RapidJSON and ≤ nlohmann", ok))
        ratio = ours["peak_rss_kib"] / nl["peak_rss_kib"]
        ok = ratio <= 1.0
        rows.append(f"| peak RSS of that start | typical | {ours['peak_rss_kib']:,.0f} KiB | "
                    f"nlohmann::json {nl['peak_rss_kib']:,.0f} KiB; plain RapidJSON "
                    f"{rj['peak_rss_kib']:,.0f} KiB | {ratio:.2f}× nlohmann | ≤ 1× nlohmann | "
                    f"{verdict(ok)} |")
        goals.append(("peak RSS of a typical start ≤ nlohmann's", ok))
    if link_cost is not None and "empty" in start and "empty-linked" in start:
        ok = link_cost < LINK_COST_MS
        one = start.get("empty-onefunction")
        # What any library costs, the least this one can.
        least = (f"; linking a library of one function instead {one['link_cost_ms']:.3f} ms"
                 if one and "link_cost_ms" in one else "")
        rows.append(f"| linking the library | — | {link_cost:.3f} ms | an empty process "
                    f"{start['empty']['median_ms']:.2f} ms, the same linked with the library "
                    f"{start['empty-linked']['median_ms']:.2f} ms (the figure: median of the "
                    f"rounds' differences){least} | — | < {LINK_COST_MS} ms | {verdict(ok)} |")
        goals.append((f"linking the library < {LINK_COST_MS} ms", ok))
    return rows, goals


def start_table(start, link_cost, start_base, base_link_cost):
    """Returns markdown lines: every process of start_bench, before beside after."""
    if not start:
        return []
    have_base = bool(start_base)
    head = "| process | median | peak RSS |" + (" before: median | before: peak RSS |"
                                                  if have_base else "")
    lines = [head, "|---|---|---|" + ("---|---|" if have_base else "")]
    for name, p in start.items():
        line = f"| {p['label']} | {p['median_ms']:.2f} ms | {p['peak_rss_kib']:,.0f} KiB |"
        if have_base:
            b = start_base.get(name)
            line += (f" {b['median_ms']:.2f} ms | {b['peak_rss_kib']:,.0f} KiB |" if b
                     else " — | — |")
        lines.append(line)
    if link_cost is not None:
        line = f"| linking the library (difference of the empty processes) | {link_cost:.3f} ms | — |"
        if have_base:
            line += f" {base_link_cost:.3f} ms | — |" if base_link_cost is not None else " — | — |"
        lines.append(line)
    return lines


def before_after(runs, base):
    """Returns markdown lines comparing this run's figures with `base`."""
    if not base:
        return []
    lines = ["| figure | size | before | after |", "|---|---|---|---|"]

    def cell(source, figure, who, size, kind):
        run = source.get((figure, who, size))
        if not run:
            return "—"
        if kind == "bytes":
            return f"{run['bytes_per_pref']:.0f} B/pref"
        if kind == "item":
            return f"{fmt_ns(per_item_ns(run))}/op"
        return fmt_time(seconds(run))

    for figure, who, label, kind in (("read", "ours", "typed read", "item"),
                                     ("write", "ours", "write", "item"),
                                     ("load", "ours", "load", "time"),
                                     ("save", "ours", "save", "time"),
                                     ("peer", "ours-load-read", "load + read all", "time"),
                                     ("peer", "ours-write-save", "write all + save", "time"),
                                     ("memory", "ours", "memory after loading", "bytes")):
        for size in SIZES:
            a, b = cell(base, figure, who, size, kind), cell(runs, figure, who, size, kind)
            if a == "—" and b == "—":
                continue
            lines.append(f"| {label} | {size} | {a} | {b} |")
    return lines


def build_section(context, runs, build_dir, command, base, base_context, starts=None):
    table, goals = build_table(runs, base)
    start, link_cost, start_base, base_link_cost, start_rounds = starts or ({}, None, {}, None, 0)
    rows, more = start_goals(start, link_cost)
    table += rows
    goals += more
    processes = start_table(start, link_cost, start_base, base_link_cost)
    if processes:
        processes = ["Whole processes (`bench/start_bench.cpp`), spawn to exit: a typical start "
                     "loads the typical pair of files (1,572 preferences, 75 KB) and reads 100 "
                     "keys; the empty processes return at once. "
                     f"{start_rounds} interleaved rounds, pinned to one CPU; medians of the "
                     "wall time and of the peak RSS (`ru_maxrss`)"
                     + (", beside those of `docs/bench/start-baseline.json` (the code before "
                        "the compiled key table)" if start_base else "") + ".", "",
                     *processes, ""]
    compare = before_after(runs, base)
    if compare:
        compare = ["Before and after this run's code: the figures of "
                   f"`docs/bench/baseline.json` (measured {base_context.get('date', '?')} "
                   "on the code before the value index, the compact Variant and the "
                   "shared key table) beside this run's. Times of two runs; the machine "
                   "is shared, so read them with the 10-20 % that runs move by.", "",
                   *compare, ""]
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
             *processes,
             *compare,
             "![Every goal: ours beside each reference](performance.png)",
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


def plot(runs, png, base, start=None, link_cost=None):
    """Draws one panel per goal: ours beside each reference, over the sizes."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    start = start or {}
    fig, axes = plt.subplots(3 if start else 2, 3, figsize=(15, 12.6 if start else 8.4))
    x = list(range(len(SIZES)))

    def series(figure, who, value, source=None):
        source = runs if source is None else source
        out = []
        for size in SIZES:
            run = source.get((figure, who, size))
            out.append(value(run) if run else float("nan"))
        return out

    def bars(ax, groups, ylabel, title):
        width = 0.8 / len(groups)
        for i, (label, ys) in enumerate(groups):
            ax.bar([v + (i - (len(groups) - 1) / 2) * width for v in x], ys, width, label=label)
        ax.set_xticks(x, SIZES)
        ax.set_ylabel(ylabel)
        ax.set_title(title, fontsize=10)
        ax.grid(True, axis="y", alpha=0.3)
        ax.legend(fontsize=7, loc="best", framealpha=0.8)

    _, goals = build_table(runs, base)
    met = dict(goals)

    def status(prefix):
        for goal, ok in met.items():
            if goal.startswith(prefix):
                return "met" if ok else "NOT met"
        return "?"

    bars(axes[0][0], [("ours", series("read", "ours", per_item_ns)),
                      ("nlohmann::json", series("read", "nlohmann", per_item_ns)),
                      ("½ × case-insensitive map", [v / 2 for v in series("read", "map", per_item_ns)])],
         "ns per lookup", f"typed reads ≤ nlohmann and ≤ ½ map: {status('typed reads')}")
    for ax, what, label in ((axes[0][1], "load-read", "load + read all"),
                            (axes[0][2], "write-save", "write all + save")):
        bars(ax, [("ours", series("peer", "ours-" + what, per_item_ns)),
                  ("⅕ × QSettings", [v / 5 for v in series("peer", "qsettings-" + what, per_item_ns)])],
             "ns per preference", f"{label} ≥ 5× QSettings (large, huge): {status(label)}")
    bars(axes[1][0], [("ours", series("load", "ours", per_item_ns)),
                      ("1.5 × RapidJSON", [v * 1.5 for v in series("load", "rapidjson", per_item_ns)]),
                      ("level maps alone", series("floor", "maps", per_item_ns))],
         "ns per preference", f"load ≤ 1.5× RapidJSON (large, huge): {status('load ≤')}")
    bars(axes[1][1], [("ours", series("memory", "ours", lambda r: r["bytes_per_pref"])),
                      ("nlohmann::json", series("memory", "nlohmann", lambda r: r["bytes_per_pref"])),
                      ("RapidJSON DOM", series("memory", "rapidjson", lambda r: r["bytes_per_pref"])),
                      ("level maps alone", series("memory", "maps", lambda r: r["bytes_per_pref"]))],
         "heap bytes per preference", f"memory ≤ nlohmann (goal at huge): {status('memory')}")
    groups = [("save, ours", series("save", "ours", per_item_ns)),
              ("save, RapidJSON", series("save", "rapidjson", per_item_ns))]
    if base:
        groups.append(("save, ours before", series("save", "ours", per_item_ns, base)))
    bars(axes[1][2], groups, "ns per preference",
         f"saves and time per pref no worse than before: {status('saves')}")
    if start:
        _, start_met = start_goals(start, link_cost)
        start_met = dict(start_met)

        def start_status(prefix):
            for goal, ok in start_met.items():
                if goal.startswith(prefix):
                    return "met" if ok else "NOT met"
            return "?"

        def process_bars(ax, entries, ylabel, title):
            names = [label for label, _ in entries]
            ax.bar(range(len(entries)), [v for _, v in entries],
                   color=["C0"] + ["C1"] * (len(entries) - 1))
            ax.set_xticks(range(len(entries)), names, rotation=20, ha="right", fontsize=8)
            ax.set_ylabel(ylabel)
            ax.set_title(title, fontsize=10)
            ax.grid(True, axis="y", alpha=0.3)

        def value(name, key, scale=1.0):
            return start[name][key] * scale if name in start else float("nan")

        process_bars(axes[2][0], [("ours", value("ours", "median_ms")),
                                  (f"{START_RAPIDJSON_RATIO} × RapidJSON",
                                   value("rapidjson", "median_ms", START_RAPIDJSON_RATIO)),
                                  ("nlohmann", value("nlohmann", "median_ms")),
                                  ("QSettings", value("qsettings", "median_ms")),
                                  ("empty", value("empty", "median_ms"))],
                     "ms, spawn to exit", f"typical start: {start_status('typical start')}")
        process_bars(axes[2][1], [("ours", value("ours", "peak_rss_kib")),
                                  ("nlohmann", value("nlohmann", "peak_rss_kib")),
                                  ("RapidJSON", value("rapidjson", "peak_rss_kib")),
                                  ("QSettings", value("qsettings", "peak_rss_kib")),
                                  ("empty", value("empty", "peak_rss_kib"))],
                     "peak RSS, KiB", f"peak RSS ≤ nlohmann: {start_status('peak RSS')}")
        process_bars(axes[2][2], [("link cost", link_cost if link_cost is not None else float("nan")),
                                  ("goal", LINK_COST_MS)],
                     "ms", f"linking the library < {LINK_COST_MS} ms: {start_status('linking')}")
    for ax in axes.flat:
        ax.set_ylim(bottom=0)
    fig.tight_layout()
    fig.savefig(png, dpi=100)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results")
    parser.add_argument("--doc")
    parser.add_argument("--png")
    parser.add_argument("--build-dir")
    parser.add_argument("--command", default="scripts/bench.sh")
    parser.add_argument("--baseline", help="results of the code before, for the goals that "
                        "compare with it")
    parser.add_argument("--start", help="start_bench's results: the whole-process figures")
    parser.add_argument("--start-baseline", help="start_bench's results of the code before")
    args = parser.parse_args()
    context, runs = load_results(args.results)
    if not runs:
        sys.exit(f"plot_bench: no benchmark runs in {args.results}")
    base_context, base = ({}, {})
    if args.baseline and os.path.exists(args.baseline):
        base_context, base = load_results(args.baseline)
    start, link_cost = load_start(args.start)
    start_base, base_link_cost = load_start(args.start_baseline)
    rounds = 0
    if start:
        with open(args.start, encoding="utf-8") as f:
            rounds = json.load(f).get("rounds", 0)
    section = build_section(context, runs, args.build_dir, args.command, base, base_context,
                            (start, link_cost, start_base, base_link_cost, rounds))
    print(section)
    if args.doc:
        rewrite_doc(args.doc, section)
    if args.png:
        plot(runs, args.png, base, start, link_cost)


if __name__ == "__main__":
    main()
