#!/usr/bin/python3
"""Reads an INI file with Python's configparser and checks chosen values.

usage: check_ini.py FILE EXPECTED
EXPECTED holds lines "section | key | value"; the value "<absent>" means the
key must not be there. Duplicate sections or keys fail the read.
"""
import configparser
import sys


def main():
    parser = configparser.ConfigParser(interpolation=None, strict=True, delimiters=("=",))
    parser.optionxform = str  # keys keep their case
    with open(sys.argv[1], encoding="latin-1") as f:
        parser.read_file(f)
    bad = 0
    with open(sys.argv[2], encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            section, key, value = (part.strip() for part in line.split("|"))
            got = parser.get(section, key, fallback=None) if parser.has_section(section) else None
            if value == "<absent>":
                if got is not None:
                    print(f"[{section}] {key} = {got!r}: expected no such key")
                    bad += 1
            elif not parser.has_section(section):
                print(f"[{section}] missing")
                bad += 1
            elif got != value:
                print(f"[{section}] {key} = {got!r}: expected {value!r}")
                bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
