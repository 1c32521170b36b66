#!/usr/bin/env python3
"""End-to-end figures of knot running in a pseudo-terminal.

Usage:
    python3 tools/measure.py [options] FILE
    python3 tools/measure.py --compare [--source DIR] [--binary PATH]

    --binary PATH   the knot executable (default: build/bin/knot)
    --size RxC      window size given to the pseudo-terminal (default: 24x80)
    --idle SECONDS  length of the idle window (default: 5)
    --keys N        also type N letters, one at a time, each once the last has
                    shown, and measure keystroke-to-echo latency (default: 0)
    --find PATTERN  with --keys: open Find with PATTERN first, so the letters
                    are typed into its prompt, each starting a search afresh
    --json          print the figures as one JSON object

Reports:
    first frame     time from start to the end of the first frame (the frame
                    that clears the screen)
    idle cpu        processor time of all threads over the idle window, as %
                    of one core (from /proc/PID/task/*/schedstat, or
                    /proc/PID/stat when schedstat is missing)
                    and per thread, in the order the threads started
    idle output     bytes written to the terminal per idle second
    peak memory     VmHWM of /proc/PID/status just before quitting
    echo latency    with --keys: p50 and p99 of the time from writing a key to
                    the key's letter appearing in the output (escape sequences
                    stripped), in ms; "no echo" when nothing draws the text yet
    bytes per key   with --keys: output while typing, less the idle rate over
                    the same time, per key typed

The run ends with Ctrl-Q; its exit status is reported too.

--compare measures knot and its peers (vim -u NONE; a peer that is not
installed is skipped) one after the other in the same run, at 50x200 on real
Ruby source (the .rb files under --source, default /usr/lib/ruby from
Debian's ruby package, concatenated into 1 MiB and 100 MiB files in a
scratch folder), and prints one table:
    first frame     time from start until the first screen of the file has
                    arrived (a word from a line near the bottom of the view
                    shows in the output), median of --repeat runs; 1 KB,
                    1 MB, 100 MB and 1 GB (when the disk has room for it)
    echo p50 / p99  on the 1 MB file, on a fresh empty line: --keys letters,
                    each typed once the last has shown
    idle            over --idle seconds once the output has settled after
                    the first frame (the colours drawn): context switches of
                    all threads (voluntary and not, /proc/PID/task/*/status)
                    and processor time as % of one core
    peak RSS        VmHWM after the first frame of the 100 MB file
    quit            the quit keys until the process has ended, 100 MB and 1 GB
    first colours   start-up until the first syntax colour arrives on the 1 MB
                    file, beside vim -u NONE -c "syntax on"
    save            knot's Ctrl-S of the 100 MB file until the message row says
                    so, beside the disk's floor: the same bytes written from one
                    buffer in 1 MiB writes, fsync, rename, the folder's fsync
    find            knot's Find on the 100 MB file with one match on a line
                    added at its end (a literal, a caseless literal, a class):
                    the keys until the cursor is there and until the prompt
                    counts the match, beside rg -c on the same file
Peers: vim -u NONE, and nano --ignorercfiles up to 100 MB; rg for Find.
"""

import argparse
import fcntl
import json
import os
import pty
import re
import shutil
import signal
import subprocess
import tempfile
import struct
import sys
import termios
import threading
import time

# Letters that are no final byte of any sequence knot writes (H J h l m q s u),
# so a leftover piece of a sequence is never taken for an echo.
ECHO_LETTERS = "xyzwvkgfbcdenoprt"
ESCAPES = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(\x07|\x1b\\)?|\x1b[^\[\]]?")
FIRST_FRAME = b"\x1b[2J"
# The primary device attributes question, and what a VT220-like terminal
# answers at once: a program that waits for the answer is not kept waiting
# by the measuring terminal, which would answer nothing.
ASK_ATTRIBUTES = b"\x1b[c"
ATTRIBUTES = b"\x1b[?62;22c"
FRAME_END = b"\x1b[u"
ECHO_TIMEOUT = 1.0


class Output:
    """Everything knot writes, with the time each piece arrived."""

    def __init__(self, fd):
        self.fd = fd
        self.data = bytearray()
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.first_frame_at = None
        # (end offset, arrival time) of every chunk read, so a byte's arrival
        # is known however late the test that finds it runs.
        self.arrivals = []
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                chunk = b""
            now = time.monotonic()
            with self.lock:
                if not chunk:
                    self.changed.notify_all()
                    return
                before = len(self.data)
                self.data += chunk
                self.arrivals.append((len(self.data), now))
                # Each question once, however the chunks cut it.
                at = self.data.find(ASK_ATTRIBUTES, max(0, before - len(ASK_ATTRIBUTES) + 1))
                while at >= 0:
                    try:
                        os.write(self.fd, ATTRIBUTES)
                    except OSError:
                        pass
                    at = self.data.find(ASK_ATTRIBUTES, at + 1)
                if self.first_frame_at is None:
                    start = self.data.find(FIRST_FRAME)
                    if start >= 0 and self.data.find(FRAME_END, start) >= 0:
                        self.first_frame_at = now
                self.changed.notify_all()

    def size(self):
        with self.lock:
            return len(self.data)

    def arrival(self, offset):
        """When the byte at offset arrived."""
        with self.lock:
            for end, at in self.arrivals:
                if end > offset:
                    return at
        return None

    def settle(self, quiet, limit):
        """Waits until nothing has arrived for quiet seconds (at most limit)."""
        end = time.monotonic() + limit
        last_size, last_change = self.size(), time.monotonic()
        while time.monotonic() < end:
            time.sleep(0.02)
            size = self.size()
            if size != last_size:
                last_size, last_change = size, time.monotonic()
            elif time.monotonic() - last_change >= quiet:
                return True
        return False

    def wait_for(self, test, timeout):
        """Waits until test(data) holds; returns whether it did in time."""
        end = time.monotonic() + timeout
        with self.lock:
            while not test(self.data):
                left = end - time.monotonic()
                if left <= 0 or not self.thread.is_alive():
                    return test(self.data)
                self.changed.wait(left)
            return True


def thread_cpu_seconds(pid):
    """Processor time of each thread of pid so far, by thread id."""
    times = {}
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                times[int(task)] = int(f.read().split()[0]) / 1e9
        return times
    except (OSError, ValueError, IndexError):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return {pid: (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")}


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def start(argv, rows, cols):
    pid, master = pty.fork()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    return pid, master


def context_switches(pid):
    """Context switches of all threads of pid so far, voluntary and not."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


def percentile(values, p):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, round(p / 100 * (len(ordered) - 1))))
    return ordered[index]


class EchoScan:
    """Finds letter in the output from offset since on, outside escape
    sequences, scanning each byte once however often it is asked."""

    def __init__(self, letter, since, data):
        self.letter, self.pos, self.found = letter, since, None
        self.next = re.compile(b"[\x1b" + re.escape(letter) + b"]")
        # A sequence cut at since is skipped whole, not read as text.
        begin = data.rfind(b"\x1b", max(0, since - 64), since)
        if begin >= 0:
            cut = ESCAPES.match(data, begin)
            if cut and cut.end() > since:
                self.pos = cut.end()

    def __call__(self, data):
        while self.found is None:
            hit = self.next.search(data, self.pos)
            if not hit:
                self.pos = len(data)
                return False
            at = hit.start()
            if data[at] != 0x1B:
                self.found = at
                break
            seq = ESCAPES.match(data, at)
            if not seq or seq.end() == len(data):
                self.pos = at  # may still be arriving
                return False
            self.pos = seq.end()
        return True


def type_keys(master, out, count, figures, idle_rate):
    latencies = []
    misses = 0
    began = time.monotonic()
    bytes_before = out.size()
    for i in range(count):
        letter = ECHO_LETTERS[i % len(ECHO_LETTERS)].encode()
        with out.lock:
            scan = EchoScan(letter, len(out.data), out.data)
        sent = time.monotonic()
        os.write(master, letter)
        if out.wait_for(scan, ECHO_TIMEOUT):
            # The chunk's arrival, not the moment this thread got to it.
            latencies.append((out.arrival(scan.found) - sent) * 1000)
        else:
            misses += 1
            if misses >= 3 and not latencies:
                count = i + 1
                break
        # Keys a few ms apart land at different points of the render loop.
        time.sleep(0.003 + 0.001 * (i % 7))
    typed_for = time.monotonic() - began
    typed_bytes = out.size() - bytes_before
    figures["keys_typed"] = count
    figures["keys_echoed"] = len(latencies)
    if latencies:
        figures["echo_p50_ms"] = round(percentile(latencies, 50), 2)
        figures["echo_p99_ms"] = round(percentile(latencies, 99), 2)
    figures["bytes_per_key"] = round(max(0.0, typed_bytes - idle_rate * typed_for) / count, 1)


def measure(args):
    rows, cols = (int(n) for n in args.size.lower().split("x"))
    figures = {"file": args.file, "size": f"{rows}x{cols}"}
    started = time.monotonic()
    pid, master = start([args.binary, args.file], rows, cols)
    out = Output(master)
    try:
        if not out.wait_for(lambda d: out.first_frame_at is not None, 10):
            figures["error"] = "no first frame within 10 s"
            return figures
        figures["first_frame_ms"] = round((out.first_frame_at - started) * 1000, 1)

        time.sleep(0.5)  # let start-up work (the first parse) finish
        cpu0, bytes0, t0 = thread_cpu_seconds(pid), out.size(), time.monotonic()
        time.sleep(args.idle)
        cpu1, bytes1, t1 = thread_cpu_seconds(pid), out.size(), time.monotonic()
        # Thread ids in start order: main (render loop), input, worker.
        used = [cpu1[t] - cpu0.get(t, 0.0) for t in sorted(cpu1)]
        figures["idle_cpu_percent"] = round(sum(used) / (t1 - t0) * 100, 2)
        figures["idle_cpu_by_thread"] = [round(u / (t1 - t0) * 100, 2) for u in used]
        idle_rate = (bytes1 - bytes0) / (t1 - t0)
        figures["idle_bytes_per_s"] = round(idle_rate, 1)

        if args.keys > 0:
            if args.find:
                os.write(master, b"\x06" + args.find.encode())
                time.sleep(0.5)
                figures["find"] = args.find
            type_keys(master, out, args.keys, figures, idle_rate)

        figures["peak_memory_kib"] = peak_memory_kib(pid)
        os.write(master, b"\x11")
        end = time.monotonic() + 5
        while time.monotonic() < end:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                figures["exit_status"] = os.waitstatus_to_exitcode(status)
                pid = None
                break
            time.sleep(0.01)
        else:
            figures["error"] = "did not end within 5 s of Ctrl-Q"
        return figures
    finally:
        if pid is not None:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        os.close(master)


# --- knot beside its peers ---

COMPARE_ROWS, COMPARE_COLS = 50, 200
SIZES = {"1 KB": 1 << 10, "1 MB": 1 << 20, "100 MB": 100 << 20, "1 GB": 1 << 30}


class Program:
    """One editor to measure: how to start it, reach an empty line in insert
    mode, and quit."""

    def __init__(self, name, argv, empty_line, quit_keys, max_size=None):
        self.name, self.argv, self.empty_line, self.quit_keys = name, argv, empty_line, quit_keys
        self.max_size = max_size  # larger files are skipped (a peer that takes minutes on them)


def programs(binary):
    found = [Program("knot", [binary], b"\r\x1b[A", b"\x11")]  # Enter, Up: the new empty top line
    if shutil.which("vim"):
        found.append(Program("vim -u NONE", ["vim", "-u", "NONE"], b"O", b"\x1b:q!\r"))
    if shutil.which("nano"):
        # --ignorercfiles like vim's -u NONE; Ctrl-X then N leaves without saving.
        found.append(Program("nano", ["nano", "--ignorercfiles"], b"\r\x1b[A", b"\x18n", max_size=100 << 20))
    return found


def ruby_source(folder):
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs if f.endswith(".rb"))
    data = bytearray()
    for path in files:
        with open(path, "rb") as f:
            data += f.read()
    return bytes(data)


def make_files(source, scratch):
    """The Ruby text repeated to each size, as files in scratch."""
    paths = {}
    for label, size in SIZES.items():
        path = os.path.join(scratch, "ruby_" + label.replace(" ", "") + ".rb")
        if size >= 1 << 30 and shutil.disk_usage(scratch).free < 4 * size:
            continue  # no room for it and its saves
        with open(path, "wb") as f:
            left = size
            while left > 0:
                f.write(source[:left])
                left -= min(left, len(source))
        paths[label] = path
    return paths


def screen_word(path, rows):
    """A word that shows only when the first screen of path has been drawn:
    from a line half way down the view, found on no line above it."""
    with open(path, "rb") as f:
        lines = f.read(1 << 16).split(b"\n")[:rows]
    for at in range(min(rows // 2, len(lines) - 2), 0, -1):
        above = b"\n".join(lines[:at])
        words = sorted(re.findall(rb"[A-Za-z_][A-Za-z0-9_]{5,}", lines[at]), key=len, reverse=True)
        for word in words:
            if word not in above:
                return word
    return None


class Run:
    """One program on one file in a pseudo-terminal of its own."""

    def __init__(self, program, path):
        self.program = program
        for stale in os.listdir(os.path.dirname(path)):
            if stale.endswith((".swp", ".swo")):
                os.unlink(os.path.join(os.path.dirname(path), stale))
        self.started = time.monotonic()
        os.environ.setdefault("TERM", "xterm-256color")
        self.pid, self.master = start(program.argv + [path], COMPARE_ROWS, COMPARE_COLS)
        self.out = Output(self.master)

    def first_frame_ms(self, word):
        shows = lambda data: word in ESCAPES.sub(b"", bytes(data))
        if not self.out.wait_for(shows, 30):
            return None
        return round((time.monotonic() - self.started) * 1000, 1)

    def idle(self, seconds):
        self.out.settle(1.0, 20)  # the colours, or whatever else comes after the first frame
        cpu0, cs0, t0 = thread_cpu_seconds(self.pid), context_switches(self.pid), time.monotonic()
        time.sleep(seconds)
        cpu1, cs1, t1 = thread_cpu_seconds(self.pid), context_switches(self.pid), time.monotonic()
        used = sum(cpu1[t] - cpu0.get(t, 0.0) for t in cpu1)
        return cs1 - cs0, round(used / (t1 - t0) * 100, 2)

    def echo(self, keys):
        os.write(self.master, self.program.empty_line)
        self.out.settle(0.3, 5)
        figures = {}
        type_keys(self.master, self.out, keys, figures, 0.0)
        return figures.get("echo_p50_ms"), figures.get("echo_p99_ms")

    def save_ms(self):
        """Ctrl-S until the message row says the file was saved."""
        os.sync()  # no writeback of earlier files in the way
        with self.out.lock:
            since = len(self.out.data)
        sent = time.monotonic()
        os.write(self.master, b"\x13")
        saved = lambda data: b"saved " in ESCAPES.sub(b"", bytes(data[since:]))
        if not self.out.wait_for(saved, 30):
            return None
        return round((time.monotonic() - sent) * 1000, 1)

    def quit_ms(self):
        """The quit keys until the process has ended, or None."""
        sent = time.monotonic()
        os.write(self.master, self.program.quit_keys)
        deadline = sent + 10
        while time.monotonic() < deadline:
            if os.waitpid(self.pid, os.WNOHANG)[0] == self.pid:
                self.pid = None
                return round((time.monotonic() - sent) * 1000, 1)
            time.sleep(0.0005)
        return None

    def end(self):
        if self.pid is None:
            os.close(self.master)
            return
        try:
            os.write(self.master, self.program.quit_keys)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                if os.waitpid(self.pid, os.WNOHANG)[0] == self.pid:
                    return
                time.sleep(0.01)
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        finally:
            os.close(self.master)


def save_floor_ms(path, repeat):
    """The least a save of path can take on its disk: the text written from
    one buffer in 1 MiB writes to a new file beside it, synced, renamed over
    a copy, the folder synced; the median of repeat runs."""
    with open(path, "rb") as f:
        data = f.read()
    folder = os.path.dirname(path)
    target = os.path.join(folder, "floor_target")
    times = []
    for _ in range(repeat):
        temp = os.path.join(folder, "floor_temp")
        os.sync()
        began = time.monotonic()
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        view = memoryview(data)
        for at in range(0, len(data), 1 << 20):
            os.write(fd, view[at : at + (1 << 20)])
        os.fsync(fd)
        os.close(fd)
        os.rename(temp, target)
        dfd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        os.fsync(dfd)
        os.close(dfd)
        times.append((time.monotonic() - began) * 1000)
    os.unlink(target)
    return round(median(times), 1)


NEEDLE_LINE = b"Zqx_Needle marker_after_needle\n"
FIND_PATTERNS = [("literal", "Zqx_Needle", []), ("caseless literal", "zqx_needle", ["-i"]),
                 ("class", "Zqx_N[a-z]+dle", [])]


def find_file(path, scratch):
    """path with one line at its end that the Find patterns match."""
    found = os.path.join(scratch, "find_" + os.path.basename(path))
    shutil.copyfile(path, found)
    with open(found, "ab") as f:
        f.write(NEEDLE_LINE)
    return found


def knot_find(binary, path, pattern):
    """knot's Find on path: ms from the keys to the cursor at the match (the
    line after it on screen), and to the count of all matches on the prompt."""
    run = Run(Program("knot", [binary], b"", b"\x11"), path)
    try:
        if run.first_frame_ms(b"") is None:
            return None, None
        run.out.settle(0.3, 10)
        with run.out.lock:
            since = len(run.out.data)
        sent = time.monotonic()
        os.write(run.master, b"\x06" + pattern.encode())
        plain = lambda data: ESCAPES.sub(b"", bytes(data[since:]))
        at = None
        if run.out.wait_for(lambda data: b"marker_after_needle" in plain(data), 30):
            at = round((time.monotonic() - sent) * 1000, 1)
        counted = None
        if run.out.wait_for(lambda data: b"(1 match)" in plain(data), 30):
            counted = round((time.monotonic() - sent) * 1000, 1)
        os.write(run.master, b"\x1b")
        return at, counted
    finally:
        run.end()


def rg_count_ms(path, pattern, flags, repeat):
    times = []
    for _ in range(repeat):
        began = time.monotonic()
        subprocess.run(["rg", "-c"] + flags + [pattern, path], stdout=subprocess.DEVNULL, check=False)
        times.append((time.monotonic() - began) * 1000)
    return round(median(times), 1)


def compare_find(binary, path, scratch, repeat):
    """Rows of (label, knot's cursor ms, knot's count ms, rg -c ms)."""
    found = find_file(path, scratch)
    rows = []
    try:
        for label, pattern, flags in FIND_PATTERNS:
            runs = [knot_find(binary, found, pattern) for _ in range(repeat)]
            cursor = median([r[0] for r in runs])
            count = median([r[1] for r in runs])
            rg = rg_count_ms(found, pattern, flags, repeat) if shutil.which("rg") else None
            rows.append((label, pattern, cursor, count, rg))
    finally:
        os.unlink(found)
    return rows


SGR = re.compile(rb"\x1b\[([0-9;]*)m")


def coloured(data):
    """Whether data sets a foreground other than knot's plain text white
    (24-bit), or any foreground colour a terminal-colour program sets (vim's
    syntax colours)."""
    for seq in SGR.finditer(data):
        params = [int(p) if p else 0 for p in seq.group(1).split(b";")]
        i = 0
        while i < len(params):
            p = params[i]
            if p == 38 and i + 1 < len(params) and params[i + 1] == 2:
                if params[i + 2 : i + 5] != [255, 255, 255]:
                    return True
                i += 5
            elif p == 38 and i + 1 < len(params) and params[i + 1] == 5:
                return True
            elif p in (48, 58) and i + 1 < len(params):
                i += 5 if params[i + 1] == 2 else 3
            elif 30 <= p <= 37 or 90 <= p <= 97:
                return True
            else:
                i += 1
    return False


def colours_ms(program, path, repeat):
    """Start-up until the first syntax colour arrives, median of repeat runs."""
    times = []
    for _ in range(repeat):
        run = Run(program, path)
        try:
            if run.out.wait_for(lambda data: coloured(bytes(data)), 10):
                times.append(round((time.monotonic() - run.started) * 1000, 1))
        finally:
            run.end()
    return median(times)


def median(values):
    values = sorted(v for v in values if v is not None)
    return values[len(values) // 2] if values else None


def compare_one(program, paths, args):
    row = {}
    for label, path in paths.items():
        if program.max_size is not None and os.path.getsize(path) > program.max_size:
            continue
        word = screen_word(path, COMPARE_ROWS)
        frames, peaks, saves, quits = [], [], [], []
        for i in range(args.repeat):
            run = Run(program, path)
            try:
                frames.append(run.first_frame_ms(word))
                if label == "1 MB" and i == 0:
                    row["idle_switches"], row["idle_cpu_percent"] = run.idle(args.idle)
                    row["echo_p50_ms"], row["echo_p99_ms"] = run.echo(args.keys)
                if label == "1 GB":
                    run.out.settle(0.5, 20)
                    quits.append(run.quit_ms())
                if label == "100 MB":
                    run.out.settle(0.5, 10)
                    peaks.append(peak_memory_kib(run.pid))
                    if program.name == "knot":
                        saves.append(run.save_ms())
                        run.out.settle(0.3, 10)
                    quits.append(run.quit_ms())
            finally:
                run.end()
        row["first_frame_ms " + label] = median(frames)
        if peaks:
            row["peak_rss_mib " + label] = round(median(peaks) / 1024, 1)
        if saves:
            row["save_ms " + label] = median(saves)
        if quits:
            row["quit_ms " + label] = median(quits)
    return row


def compare(args):
    if not os.path.isdir(args.source):
        print(f"no Ruby source under {args.source}: apt-get install ruby, or pass --source DIR", file=sys.stderr)
        return 1
    source = ruby_source(args.source)
    if not source:
        print(f"no .rb files under {args.source}", file=sys.stderr)
        return 1
    scratch = tempfile.mkdtemp(prefix="knot-measure-")
    try:
        paths = make_files(source, scratch)
        os.sync()  # the files written out before anything is timed
        found = programs(args.binary)
        table = {p.name: compare_one(p, paths, args) for p in found}
        floor = save_floor_ms(paths["100 MB"], args.repeat)
        finds = compare_find(args.binary, paths["100 MB"], scratch, args.repeat)
        colours = {"knot": colours_ms(found[0], paths["1 MB"], args.repeat)}
        if shutil.which("vim"):
            syntax = Program("vim, syntax on", ["vim", "-u", "NONE", "-c", "syntax on"], b"", b"\x1b:q!\r")
            colours[syntax.name] = colours_ms(syntax, paths["1 MB"], args.repeat)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if args.json:
        print(json.dumps({"programs": table, "save_floor_ms 100 MB": floor, "find 100 MB": finds,
                          "colours_ms 1 MB": colours}))
        return 0
    rows = [
        ("first_frame_ms 1 KB", "first frame, 1 KB", "ms"),
        ("first_frame_ms 1 MB", "first frame, 1 MB", "ms"),
        ("first_frame_ms 100 MB", "first frame, 100 MB", "ms"),
        ("first_frame_ms 1 GB", "first frame, 1 GB", "ms"),
        ("echo_p50_ms", f"echo p50, 1 MB ({args.keys} keys)", "ms"),
        ("echo_p99_ms", f"echo p99, 1 MB ({args.keys} keys)", "ms"),
        ("idle_switches", f"context switches, {args.idle:g} s idle", ""),
        ("idle_cpu_percent", f"CPU, {args.idle:g} s idle", "%"),
        ("peak_rss_mib 100 MB", "peak RSS, 100 MB", "MiB"),
        ("quit_ms 100 MB", "quit without edits, 100 MB", "ms"),
        ("quit_ms 1 GB", "quit without edits, 1 GB", "ms"),
    ]
    names = [p.name for p in found]
    ratio = len(names) > 1
    print(f"At {COMPARE_ROWS}x{COMPARE_COLS} on Ruby source from {args.source}; first frames the median of "
          f"{args.repeat} runs" + ("" if ratio else "; no peer installed (apt-get install vim)"))
    header = f"{'':34}" + "".join(f"{n:>14}" for n in names) + "".join(f"{'knot / ' + n:>20}" for n in names[1:])
    print(header)
    for key, label, unit in rows:
        cells = []
        for n in names:
            v = table[n].get(key)
            cells.append(f"{'-' if v is None else str(v) + (' ' + unit if unit else ''):>14}")
        line = f"{label:34}" + "".join(cells)
        for n in names[1:]:
            a, b = table[names[0]].get(key), table[n].get(key)
            line += f"{a / b:>19.2f}x" if a is not None and b else f"{'':20}"
        print(line.rstrip())
    save = table[names[0]].get("save_ms 100 MB")
    line = f"{'save, 100 MB (knot; the disk floor)':34}{'-' if save is None else str(save) + ' ms':>14}{str(floor) + ' ms':>14}"
    if save is not None and floor:
        line += f"{save / floor:>21.2f}x"
    print(line)
    line = f"{'first colours, 1 MB (vim: syntax on)':34}" + "".join(
        f"{'-' if v is None else str(v) + ' ms':>14}" for v in colours.values())
    values = list(colours.values())
    if len(values) > 1 and values[0] is not None and values[1]:
        line += f"{values[0] / values[1]:>19.2f}x"
    print(line)
    print(f"Find on 100 MB, one match at the end (knot: to the cursor there, to the count; rg -c)")
    for label, pattern, cursor, count, rg in finds:
        cells = "".join(f"{'-' if v is None else str(v) + ' ms':>14}" for v in (cursor, count, rg))
        line = f"  {label + ' ' + pattern:32}{cells}"
        if rg and cursor is not None and count is not None:
            line += f"{cursor / rg:>9.2f}x{count / rg:>7.2f}x"
        print(line)
    return 0


def main():
    # The reader thread timestamps output as it comes: let it in at once.
    sys.setswitchinterval(0.0002)
    parser = argparse.ArgumentParser(description="End-to-end figures of knot in a pseudo-terminal.")
    parser.add_argument("file", nargs="?")
    parser.add_argument("--binary", default="build/bin/knot")
    parser.add_argument("--size", default="24x80")
    parser.add_argument("--idle", type=float, default=5.0)
    parser.add_argument("--keys", type=int, default=None)
    parser.add_argument("--find", default=None, help="with --keys: type into Find's prompt after this pattern")
    parser.add_argument("--json", action="store_true")
    parser.add_argument("--compare", action="store_true", help="knot beside vim -u NONE on Ruby source")
    parser.add_argument("--source", default="/usr/lib/ruby", help="--compare: where the .rb files are")
    parser.add_argument("--repeat", type=int, default=3, help="--compare: runs per first frame")
    args = parser.parse_args()
    if args.compare:
        args.keys = 200 if args.keys is None else args.keys
        args.binary = os.path.abspath(args.binary)
        return compare(args)
    if not args.file:
        parser.error("a FILE, or --compare")
    args.keys = args.keys or 0
    figures = measure(args)
    if args.json:
        print(json.dumps(figures))
        return 0 if "error" not in figures else 1
    labels = [
        ("first_frame_ms", "first frame", "ms"),
        ("idle_cpu_percent", "idle cpu", "% of one core"),
        ("idle_cpu_by_thread", "  by thread", "% (in start order)"),
        ("idle_bytes_per_s", "idle output", "bytes/s"),
        ("peak_memory_kib", "peak memory", "KiB"),
        ("find", "typed after Find:", ""),
        ("keys_typed", "keys typed", ""),
        ("keys_echoed", "keys echoed", ""),
        ("echo_p50_ms", "echo latency p50", "ms"),
        ("echo_p99_ms", "echo latency p99", "ms"),
        ("bytes_per_key", "bytes per key", ""),
        ("exit_status", "exit status", ""),
        ("error", "error", ""),
    ]
    print(f"knot on {figures['file']} in a {figures['size']} window")
    for key, label, unit in labels:
        if key in figures:
            print(f"  {label:18} {figures[key]} {unit}".rstrip())
    if figures.get("keys_typed") and not figures.get("keys_echoed"):
        print("  (no echo: nothing drew the typed text)")
    return 0 if "error" not in figures else 1


if __name__ == "__main__":
    sys.exit(main())
