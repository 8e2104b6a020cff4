#!/usr/bin/env python3
"""Parses a model file into a canonical tree, one line per record of the
tree, for comparing two files by content rather than by text."""
import sys


class Node:
    def __init__(self, fields):
        self.fields = fields
        self.prev = self.next = self.branch = self.parent = None


def parse(path):
    with open(path, encoding="latin-1") as f:
        lines = f.read().split("\n")
    frames = []  # [(wave, time, [objects])]
    obj = None

    def fields(parts, rest_line):
        idx, x, y, z, marker, lab = (int(parts[0]), float(parts[1]), float(parts[2]),
                                     float(parts[3]), int(parts[4]), int(parts[5]))
        size = float(parts[6]) if marker >= 1 else 0.5
        label = None
        if lab:
            label = rest_line[:40]
        return idx, (round(x, 4), round(y, 4), round(z, 4), marker, round(size, 4), label)

    def split_label(line, nfields):
        # the first nfields words, then the rest after one blank
        rest = line
        parts = []
        for _ in range(nfields):
            rest = rest.lstrip(" \t")
            w, _, rest = rest.partition(" ")
            parts.append(w)
            rest = " " + rest if rest else ""
        return parts, rest[1:] if rest else ""

    branch_prev = None
    branch_k = 0
    for line in lines:
        w = line.split()
        if not w:
            continue
        key = w[0]
        if key == "end":
            break
        if key.startswith("#"):
            continue
        if key == "wave":
            frame = (int(w[1]), int(w[3]), [])
            frames.append(frame)
        elif key == "object":
            head = [int(v) for v in w[1:5]]
            if head[1] == -1:
                head[1] = head[0] % 11
            obj = {"head": head, "kind": 1, "first": None,
                   "last": None, "cur": None, "verts": [], "dots": []}
            frames[-1][2].append(obj)
        elif key == "poltype":
            obj["kind"] = int(w[1])
        elif key == "vert":
            obj["verts"].append(tuple(round(float(v), 4) for v in w[1:4]) + (int(w[4]),))
        elif key == "dot":
            obj["dots"].append(tuple(round(float(v), 4) for v in w[1:4]))
        elif key in ("point", "branch", "bp", "bb"):
            marker = int(w[5])
            n = 7 + (1 if marker >= 1 else 0)
            parts, rest = split_label(line, n)
            idx, f = fields(parts[1:], rest)
            node = Node(f)
            if key == "point":
                if obj["first"] is None:
                    obj["first"] = node
                else:
                    node.prev = obj["last"]
                    obj["last"].next = node
                obj["last"] = node
                obj["cur"] = node
            elif key == "branch":
                c = obj["cur"]  # a point, or the previous head for a sibling
                c.branch = node
                node.parent = c
                node.prev = c.prev
                obj["cur"] = node
                branch_prev, branch_k = node, 0
            elif key == "bp":
                node.prev = branch_prev
                branch_prev.next = node
                branch_prev, branch_k = node, idx
            else:
                q, k = branch_prev, branch_k
                while k > idx:
                    q = q.prev
                    k -= 1
                q.branch = node
                node.parent = q
                node.prev = q.prev
                branch_prev, branch_k = node, idx
    return frames


def chain(node, depth, out):
    while node is not None:
        out.append("  " * depth + repr(node.fields))
        if node.parent is None:
            h = node.branch
            while h is not None:
                out.append("  " * depth + "{")
                chain(h, depth + 1, out)
                out.append("  " * depth + "}")
                h = h.branch
        node = node.next


def canonical(path):
    out = []
    for wave, time, objects in parse(path):
        out.append("frame %d %d" % (wave, time))
        for o in objects:
            if o["first"] is None and not o["verts"] and not o["dots"]:
                continue
            kind = o["kind"] if o["kind"] > 2 else 1
            out.append("object %r kind %d" % (o["head"], kind))
            for v in o["verts"]:
                out.append("vert %r" % (v,))
            chain(o["first"], 1, out)
            for d in o["dots"]:
                out.append("dot %r" % (d,))
    return "\n".join(out)


if __name__ == "__main__":
    a = canonical(sys.argv[1])
    if len(sys.argv) > 2:
        b = canonical(sys.argv[2])
        if a != b:
            sys.stdout.write(a + "\n----\n" + b + "\n")
            sys.exit(1)
    else:
        sys.stdout.write(a + "\n")
