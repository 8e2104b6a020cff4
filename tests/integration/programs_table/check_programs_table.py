"""Compares docs/PROGRAMS.md with the installed programs and the tests:
check_programs_table.py PROGRAMS.md BIN_DIR SOURCE_DIR

Every file in BIN_DIR must be a row of the tables (its name in backquotes in
the first column) and every row an installed program; every test program
named in a row's last column must be a test target of the tree.
"""
import os
import re
import sys


def table_rows(text):
    for line in text.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("|") and len(cells) >= 5:
            name = re.fullmatch(r"`([^`]+)`", cells[0])
            if name:
                yield name.group(1), cells[-1]


def test_targets(source):
    targets = set()
    for folder, dirs, files in os.walk(source):
        dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
        if "CMakeLists.txt" in files:
            with open(os.path.join(folder, "CMakeLists.txt")) as f:
                targets.update(re.findall(r"ct_gtest\(\s*([A-Za-z0-9_]+)", f.read()))
    return targets


def main(table, bin_dir, source):
    with open(table) as f:
        rows = list(table_rows(f.read()))
    listed = [name for name, _ in rows]
    installed = set(os.listdir(bin_dir))
    faults = []
    faults += ["installed but not in the table: " + n for n in sorted(installed - set(listed))]
    faults += ["in the table but not installed: " + n for n in sorted(set(listed) - installed)]
    faults += ["listed twice: " + n for n in sorted({n for n in listed if listed.count(n) > 1})]
    targets = test_targets(source)
    for name, tests in rows:
        for test in re.findall(r"`([A-Za-z0-9_]+_tests)`", tests):
            if test not in targets:
                faults.append("%s: no test program %s" % (name, test))
    for fault in faults:
        print(fault)
    print("%d programs listed, %d installed, %d faults" % (len(listed), len(installed), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: check_programs_table.py PROGRAMS.md BIN_DIR SOURCE_DIR")
    sys.exit(main(*sys.argv[1:]))
