#!/usr/bin/python3
"""Independent numpy/scipy references for the photo-kinetic engine's tests.

  pk_reference.py COMMAND DIR

Every command reads its inputs from files in DIR and writes its results
there (raw little-endian arrays and "key value" text).
"""
import sys

import numpy as np


def main():
    command, folder = sys.argv[1], sys.argv[2]
    globals()["cmd_" + command](folder)


if __name__ == "__main__":
    main()
