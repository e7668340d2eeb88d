#!/usr/bin/env python3
"""Generates unicode_tables.cpp from the Unicode Character Database.

The compiler needs a few Unicode properties without depending on a library:
the derived Uppercase and Lowercase properties, White_Space, a printable set
for messages, and full (one-to-many) case mappings to upper and lower case.
The output is checked in; rerun this script only to move to another Unicode
version (change UNICODE_VERSION and the data directory together):

    python3 src/support/gen_unicode_tables.py /usr/share/unicode > src/support/unicode_tables.cpp

Printable: every assigned character except controls (Cc), format characters
(Cf), surrogates (Cs), private use (Co), line and paragraph separators (Zl,
Zp), space separators other than U+0020 (Zs), and nonspacing and enclosing
marks (Mn, Me), which would combine with a surrounding quote.
"""

import os
import re
import sys

UNICODE_VERSION = "15.0.0"
MAX_CP = 0x10FFFF


def read_lines(directory, name):
    with open(os.path.join(directory, name), encoding="utf-8") as f:
        return f.read().splitlines()


def check_version(directory, name):
    first = read_lines(directory, name)[0]
    expected = "# %s-%s.txt" % (name[:-4], UNICODE_VERSION)
    if first.strip() != expected:
        sys.exit("%s: expected header %r, found %r" % (name, expected, first))


def parse_ranges_property(lines, wanted):
    cps = set()
    for line in lines:
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        field, prop = [x.strip() for x in line.split(";")[:2]]
        if prop != wanted:
            continue
        if ".." in field:
            lo, hi = field.split("..")
            cps.update(range(int(lo, 16), int(hi, 16) + 1))
        else:
            cps.add(int(field, 16))
    if not cps:
        sys.exit("property %s not found" % wanted)
    return cps


def parse_unicode_data(directory):
    category = {}
    upper, lower = {}, {}
    range_start = None
    for line in read_lines(directory, "UnicodeData.txt"):
        fields = line.split(";")
        cp = int(fields[0], 16)
        name, cat = fields[1], fields[2]
        if name.endswith(", First>"):
            range_start = cp
            continue
        if name.endswith(", Last>"):
            for c in range(range_start, cp + 1):
                category[c] = cat
            range_start = None
            continue
        category[cp] = cat
        if fields[12]:
            upper[cp] = [int(fields[12], 16)]
        if fields[13]:
            lower[cp] = [int(fields[13], 16)]
    return category, upper, lower


def apply_special_casing(directory, upper, lower):
    for line in read_lines(directory, "SpecialCasing.txt"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        fields = [f.strip() for f in line.split(";")]
        # Conditional mappings (language or context) carry a fifth field.
        if len(fields) > 4 and fields[4]:
            continue
        cp = int(fields[0], 16)
        lower[cp] = [int(x, 16) for x in fields[1].split()]
        upper[cp] = [int(x, 16) for x in fields[3].split()]


def to_ranges(cps):
    ranges = []
    for cp in sorted(cps):
        if ranges and ranges[-1][1] + 1 == cp:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return ranges


def simple_runs(mapping):
    """Groups one-to-one mappings into runs {lo, hi, stride, delta}: every
    stride-th code point from lo to hi maps to itself plus delta; the others
    in between map to themselves."""
    singles = sorted((cp, m[0]) for cp, m in mapping.items() if len(m) == 1 and m[0] != cp)
    runs = []
    for cp, target in singles:
        delta = target - cp
        if runs:
            lo, hi, stride, d = runs[-1]
            if d == delta:
                if stride == 0 and cp - hi in (1, 2):
                    runs[-1] = [lo, cp, cp - hi, d]
                    continue
                if stride and cp - hi == stride:
                    runs[-1][1] = cp
                    continue
        runs.append([cp, cp, 0, delta])
    return [[lo, hi, stride or 1, d] for lo, hi, stride, d in runs]


def check_runs(runs, mapping):
    """The runs must reproduce every one-to-one mapping and nothing else."""
    import bisect
    los = [r[0] for r in runs]
    for cp in range(MAX_CP + 1):
        i = bisect.bisect_right(los, cp) - 1
        got = cp
        if i >= 0:
            lo, hi, stride, delta = runs[i]
            if cp <= hi and (cp - lo) % stride == 0:
                got = cp + delta
        m = mapping.get(cp)
        want = m[0] if m and len(m) == 1 else cp
        if got != want:
            sys.exit("case runs wrong at U+%04X: %X != %X" % (cp, got, want))


def multi_entries(mapping):
    return sorted((cp, m) for cp, m in mapping.items() if len(m) > 1)


def emit_ranges(out, name, ranges):
    out.append("const Range %s[] = {" % name)
    for lo, hi in ranges:
        out.append("    {0x%04X, 0x%04X}," % (lo, hi))
    out.append("};")
    out.append("")


def emit_runs(out, name, runs):
    out.append("const CaseRun %s[] = {" % name)
    for lo, hi, stride, delta in runs:
        out.append("    {0x%04X, 0x%04X, %d, %d}," % (lo, hi, stride, delta))
    out.append("};")
    out.append("")


def emit_multi(out, name, entries):
    out.append("const CaseMulti %s[] = {" % name)
    for cp, m in entries:
        padded = m + [0] * (3 - len(m))
        out.append("    {0x%04X, %d, {%s}}," % (cp, len(m), ", ".join("0x%04X" % c for c in padded)))
    out.append("};")
    out.append("")


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    for name in ("DerivedCoreProperties.txt", "PropList.txt", "SpecialCasing.txt"):
        check_version(directory, name)
    readme = "\n".join(read_lines(directory, "ReadMe.txt"))
    if not re.search(r"Version %s of the Unicode Standard" % re.escape(UNICODE_VERSION), readme):
        sys.exit("ReadMe.txt does not describe Unicode %s" % UNICODE_VERSION)

    derived = read_lines(directory, "DerivedCoreProperties.txt")
    uppercase = parse_ranges_property(derived, "Uppercase")
    lowercase = parse_ranges_property(derived, "Lowercase")
    white_space = parse_ranges_property(read_lines(directory, "PropList.txt"), "White_Space")
    category, upper, lower = parse_unicode_data(directory)
    apply_special_casing(directory, upper, lower)

    hidden = {"Cc", "Cf", "Cs", "Co", "Zl", "Zp", "Zs", "Mn", "Me"}
    printable = {cp for cp, cat in category.items() if cat not in hidden} | {0x20}

    out = [
        "// Generated by gen_unicode_tables.py from the Unicode Character Database",
        "// %s. Do not edit; rerun the script instead." % UNICODE_VERSION,
        "",
        '#include "support/unicode_tables.h"',
        "",
        "namespace support::unicode::tables {",
        "",
        'const char kUnicodeVersion[] = "%s";' % UNICODE_VERSION,
        "",
    ]
    emit_ranges(out, "kUppercase", to_ranges(uppercase))
    emit_ranges(out, "kLowercase", to_ranges(lowercase))
    emit_ranges(out, "kWhiteSpace", to_ranges(white_space))
    emit_ranges(out, "kPrintable", to_ranges(printable))
    upper_runs, lower_runs = simple_runs(upper), simple_runs(lower)
    check_runs(upper_runs, upper)
    check_runs(lower_runs, lower)
    emit_runs(out, "kUpperRuns", upper_runs)
    emit_runs(out, "kLowerRuns", lower_runs)
    emit_multi(out, "kUpperMulti", multi_entries(upper))
    emit_multi(out, "kLowerMulti", multi_entries(lower))
    for name in ("kUppercase", "kLowercase", "kWhiteSpace", "kPrintable"):
        out.append("const size_t %sCount = std::size(%s);" % (name, name))
    for name in ("kUpperRuns", "kLowerRuns", "kUpperMulti", "kLowerMulti"):
        out.append("const size_t %sCount = std::size(%s);" % (name, name))
    out.append("")
    out.append("}  // namespace support::unicode::tables")
    print("\n".join(out))


if __name__ == "__main__":
    main()
