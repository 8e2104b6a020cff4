#!/usr/bin/env python3
"""Writes the macro command-help file of Scanora3D.

Usage: macro_help.py SOURCE_ROOT OUTPUT

The names are the keywords the program's modules register (the name tables
passed to K3DRegisterKeywords, hidden "^" names left out) and the macro
control words; each name's usage is the argument text of its own syntax
message ("... use: NAME ARGUMENTS") or, for a keyword that has none, the
argument fields listed for it in DESCRIBED. The file is a sequence of
backslash-terminated tokens, a name followed by its usage; names without a
usage are left out. The output is written whole or not at all.
"""

import os
import re
import sys
import tempfile

CONTROL_WORDS = ["DO", "ENDDO", "WAIT", "UWAIT", "STOP", "TLAPSE", "PAUSE", "IF", "ENDIF"]

# Usage of keywords that check their arguments without a syntax message:
# the fields in order, a channel group per wavelength.
DESCRIBED = {
    "SCANZWT": "SAVE,SHTYPE,ORDER,NUMZ,ZSTEP,ZTYPE,ZBACKLASH,NUMW,"
               "EX1,EM1,ND1,EXP1,CAM1,READOUT1,SHUT1,...EXN,EMN,NDN,EXPN,CAMN,READOUTN,SHUTN,"
               "NUMT,TLAPSE",
}

COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
# A run of adjacent string literals (C concatenates them).
LITERAL_RUN = re.compile(r'"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*')
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
REGISTER = re.compile(r'K3DRegisterKeywords\s*\(\s*[^,]+,\s*([A-Za-z_]\w*)\s*,')
USE = re.compile(r'\b[Uu]se:\s+([A-Z][A-Z0-9_]*)\b([^\n]*)')


def unescape(text):
    return (text.replace('\\n', '\n').replace('\\t', '\t').replace('\\"', '"')
            .replace('\\\\', '\\'))


def strip_comments(code):
    # Keep string literals intact while removing comments.
    out, pos = [], 0
    token = re.compile(r'"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'|//[^\n]*|/\*.*?\*/', re.S)
    for m in token.finditer(code):
        out.append(code[pos:m.start()])
        text = m.group(0)
        out.append(' ' if text.startswith('/') else text)
        pos = m.end()
    out.append(code[pos:])
    return ''.join(out)


def sources(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ('tests', 'tools'))
        for name in sorted(files):
            if name.endswith(('.cpp', '.h', '.hpp')):
                yield os.path.join(folder, name)


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    root, output = sys.argv[1], sys.argv[2]
    texts = {}
    for path in sources(root):
        with open(path, encoding='latin-1') as f:
            texts[path] = strip_comments(f.read())

    tables = set()
    for code in texts.values():
        tables.update(REGISTER.findall(code))
    names = set(CONTROL_WORDS)
    for table in tables:
        start = re.compile(r'\b' + re.escape(table) + r'\s*\[[^\]]*\]\s*=\s*\{')
        for code in texts.values():
            for m in start.finditer(code):
                end = code.find('}', m.end())
                for literal in LITERAL.findall(code[m.end():end]):
                    if literal and not literal.startswith('^'):
                        names.add(literal)

    usage = {}
    for code in texts.values():
        for run in LITERAL_RUN.findall(code):
            message = ''.join(unescape(s) for s in LITERAL.findall(run))
            for word, rest in USE.findall(message):
                rest = rest.replace('\\', '').strip().lstrip(', ')
                if word in names and rest and word not in usage:
                    usage[word] = rest
    for word, rest in DESCRIBED.items():
        if word in names and word not in usage:
            usage[word] = rest

    data = ''.join('%s\\%s\\' % (name, usage[name]) for name in sorted(usage))
    folder = os.path.dirname(os.path.abspath(output))
    os.makedirs(folder, exist_ok=True)
    fd, temporary = tempfile.mkstemp(dir=folder, prefix='.K3DMacroDescriptions.')
    try:
        with os.fdopen(fd, 'w', encoding='latin-1') as f:
            f.write(data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, output)
    except BaseException:
        os.unlink(temporary)
        raise
    return 0


if __name__ == '__main__':
    sys.exit(main())
