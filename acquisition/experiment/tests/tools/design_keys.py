#!/usr/bin/python3
"""Compares the "#KEY" design blocks of two experiment macro files field by
field: the same keys in the same order, numbers equal as numbers, every
other item equal as text. Prints each difference; exit status 1 when there
is one, 2 on a usage error."""

import sys


def design_lines(path):
    lines = []
    with open(path, "rb") as handle:
        for raw in handle:
            line = raw.decode("latin-1").rstrip("\n")
            if not line.startswith("#KEY "):
                continue
            rest = line[5:].lstrip(" ")
            key, _, value = rest.partition(" ")
            lines.append((key, value))
    return lines


def fields(value):
    # Action lines quote their specifications; keep the quotes as text.
    return value.split(",")


def same_item(a, b):
    try:
        return abs(float(a) - float(b)) <= 1e-6 * max(1.0, abs(float(a)))
    except ValueError:
        return a == b


def compare(expected_path, actual_path):
    expected = design_lines(expected_path)
    actual = design_lines(actual_path)
    problems = []
    if not expected:
        problems.append("%s: no design lines" % expected_path)
    for index in range(max(len(expected), len(actual))):
        if index >= len(expected):
            problems.append("extra line %s %s" % actual[index])
            continue
        if index >= len(actual):
            problems.append("missing line %s %s" % expected[index])
            continue
        (key_e, value_e), (key_a, value_a) = expected[index], actual[index]
        if key_e != key_a:
            problems.append("line %d: key %s, expected %s" % (index + 1, key_a, key_e))
            continue
        items_e, items_a = fields(value_e), fields(value_a)
        if len(items_e) != len(items_a):
            problems.append("%s: %d fields, expected %d" % (key_e, len(items_a), len(items_e)))
            continue
        for number, (item_e, item_a) in enumerate(zip(items_e, items_a), 1):
            if not same_item(item_e, item_a):
                problems.append("%s field %d: %r, expected %r" % (key_e, number, item_a, item_e))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


def main(argv):
    if len(argv) != 3:
        print("usage: design_keys.py EXPECTED ACTUAL")
        return 2
    return compare(argv[1], argv[2])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
