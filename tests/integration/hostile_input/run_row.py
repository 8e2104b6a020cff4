#!/usr/bin/env python3
"""One row of the hostile-input matrix: a program run over every seed image.

Each seed is copied into a fresh work folder as the input, and the program
runs there with the row's arguments, in a session of its own, under a time
limit, an output bound and (in the normal build) an address-space limit.
A run fails on a crash, a sanitizer report, a time-out, a flood on standard
output or error, a process it leaves running, a file left beside the input
after a refusal, or a private temporary left after any run.

The main output (@OUT@) and every side file of the row hold an earlier
file's bytes before the run; a refusal leaves them byte-identical. The
status file (@STATUS@) and the log (@LOG@) are, on every other seed, links
planted to a file of their own that no run may change; on the others they
start absent, and what a run leaves there is a regular file of bounded size
(a status file's first line a number).

Arguments name the work input with @IN@, an output with @OUT@, the status
file with @STATUS@, the log with @LOG@ and the work folder with @DIR@.
"""
import argparse
import os
import re
import resource
import selectors
import shutil
import signal
import subprocess
import sys
import time

SANITIZER = re.compile(
    rb"ERROR: (Address|Leak|Memory|Thread)Sanitizer|runtime error:|"
    rb"SUMMARY: UndefinedBehaviorSanitizer")
# A private temporary beside an output: "." + its name + "." and six random
# characters, or the locked kind with ".part-" before them.
TEMPORARY = re.compile(r"^\..+\.(part-)?[A-Za-z0-9]{6}$")
EARLIER = b"an earlier file, which a refused run must leave as it is\n"
PRECIOUS = b"the target of a planted link\n"
STATUS_BYTES = 4096
LOG_BYTES = 1 << 20


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("--program", required=True)
    p.add_argument("--work", required=True, help="folder for the runs' work folders")
    p.add_argument("--seeds", nargs="+", required=True, help="folders of seed images")
    p.add_argument("--input-name", default="in.img")
    p.add_argument("--list", help="a list file naming the input, made in the work folder")
    p.add_argument("--seconds", type=float, default=10.0)
    p.add_argument("--output-bytes", type=int, default=1 << 20)
    p.add_argument("--memory-bytes", type=int, default=1 << 30)
    p.add_argument("--sanitized", action="store_true",
                   help="no address-space limit: the sanitizer's allocation limit instead")
    p.add_argument("--env", action="append", default=[], help="NAME=value for the program")
    p.add_argument("--result", type=int, action="append", default=[],
                   help="a non-zero exit status that reports a result, not a refusal")
    p.add_argument("--side", action="append", default=[],
                   help="a file of the work folder the program writes beside its output")
    p.add_argument("--fresh-output", action="store_true",
                   help="no earlier file at @OUT@ (the program refuses one)")
    p.add_argument("args", nargs=argparse.REMAINDER)
    a = p.parse_args()
    if a.args and a.args[0] == "--":
        a.args = a.args[1:]
    return a


def session_members(sid):
    """Process ids whose session is `sid` (the run's own session)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # Fields after the command name, which is in parentheses.
        fields = stat[stat.rfind(b")") + 2:].split()
        if len(fields) > 3 and int(fields[3]) == sid:
            found.append(int(entry))
    return found


def kill_session(sid):
    for pid in session_members(sid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def check_written(path, limit, number_first):
    """Faults of a status file or log a run left at `path` (absent before)."""
    if not os.path.lexists(path):
        return []
    if os.path.islink(path) or not os.path.isfile(path):
        return [f"{os.path.basename(path)} is not a regular file"]
    size = os.path.getsize(path)
    if size > limit:
        return [f"{os.path.basename(path)} holds {size} bytes"]
    if number_first and size:
        first = read_bytes(path).split(b"\n", 1)[0]
        if not re.match(rb"^\s*[-+]?(\d+\.?\d*|\.\d+)", first):
            return [f"{os.path.basename(path)} starts {first[:40]!r}, not a percentage"]
    return []


def run_one(a, seed, folder, plant_links):
    """The faults of one run, as a list of texts."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    input_path = os.path.join(folder, a.input_name)
    shutil.copyfile(seed, input_path)
    made = {a.input_name}
    if a.list:
        with open(os.path.join(folder, a.list), "w") as f:
            f.write(input_path + "\n")
        made.add(a.list)
    words = " ".join(a.args)
    # Earlier files at the outputs' names.
    earlier = list(a.side)
    if "@OUT@" in words and not a.fresh_output:
        earlier.append("out.img")
    for name in earlier:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(EARLIER)
        made.add(name)
    # The status file and the log: planted links, or nothing yet.
    written = {}
    for marker, name, limit, number_first in (("@STATUS@", "status.txt", STATUS_BYTES, True),
                                               ("@LOG@", "log.txt", LOG_BYTES, False)):
        if marker not in words:
            continue
        path = os.path.join(folder, name)
        if plant_links:
            target = os.path.join(folder, "precious-" + name)
            with open(target, "wb") as f:
                f.write(PRECIOUS)
            os.symlink(target, path)
            made.update({name, os.path.basename(target)})
        else:
            written[path] = (limit, number_first)
            made.add(name)

    def expand(word):
        return (word.replace("@IN@", input_path)
                .replace("@OUT@", os.path.join(folder, "out.img"))
                .replace("@STATUS@", os.path.join(folder, "status.txt"))
                .replace("@LOG@", os.path.join(folder, "log.txt"))
                .replace("@DIR@", folder))

    argv = [a.program] + [expand(w) for w in a.args]
    env = dict(os.environ)
    # Few threads and malloc arenas: each reserves address space, which
    # the limit counts.
    env.update({"LV_TMP": folder, "TMPDIR": folder, "HOME": folder, "MALLOC_ARENA_MAX": "2",
                "OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "2"})
    for item in a.env:
        name, _, value = item.partition("=")
        env[name] = expand(value)
    if a.sanitized:
        limit = a.memory_bytes >> 20
        env["ASAN_OPTIONS"] = ":".join(
            x for x in (env.get("ASAN_OPTIONS", ""),
                        f"max_allocation_size_mb={limit}:allocator_may_return_null=1")
            if x)
        env["UBSAN_OPTIONS"] = "print_stacktrace=1"

    def limits():
        os.setsid()
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if not a.sanitized:
            resource.setrlimit(resource.RLIMIT_AS, (a.memory_bytes, a.memory_bytes))

    faults = []
    started = time.monotonic()
    child = subprocess.Popen(argv, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             preexec_fn=limits)
    sid = child.pid
    streams = {child.stdout: bytearray(), child.stderr: bytearray()}
    chooser = selectors.DefaultSelector()
    for s in streams:
        chooser.register(s, selectors.EVENT_READ)
    open_streams = 2
    stopped = None
    while open_streams:
        left = a.seconds - (time.monotonic() - started)
        if left <= 0:
            stopped = f"still running after {a.seconds:g} s"
            break
        for key, _ in chooser.select(timeout=left):
            chunk = os.read(key.fileobj.fileno(), 65536)
            if not chunk:
                chooser.unregister(key.fileobj)
                open_streams -= 1
                continue
            streams[key.fileobj] += chunk
        total = sum(len(b) for b in streams.values())
        if total > a.output_bytes:
            stopped = f"more than {a.output_bytes} bytes of output"
            break
    if stopped:
        kill_session(sid)
        faults.append(stopped)
    try:
        status = child.wait(timeout=max(a.seconds - (time.monotonic() - started), 1))
    except subprocess.TimeoutExpired:
        kill_session(sid)
        status = child.wait()
        if not stopped:
            faults.append(f"still running after {a.seconds:g} s")
    out, err = bytes(streams[child.stdout]), bytes(streams[child.stderr])
    # Whatever it started must have ended with it.
    left = session_members(sid)
    if left:
        kill_session(sid)
        faults.append(f"left {len(left)} process(es) running")
    if not stopped and status < 0:
        faults.append(f"ended by signal {-status}")
    if SANITIZER.search(out) or SANITIZER.search(err):
        faults.append("a sanitizer report")
    refused = status != 0 and status not in a.result
    if refused:
        for name in earlier:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path) or read_bytes(path) != EARLIER:
                faults.append(f"exit {status} but {name} is no longer the earlier file")
    for name in os.listdir(folder):
        if not name.startswith("precious-"):
            continue
        target = os.path.join(folder, name)
        if read_bytes(target) != PRECIOUS:
            faults.append(f"wrote through the link planted at {name[len('precious-'):]}")
    for path, (limit, number_first) in written.items():
        faults += check_written(path, limit, number_first)
    kept = []
    for root, dirs, files in os.walk(folder):
        for name in files + dirs:
            rel = os.path.relpath(os.path.join(root, name), folder)
            if rel not in made:
                kept.append(rel)
    temporaries = [k for k in kept if TEMPORARY.match(os.path.basename(k))]
    if temporaries:
        faults.append("left temporaries " + ", ".join(sorted(temporaries)))
    elif refused and kept:
        faults.append(f"exit {status} but left " + ", ".join(sorted(kept)[:5]))
    if faults:
        tail = (out[-600:] + b"\n--- stderr ---\n" + err[-600:]).decode(errors="replace")
        faults.append("exit status %d; last output:\n%s" % (status, tail))
    shutil.rmtree(folder, ignore_errors=True)
    return faults


def main():
    a = parse()
    seeds = []
    for folder in a.seeds:
        seeds += sorted(os.path.join(folder, n) for n in os.listdir(folder)
                        if os.path.isfile(os.path.join(folder, n)))
    a.work = os.path.abspath(a.work)
    os.makedirs(a.work, exist_ok=True)
    failed = 0
    name = os.path.basename(a.program)
    for i, seed in enumerate(seeds):
        started = time.monotonic()
        faults = run_one(a, seed, os.path.join(a.work, f"run{i}"), i % 2 == 0)
        took = time.monotonic() - started
        if faults:
            failed += 1
            print(f"FAIL {name} {os.path.basename(seed)}: " + faults[0])
            for f in faults[1:]:
                print("    " + f.replace("\n", "\n    "))
        else:
            print(f"ok   {name} {os.path.basename(seed)} ({took:.2f} s)")
    shutil.rmtree(a.work, ignore_errors=True)
    print(f"{len(seeds) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
