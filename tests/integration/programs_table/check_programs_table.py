"""Compares docs/PROGRAMS.md with the installed programs and the tests:
check_programs_table.py PROGRAMS.md BIN_DIR SOURCE_DIR

Every file in BIN_DIR must be a row of the tables (its name in backquotes in
the first column) and every row an installed program; every test program
named in a row's last column must be a test target of the tree.

Each command-line tool's "start" entry must agree with the usage text the
program prints when run without arguments: the same operands in the same
order (by what they are: input, output, OTF, list) and every option it names
among the program's options.
"""
import os
import re
import subprocess
import sys
import tempfile

# Tools that ask for their arguments when none are given instead of printing
# a usage text.
PROMPTING = {"tramblex", "otfmodel", "otfmodel2", "powspect", "secalign"}


def table_rows(text):
    for name, cells, _ in table_cells(text):
        yield name, cells[-1]


def table_cells(text):
    """(program, cells, section heading) of every table row."""
    section = ""
    for line in text.splitlines():
        if line.startswith("## "):
            section = line[3:].strip()
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("|") and len(cells) >= 5:
            name = re.fullmatch(r"`([^`]+)`", cells[0])
            if name:
                yield name.group(1), cells, section


def operand_role(word):
    w = word.lower()
    if "list" in w:
        return "list"
    if "psf" in w or "otf" in w:
        return "otf"
    if "out" in w:
        return "output"
    return "input"


DOC_ROLES = {"IN": "input", "OUT": "output", "OTF": "otf", "PSF": "otf", "LIST": "list"}


def documented_usage(program, start):
    """Operand roles and option names of a start entry such as
    `seriesjoin OUT LIST` or `panelweave -Input IN -Output OUT [options]`;
    None when the entry gives no command line of its own."""
    m = re.match(r"`([^`]*)`$", start)
    if not m:
        return None
    words = m.group(1).split()
    if not words or words[0] != program or "..." in words[1:]:
        return None
    operands, options, depth, after_option = [], [], 0, False
    for word in words[1:]:
        if depth == 0 and word.startswith("-"):
            options.append(word)
            after_option = True
            continue
        if depth == 0 and not word.startswith("[") and not after_option:
            operands.append(DOC_ROLES.get(word, "?" + word))
        after_option = False
        depth += word.count("[") - word.count("]")
        if depth > 0:
            options += [o.strip("[]") for o in [word] if o.lstrip("[").startswith("-")]
    return operands, options


def printed_usage(program, output):
    """Operand roles of the first usage line in a program's output, or None."""
    stem = program.split(".")[0]
    for line in output.splitlines():
        tokens = line.split()
        for i, token in enumerate(tokens):
            if os.path.basename(token.rstrip(":")) not in (program, stem):
                continue
            rest = tokens[i + 1:]
            if rest and rest[0].lower().startswith("syntax"):
                break
            return usage_operands(" ".join(rest))
    return None


def usage_operands(text):
    """Roles of the operands of a usage line: plain words before the first
    option, and bracketed groups that hold words rather than options."""
    roles, depth, group, plain = [], 0, "", True
    for ch in text + " ":
        if ch == "[":
            depth += 1
            group = ""
            plain = False
        elif ch == "]" and depth > 0:
            inner = group.strip()
            if inner and not inner.startswith("-") and inner.lower() != "options":
                roles.append(operand_role(inner))
            depth -= 1
            group = ""
        elif depth > 0:
            group += ch
    if depth:
        # An unclosed bracket opens the options; what precedes it counts.
        text = text[: text.index("[")]
    plain_words = []
    for word in re.sub(r"\[.*\]", " ", text).split():
        if word.startswith("-") or word.startswith("["):
            break
        plain_words.append(word)
    return [operand_role(w) for w in plain_words] + roles


def usage_faults(table_text, bin_dir):
    bin_dir = os.path.abspath(bin_dir)
    faults = []
    with tempfile.TemporaryDirectory(prefix="usage_") as work:
        env = dict(os.environ, HOME=work, LV_TMP=work)
        for program, cells, section in table_cells(table_text):
            if section != "Engines and command-line tools" or program in PROMPTING:
                continue
            documented = documented_usage(program, cells[3])
            if documented is None:
                continue
            # Without arguments, or with -h for the tools that need it.
            output, printed = "", None
            for args in ([], ["-h"]):
                try:
                    run = subprocess.run([os.path.join(bin_dir, program)] + args, cwd=work,
                                         env=env, stdin=subprocess.DEVNULL,
                                         capture_output=True, timeout=60)
                except subprocess.TimeoutExpired:
                    continue
                output = (run.stdout + run.stderr).decode(errors="replace")
                printed = printed_usage(program, output)
                if printed is not None:
                    break
            if printed is None:
                faults.append("%s: prints no usage line, with or without -h" % program)
                continue
            operands, options = documented
            if operands != printed:
                faults.append("%s: documented operands %s, its usage gives %s"
                              % (program, operands, printed))
            for option in options:
                if option not in ("-options",) and not re.search(
                        r"(^|[\s\[])" + re.escape(option) + r"\b", output):
                    faults.append("%s: documented option %s is not in its usage" % (program, option))
    return faults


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
    with open(table) as f:
        faults += usage_faults(f.read(), bin_dir)
    for fault in faults:
        print(fault)
    print("%d programs listed, %d installed, %d faults" % (len(listed), len(installed), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: check_programs_table.py PROGRAMS.md BIN_DIR SOURCE_DIR")
    sys.exit(main(*sys.argv[1:]))
