#!/usr/bin/env python3
"""Writes the character tables of base/unicode.cpp from the Unicode Character Database.

usage: gen_tables.py UCD-FOLDER OUTPUT

UCD-FOLDER holds UnicodeData.txt, PropList.txt, DerivedCoreProperties.txt and SpecialCasing.txt
(Debian's unicode-data package puts them in /usr/share/unicode). OUTPUT is a C++ fragment that
base/unicode.cpp includes.

A property is written as the sorted code points at which it switches on and off: a code point has
it when an odd number of them are at or below it. The lower-case mapping is written as runs of code
points that move by the same distance, every code point or every second one (A-Z, or the
alternating capitals and small letters of Latin Extended-A), plus the few characters whose lower
case is more than one character.
"""

import os
import re
import sys

MAX_CODE_POINT = 0x10FFFF


def data_lines(path):
    """The fields of each data line of a UCD file, comments dropped."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def version(path):
    with open(path, encoding="utf-8") as f:
        m = re.match(r"# \S+-(\d+\.\d+\.\d+)\.txt", f.readline())
    if not m:
        sys.exit(f"gen_tables: {path} does not start with its version line")
    return m.group(1)


def code_range(field):
    first, _, last = field.partition("..")
    return int(first, 16), int(last or first, 16)


def general_categories(ucd):
    """General category of every code point (Cn where UnicodeData.txt lists none)."""
    gc = ["Cn"] * (MAX_CODE_POINT + 1)
    range_start = None
    for fields in data_lines(os.path.join(ucd, "UnicodeData.txt")):
        cp, name, cat = int(fields[0], 16), fields[1], fields[2]
        if name.endswith(", First>"):
            range_start = cp
            continue
        first = range_start if name.endswith(", Last>") else cp
        range_start = None
        for c in range(first, cp + 1):
            gc[c] = cat
    return gc


def binary_property(ucd, file_name, prop):
    members = set()
    for fields in data_lines(os.path.join(ucd, file_name)):
        if len(fields) == 2 and fields[1] == prop:
            first, last = code_range(fields[0])
            members.update(range(first, last + 1))
    if not members:
        sys.exit(f"gen_tables: {file_name} lists no {prop}")
    return members


def bounds(members):
    """The code points at which membership switches, in order."""
    out = []
    inside = False
    for c in range(MAX_CODE_POINT + 2):
        now = c in members
        if now != inside:
            out.append(c)
            inside = now
    return out


def lower_mappings(ucd):
    """Full lower case of each code point that changes, without context or language."""
    lower = {}
    for fields in data_lines(os.path.join(ucd, "UnicodeData.txt")):
        if fields[13]:
            lower[int(fields[0], 16)] = [int(fields[13], 16)]
    conditional = []
    for fields in data_lines(os.path.join(ucd, "SpecialCasing.txt")):
        cp = int(fields[0], 16)
        mapping = [int(x, 16) for x in fields[1].split()]
        if len(fields) > 4 and fields[4]:
            conditional.append((cp, mapping, fields[4]))
        elif mapping != [cp]:
            lower[cp] = mapping
        else:
            lower.pop(cp, None)
    # The one rule that needs no language but the text around: to_lowercase writes it by hand, so any
    # other rule of that kind in a later version of the data must be looked at first.
    unhandled = [r for r in conditional if r[2].split()[0] not in ("lt", "tr", "az")]
    if unhandled != [(0x03A3, [0x03C2], "Final_Sigma")]:
        sys.exit(f"gen_tables: conditional lower-case rules changed: {unhandled}")
    return lower


def lower_runs(lower):
    """(first, last, stride, delta) runs of the single-character mappings, in order."""
    runs = []
    for c in sorted(cp for cp, m in lower.items() if len(m) == 1):
        delta = lower[c][0] - c
        if runs:
            first, last, stride, d = runs[-1]
            step = c - last
            if d == delta and (step == stride or (first == last and step in (1, 2))):
                runs[-1] = (first, c, step, d)
                continue
        runs.append((c, c, 1, delta))
    return runs


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    ucd, output = sys.argv[1], sys.argv[2]
    versions = {version(os.path.join(ucd, name)) for name in
                ("PropList.txt", "DerivedCoreProperties.txt", "SpecialCasing.txt")}
    if len(versions) != 1:
        sys.exit(f"gen_tables: the files of {ucd} come from different versions: {sorted(versions)}")

    gc = general_categories(ucd)
    numeric = {c for c, cat in enumerate(gc) if cat in ("Nd", "Nl", "No")}
    unseen = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"}
    grapheme_extend = binary_property(ucd, "DerivedCoreProperties.txt", "Grapheme_Extend")
    properties = {
        "white_space": binary_property(ucd, "PropList.txt", "White_Space"),
        "alphanumeric": binary_property(ucd, "DerivedCoreProperties.txt", "Alphabetic") | numeric,
        "prints_as_itself": {c for c, cat in enumerate(gc)
                             if cat not in unseen and (cat != "Zs" or c == 0x20)
                             and c not in grapheme_extend},
        "cased": binary_property(ucd, "DerivedCoreProperties.txt", "Cased"),
        "case_ignorable": binary_property(ucd, "DerivedCoreProperties.txt", "Case_Ignorable"),
    }
    lower = lower_mappings(ucd)
    longer = sorted((cp, m) for cp, m in lower.items() if len(m) > 1)
    if any(len(m) > 3 for _, m in longer):
        sys.exit("gen_tables: a lower case longer than three characters")

    out = [f"// Generated by base/unicode/gen_tables.py from the Unicode Character Database "
           f"{versions.pop()}. Do not edit.", ""]

    def array(decl, items, per_line):
        out.append(f"{decl} = {{")
        for i in range(0, len(items), per_line):
            out.append("    " + " ".join(f"{x}," for x in items[i:i + per_line]))
        out.append("};")

    for name, members in properties.items():
        array(f"constexpr char32_t {name}_bounds[]", [f"0x{c:X}" for c in bounds(members)], 8)
    array("constexpr LowerRun lower_runs[]",
          [f"{{0x{f:X}, 0x{l:X}, {s}, {d}}}" for f, l, s, d in lower_runs(lower)], 3)
    array("constexpr LongerLower longer_lowers[]",
          ["{0x%X, {%s}}" % (cp, ", ".join(f"0x{x:X}" for x in m)) for cp, m in longer], 1)
    text = "\n".join(out) + "\n"

    # Written only when it changed, so a rerun does not rebuild what includes it.
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(output + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
