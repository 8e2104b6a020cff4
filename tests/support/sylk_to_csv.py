"""Reads a SYLK spreadsheet back as a spreadsheet program would and writes its
cells as ","-separated text: sylk_to_csv.py IN.slk OUT.csv

Only the cell records (C) count: X and Y give the column and row (one left
out keeps the previous record's), K the value. A quoted value is text ("" is
one quote), anything else a number, written in its shortest form ("0.000" as
0, "-3.5000" as -3.5). Inside a record ";;" is a ";". Rows are as wide as the
widest; a field holding a blank, "," or a quote is quoted.
"""
import sys


def fields(line):
    out, cur, i = [], "", 0
    while i < len(line):
        if line[i] == ";":
            if i + 1 < len(line) and line[i + 1] == ";":
                cur += ";"
                i += 2
                continue
            out.append(cur)
            cur = ""
        else:
            cur += line[i]
        i += 1
    out.append(cur)
    return out


def value(k):
    if k.startswith('"'):
        end = k.rfind('"')
        return (k[1:end] if end > 0 else k[1:]).replace('""', '"')
    try:
        number = float(k)
    except ValueError:
        return k
    if number == int(number) and abs(number) < 1e15:
        return str(int(number))
    return repr(number)


def quoted(text):
    if any(c in text for c in ' ,"\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def main(src, dst):
    cells, x, y = {}, 1, 1
    with open(src, encoding="latin-1") as f:
        for line in f:
            parts = fields(line.rstrip("\r\n"))
            if parts[0] != "C":
                continue
            k = None
            for p in parts[1:]:
                if p[:1] == "X":
                    x = int(p[1:])
                elif p[:1] == "Y":
                    y = int(p[1:])
                elif p[:1] == "K":
                    k = p[1:]
            if k is not None:
                cells[(y, x)] = value(k)
    rows = max((r for r, _ in cells), default=0)
    cols = max((c for _, c in cells), default=0)
    with open(dst, "w", encoding="latin-1") as out:
        for r in range(1, rows + 1):
            out.write(",".join(quoted(cells.get((r, c), "")) for c in range(1, cols + 1)) + "\n")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: sylk_to_csv.py IN.slk OUT.csv")
    sys.exit(main(sys.argv[1], sys.argv[2]))
