#!/usr/bin/env python3
"""Checks zelmat-report --compare's p-values against the statistics libraries.

  ReportCompareReference.py BASE_ROWS NEW_ROWS HOLM_JSON BH_JSON

BASE_ROWS and NEW_ROWS are the --rows output (JSON lines) of each side's
runs; HOLM_JSON and BH_JSON the --compare --json documents of the same two
sides with --correction holm and bh. For each code point that the tool
tested on more than 40 frames (the normal approximation; its exact
distribution with ties is not what scipy's exact method computes), the
content and self-time p-values must be scipy.stats.mannwhitneyu's, and the
adjusted ones statsmodels' multipletests' over the same family.

Exit status: 0 when everything agrees, 1 when something differs (each
difference printed), 77 when scipy or statsmodels is missing.
"""
import json
import math
import sys
from collections import defaultdict

try:
    from scipy.stats import mannwhitneyu
    from statsmodels.stats.multitest import multipletests
except ImportError as missing:
    print(f"needs scipy and statsmodels: {missing}")
    sys.exit(77)

TOLERANCE = 1e-9


def samples(rows_file):
    """Content and self times of the timed frames, by (function, file, line)."""
    frames = {}
    children = defaultdict(int)
    for line in open(rows_file, encoding="utf-8"):
        row = json.loads(line)
        frames[(row["run"], row["frame_id"])] = row
        if row["mother_id"] is not None and row["content_elapsed_us"] is not None:
            children[(row["run"], row["mother_id"])] += row["content_elapsed_us"]
    content, own = defaultdict(list), defaultdict(list)
    for key, row in frames.items():
        if row["content_elapsed_us"] is None:
            continue
        place = (row["function"], row["file"], row["line"])
        content[place].append(row["content_elapsed_us"])
        own[place].append(row["content_elapsed_us"] - children[key])
    return content, own


def close(a, b):
    return math.isclose(a, b, rel_tol=TOLERANCE, abs_tol=1e-300)


def main():
    base_rows, new_rows, holm_file, bh_file = sys.argv[1:5]
    base = samples(base_rows)
    new = samples(new_rows)
    faults = []
    checked = 0
    for document_file, method in ((holm_file, "holm"), (bh_file, "fdr_bh")):
        document = json.load(open(document_file, encoding="utf-8"))
        for measure, index in (("content", 0), ("self", 1)):
            family = []
            for row in document["code_points"]:
                test = row if measure == "content" else row["self"]
                if test["p_value"] is None:
                    continue
                place = (row["function_name"], row["file_name"], row["base"]["line_number"])
                family.append((place, test))
            raw = [test["p_value"] for _, test in family]
            _, adjusted, _, _ = multipletests(raw, method=method)
            for (place, test), expected in zip(family, adjusted):
                if not close(test["p_adjusted"], expected):
                    faults.append(f"{method} {measure} {place}: adjusted p {test['p_adjusted']!r}, "
                                  f"statsmodels {expected!r}")
            for place, test in family:
                x, y = new[index][place], base[index][place]
                if len(x) + len(y) <= 40:
                    continue
                reference = mannwhitneyu(x, y, use_continuity=True, alternative="two-sided", method="asymptotic")
                checked += 1
                if not close(test["p_value"], reference.pvalue) or not close(test["u"], reference.statistic):
                    faults.append(f"{measure} {place}: p {test['p_value']!r} U {test['u']!r}, "
                                  f"scipy p {reference.pvalue!r} U {reference.statistic!r}")
    for fault in faults:
        print(fault)
    print(f"{checked} p-values checked against scipy, {len(faults)} differences")
    sys.exit(1 if faults or checked == 0 else 0)


main()
