#!/usr/bin/python3
"""Draws rbbench's JSON files (cli/README.md) as PNG pictures.

    scripts/plot.py RESULTS.json [MORE.json ...] -o DIR [--name PREFIX] [--label TEXT ...]
                    [--only throughput,latency,sweep,pingpong,rate,ratesweep]

Each file is one set (its label: --label, in the files' order, or made from
its options). What a file holds decides what is drawn, into DIR:

  PREFIXthroughput.png   per queue, the median common bandwidth with min-max
                         whiskers, one bar per set (files without --sweep and
                         --pingpong);
  PREFIXlatency.png      per queue, latency percentile curves of Insert and of
                         value age on a log scale over the usual percentile
                         axis (1/(1-p), log: 90, 99, 99.9, ... evenly apart),
                         one panel per set (files run with --latency);
  PREFIXsweep.png        per queue, the median common bandwidth over the
                         writers, the length or the batch (whichever the grid
                         has most of), one panel per value of the other swept
                         settings (files run with --sweep);
  PREFIXpingpong.png     per queue, ns per round trip, median with min-max
                         whiskers, on a linear axis from 0 (files run with
                         --pingpong);
  PREFIXrate.png         per queue, value age percentile curves under an
                         offered load: from the scheduled send time, and
                         (values whose writer was not frozen in their Insert)
                         from the Insert, one panel per set (files run with
                         --rate);
  PREFIXratesweep.png    per queue, value age from the schedule (p50 and
                         p99.9) over the offered load, one panel per value of
                         the other swept settings (files run with
                         --sweep rate=...).

Headless: matplotlib's Agg backend, no display needed. Prints the files it
wrote; exits 2 on bad input, 1 when the input had nothing to draw.
"""

import argparse
import json
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

PERCENTILES = [0, 50, 75, 90, 95, 99, 99.5, 99.9, 99.95, 99.99, 99.995, 99.999, 99.9995, 99.9999]


def label_of(data):
    o = data.get("options", {})
    parts = [] if o.get("sweep") or o.get("pingpong") else [f"{o.get('writers')}W/{o.get('readers')}R"]
    if o.get("pin") and o.get("pin") != "none":
        parts.append(f"pin {o['pin']}")
    if o.get("freeze"):
        parts.append(f"freeze {o['freeze']['rate']:g},{o['freeze']['max_ms']:g}")
    if o.get("busy"):
        parts.append(f"busy {o['busy']}")
    if o.get("rate"):
        parts.append(f"{o['rate']:g} values/s per writer")
    if (o.get("batch") or 1) > 1 and len((o.get("sweep") or {}).get("batch") or []) <= 1:
        parts.append(f"batch {o['batch']}")
    if o.get("freeze_who") and o.get("freeze_who") != "all":
        parts.append(f"freezing {o['freeze_who']}")
    return ", ".join(parts) or "pin none"


def queue_order(sets):
    order = []
    for _, data in sets:
        for q in data.get("queues", []):
            if q["name"] not in order:
                order.append(q["name"])
    return order


def percentile_curve(hist):
    """(percentile, ns) points from a histogram's buckets: the top of the
    bucket holding each percentile's rank."""
    count = hist.get("count", 0)
    buckets = hist.get("buckets", [])
    if count == 0 or not buckets:
        return [], []
    xs, ys = [], []
    for p in PERCENTILES:
        if p > 0 and count * (1 - p / 100) < 1:
            break  # fewer values than this percentile can tell apart
        # In integers, as rbbench ranks: p to 1/10,000 of a per cent.
        rank = max(1, (count * round(p * 10_000) + 999_999) // 1_000_000)
        seen = 0
        for low, high, n in buckets:
            seen += n
            if seen >= rank:
                xs.append(p)
                ys.append(max(high, 1e-3))
                break
    xs.append(100)
    ys.append(max(hist["max_ns"], 1e-3))
    return xs, ys


MAX_AT = 1e7  # where the maximum stands on the percentile axis


def nines(p):
    """The x position of percentile p on the usual percentile axis: 1 / (1 - p/100)
    on a log scale (p90 at 10, p99 at 100, ...); the maximum at MAX_AT."""
    return MAX_AT if p >= 100 else 1 / (1 - p / 100)


def save(fig, out, name):
    """Writes fig as DIR/PREFIXname.png; returns that path."""
    fig.tight_layout()
    path = os.path.join(out["dir"], out["prefix"] + name + ".png")
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return path


def spread_bars(ax, sets, queues, rows_of, spread_of, unit):
    """One bar per queue and set: the median of spread_of(row) / unit with
    min-max whiskers, the sets side by side."""
    width = 0.8 / len(sets)
    for k, (lab, data) in enumerate(sets):
        xs, med, lo, hi = [], [], [], []
        for i, q in enumerate(queues):
            row = next((s for s in rows_of(data) if s["queue"] == q), None)
            if row is None:
                continue
            v = spread_of(row)
            xs.append(i + (k - (len(sets) - 1) / 2) * width)
            med.append(v["median"] / unit)
            lo.append((v["median"] - v["min"]) / unit)
            hi.append((v["max"] - v["median"]) / unit)
        ax.bar(xs, med, width, yerr=[lo, hi], capsize=3, label=lab)
    ax.set_xticks(range(len(queues)))
    ax.set_xticklabels(queues)


def draw_throughput(sets, out):
    sets = [(lab, d) for lab, d in sets if d.get("summary") and not d.get("sweep") and not d.get("pingpong")]
    if not sets:
        return None
    queues = [q for q in queue_order(sets) if any(s["queue"] == q for _, d in sets for s in d["summary"])]
    fig, ax = plt.subplots(figsize=(max(6, 1.4 * len(queues) * max(1, len(sets)) / 2 + 2), 4.5))
    spread_bars(ax, sets, queues, lambda d: d["summary"], lambda row: row["common_bandwidth"], 1e6)
    ax.set_ylabel("million values/s (median, min-max)")
    ax.set_title("Throughput: common bandwidth")
    ax.legend(fontsize=8)
    ax.grid(axis="y", alpha=0.3)
    return save(fig, out, "throughput")


def draw_latency(sets, out):
    kinds = [(lambda L: L["insert"]["moved"], "Insert (calls that moved a value)"),
             (lambda L: L["age"], "Value age (Insert start to Remove end)")]
    return percentile_grid(sets, out, "latency", kinds, "latency")


def sweep_axes(cells):
    """The axis on x (writers, length or batch: the one with most values,
    the first of them on a tie) and the other settings that split the cells
    into panels. Files from before --batch have no batch: 1."""
    values = {k: sorted({c.get(k, 1) for c in cells}) for k in ("writers", "readers", "length", "batch")}
    x = "writers"
    for k in ("length", "batch"):
        if len(values[k]) > len(values[x]):
            x = k
    panels = [k for k in ("readers", "writers", "length", "batch") if k != x and len(values[k]) > 1]
    if len({c.get("rate") for c in cells}) > 1:
        panels.append("rate")  # offered loads are settings of their own
    if not panels:
        panels = ["readers"]
    return x, panels, values


def panel_name(key, value):
    """"2 readers", "1 writer", "length 1,000", "batch 32"."""
    if key in ("length", "batch"):
        return f"{key} {value:,}"
    if key == "rate":
        return f"{value:g} values/s per writer" if value else "no offered load"
    return f"{value:,} {key[:-1] if value == 1 else key}"


def draw_sweep(sets, out):
    sets = [(lab, d) for lab, d in sets if d.get("sweep")]
    if not sets:
        return None
    # Cells of queues that could not run a setting have no figures.
    cells = [c for _, d in sets for c in d["sweep"] if c.get("common_bandwidth")]
    if not cells:
        return None
    for c in cells:
        c.setdefault("batch", 1)
    x, panel_keys, values = sweep_axes(cells)
    panels = sorted({tuple(c.get(k) or 0 for k in panel_keys) for c in cells})
    queues = queue_order(sets)
    colours = {q: plt.cm.tab10(i % 10) for i, q in enumerate(queues)}
    fig, axes = plt.subplots(1, len(panels), figsize=(4.6 * len(panels) + 1, 4.2), squeeze=False, sharey=True)
    for c in cells:
        c.setdefault("rate", None)
    for col, key in enumerate(panels):
        key = tuple(None if k == "rate" and v == 0 else v for k, v in zip(panel_keys, key))
        ax = axes[0][col]
        for q in queues:
            pts = sorted(((c[x], c["common_bandwidth"]) for c in cells
                          if c["queue"] == q and tuple(c.get(k) for k in panel_keys) == key), key=lambda p: p[0])
            if not pts:
                continue
            xs = [p[0] for p in pts]
            med = [p[1]["median"] / 1e6 for p in pts]
            lo = [(p[1]["median"] - p[1]["min"]) / 1e6 for p in pts]
            hi = [(p[1]["max"] - p[1]["median"]) / 1e6 for p in pts]
            ax.errorbar(xs, med, yerr=[lo, hi], marker="o", capsize=3, label=q, color=colours[q])
        ax.set_xscale("log", base=10 if x == "length" else 2)
        ax.set_xticks(values[x])
        ax.set_xticklabels([f"{v:,}" for v in values[x]])
        ax.set_xlabel(x)
        ax.set_title(", ".join(panel_name(k, v) for k, v in zip(panel_keys, key)))
        ax.grid(alpha=0.3, which="both")
        if col == 0:
            ax.set_ylabel("million values/s (median, min-max)")
    axes[0][-1].legend(fontsize=7)
    fig.suptitle("Sweep: " + "; ".join(lab for lab, _ in sets), fontsize=9)
    return save(fig, out, "sweep")


def percentile_axis(ax):
    """The usual percentile axis on x (1/(1-p), log) and ns (log) on y."""
    ticks = [0, 90, 99, 99.9, 99.99, 99.999, 100]
    ax.set_yscale("log")
    ax.set_xscale("log")
    ax.set_xticks([nines(t) for t in ticks])
    ax.set_xticks([], minor=True)
    ax.set_xticklabels(["0" if t == 0 else "max" if t == 100 else f"{t:g}" for t in ticks], fontsize=7)
    ax.set_xlabel("percentile", fontsize=8)
    ax.grid(alpha=0.3, which="both")


def percentile_grid(sets, out, node, kinds, name):
    """A column per file, a row per kind: each queue's percentile curve of
    kind's histogram, picked from the summary's node (latency, offered_load)."""
    sets = [(lab, d) for lab, d in sets if any(s.get(node) for s in d.get("summary") or [])]
    if not sets:
        return None
    queues = queue_order(sets)
    colours = {q: plt.cm.tab10(i % 10) for i, q in enumerate(queues)}
    fig, axes = plt.subplots(len(kinds), len(sets), figsize=(4.6 * len(sets) + 1, 3.8 * len(kinds)),
                             squeeze=False, sharey="row")
    for col, (lab, data) in enumerate(sets):
        for row, (pick, title) in enumerate(kinds):
            ax = axes[row][col]
            for s in data["summary"]:
                if not s.get(node):
                    continue
                xs, ys = percentile_curve(pick(s[node]))
                if xs:
                    ax.plot([nines(x) for x in xs], ys, marker=".", label=s["queue"], color=colours[s["queue"]])
            percentile_axis(ax)
            ax.set_title(f"{title}\n{lab}", fontsize=9)
            if col == 0:
                ax.set_ylabel("ns (log)")
    axes[0][-1].legend(fontsize=7, loc="upper left")
    return save(fig, out, name)


def draw_rate(sets, out):
    kinds = [(lambda R: R["age_scheduled"], "Value age from the scheduled send time"),
             (lambda R: R["not_frozen"]["age_insert"], "Age from the Insert, writers not frozen in it")]
    return percentile_grid(sets, out, "offered_load", kinds, "rate")


def draw_rate_sweep(sets, out):
    cells = [c for _, d in sets if d.get("sweep") for c in d["sweep"]
             if c.get("rate") and c.get("offered_load")]
    if len({c["rate"] for c in cells}) < 2:
        return None
    others = sorted({(c["writers"], c["readers"], c["length"], c.get("batch", 1)) for c in cells})
    queues = queue_order(sets)
    colours = {q: plt.cm.tab10(i % 10) for i, q in enumerate(queues)}
    fig, axes = plt.subplots(1, len(others), figsize=(4.6 * len(others) + 1, 4.2), squeeze=False, sharey=True)
    for col, key in enumerate(others):
        ax = axes[0][col]
        for q in queues:
            pts = sorted((c["rate"], c["offered_load"]["age_scheduled"]) for c in cells
                         if c["queue"] == q and (c["writers"], c["readers"], c["length"], c.get("batch", 1)) == key
                         and c["offered_load"]["age_scheduled"]["count"] > 0)
            if not pts:
                continue
            xs = [p[0] for p in pts]
            ax.plot(xs, [p[1]["percentiles_ns"]["99.9"] for p in pts], marker="o", label=f"{q} p99.9",
                    color=colours[q])
            ax.plot(xs, [p[1]["percentiles_ns"]["50"] for p in pts], marker=".", linestyle=":", color=colours[q])
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("offered values/s per writer")
        ax.set_title(f"{panel_name('writers', key[0])}, {panel_name('readers', key[1])}, "
                     f"{panel_name('length', key[2])}" + (f", {panel_name('batch', key[3])}" if key[3] > 1 else ""),
                     fontsize=9)
        ax.grid(alpha=0.3, which="both")
        if col == 0:
            ax.set_ylabel("age from the schedule, ns (p99.9 solid, p50 dotted)")
    axes[0][-1].legend(fontsize=7)
    return save(fig, out, "ratesweep")


def draw_pingpong(sets, out):
    # A plan whose runs never started has its node without figures.
    sets = [(lab, d) for lab, d in sets if d.get("pingpong") and d["pingpong"].get("summary")]
    if not sets:
        return None
    fig, ax = plt.subplots(figsize=(7, 4.2))
    queues = queue_order(sets)
    spread_bars(ax, sets, queues, lambda d: d["pingpong"]["summary"], lambda row: row["ns_per_round_trip"], 1)
    # A linear axis from 0, so that the bars' lengths keep the ratios.
    ax.set_ylim(bottom=0)
    ax.set_ylabel("ns per round trip (median, min-max)")
    ax.set_title("Ping-pong: one value out and back")
    ax.legend(fontsize=8)
    ax.grid(axis="y", alpha=0.3, which="both")
    return save(fig, out, "pingpong")


def main(argv):
    parser = argparse.ArgumentParser(description="Draws rbbench's JSON files as PNG pictures.")
    parser.add_argument("files", nargs="+", metavar="RESULTS.json")
    parser.add_argument("-o", "--out", required=True, metavar="DIR", help="folder for the pictures (made if missing)")
    parser.add_argument("--name", default="", metavar="PREFIX", help="put before each picture's file name")
    parser.add_argument("--label", action="append", default=[], metavar="TEXT",
                        help="the label of each file, in order (default: from its options)")
    parser.add_argument("--only", default="throughput,latency,sweep,pingpong,rate,ratesweep", metavar="KINDS",
                        help="the pictures to draw, with commas (default: every kind the files hold)")
    args = parser.parse_args(argv)
    kinds = {"throughput": draw_throughput, "latency": draw_latency, "sweep": draw_sweep, "pingpong": draw_pingpong,
             "rate": draw_rate, "ratesweep": draw_rate_sweep}
    wanted = [k for k in args.only.split(",") if k]
    if not wanted or any(k not in kinds for k in wanted):
        print(f"plot.py: --only takes {', '.join(kinds)}, not {args.only}", file=sys.stderr)
        return 2
    if args.label and len(args.label) != len(args.files):
        print(f"plot.py: {len(args.label)} labels for {len(args.files)} files", file=sys.stderr)
        return 2
    sets = []
    for i, path in enumerate(args.files):
        try:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            print(f"plot.py: {path}: {e}", file=sys.stderr)
            return 2
        if not isinstance(data, dict) or not str(data.get("schema", "")).startswith("rbbench/"):
            print(f"plot.py: {path}: not an rbbench JSON file", file=sys.stderr)
            return 2
        sets.append((args.label[i] if args.label else label_of(data), data))
    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as e:
        print(f"plot.py: -o {args.out}: {e.strerror} (it must be a folder, or a name to make one)", file=sys.stderr)
        return 2
    out = {"dir": args.out, "prefix": args.name}
    try:
        written = [p for p in (kinds[k](sets, out) for k in wanted) if p]
    except OSError as e:
        print(f"plot.py: cannot write {e.filename}: {e.strerror}", file=sys.stderr)
        return 1
    for p in written:
        print(p)
    if not written:
        print("plot.py: nothing to draw in the input", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
