#!/usr/bin/env python3
"""Reads the AddressSanitizer / UndefinedBehaviorSanitizer logs of a test run (one file per
process) and decides the run.

Fails on: any AddressSanitizer error (overflow, use after free, double free, ...), any
UndefinedBehaviorSanitizer report, and any leak whose allocation stack has a frame in the
module (quorvane.abi3.so, or a source file of this repository). Leaks without such a frame are
what CPython and the packages it imports (numpy, pandas, scipy) keep until the process ends: the
interpreter does not free its heap at exit. They are counted and their allocation sites listed,
never suppressed from the logs.

usage: sanitizer_report.py LOG_DIR SOURCE_ROOT
"""
import collections
import os
import re
import sys

LEAK = re.compile(r"^(Direct|Indirect) leak of (\d+) byte\(s\) in (\d+) object\(s\) allocated from:")
FRAME = re.compile(r"^\s+#\d+ 0x[0-9a-f]+\s")


def ours(frame_text, root):
    return "quorvane.abi3.so" in frame_text or (root + "/") in frame_text and "/.venv/" not in frame_text


def main(log_dir, root):
    root = os.path.realpath(root)
    errors, ub, our_leaks = [], [], []
    sites = collections.Counter()
    leak_bytes = leak_reports = processes = 0
    for name in sorted(os.listdir(log_dir)):
        path = os.path.join(log_dir, name)
        with open(path, errors="replace") as f:
            lines = f.read().split("\n")
        processes += 1
        block = None
        for line in lines + [""]:
            if re.search(r"==\d+==ERROR: ", line) and "LeakSanitizer" not in line:
                errors.append("%s: %s" % (name, line.strip()))
            if "runtime error:" in line:
                ub.append("%s: %s" % (name, line.strip()))
            m = LEAK.match(line)
            if m:
                block = {"bytes": int(m.group(2)), "frames": []}
                continue
            if block is not None:
                f = FRAME.match(line)
                if f:
                    block["frames"].append(line.strip())
                    continue
                leak_reports += 1
                leak_bytes += block["bytes"]
                if any(ours(fr, root) for fr in block["frames"]):
                    our_leaks.append("%s:\n    %s" % (name, "\n    ".join(block["frames"])))
                else:
                    # The first frame that is not the allocator itself names the site.
                    site = next((fr.split(" in ", 1)[-1].split(" ")[0] for fr in block["frames"]
                                 if not re.search(r"\b(malloc|calloc|realloc|operator new)\b|_interceptor_", fr)),
                                "?")
                    sites[site] += block["bytes"]
                block = None
    print("sanitizer logs: %d process(es)" % processes)
    print("AddressSanitizer errors: %d" % len(errors))
    for e in errors[:20]:
        print("  " + e)
    print("UndefinedBehaviorSanitizer reports: %d" % len(ub))
    for e in ub[:20]:
        print("  " + e)
    print("leak reports at exit: %d (%d bytes); with a frame of the module: %d" %
          (leak_reports, leak_bytes, len(our_leaks)))
    for e in our_leaks[:20]:
        print("  " + e)
    if sites:
        print("  the interpreter's and its packages' own, by allocation site (bytes):")
        for site, n in sites.most_common(8):
            print("    %8d  %s" % (n, site))
    return 1 if errors or ub or our_leaks else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
