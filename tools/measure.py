#!/usr/bin/env python3
"""End-to-end figures of knot running in a pseudo-terminal.

Usage:
    python3 tools/measure.py [options] FILE

    --binary PATH   the knot executable (default: build/bin/knot)
    --size RxC      window size given to the pseudo-terminal (default: 24x80)
    --idle SECONDS  length of the idle window (default: 5)
    --keys N        also type N letters, one at a time, each once the last has
                    shown, and measure keystroke-to-echo latency (default: 0)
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
"""

import argparse
import fcntl
import json
import os
import pty
import re
import signal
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
                self.data += chunk
                if self.first_frame_at is None:
                    start = self.data.find(FIRST_FRAME)
                    if start >= 0 and self.data.find(FRAME_END, start) >= 0:
                        self.first_frame_at = now
                self.changed.notify_all()

    def size(self):
        with self.lock:
            return len(self.data)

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


def start(binary, path, rows, cols):
    pid, master = pty.fork()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
            os.execv(binary, [binary, path])
        finally:
            os._exit(127)
    return pid, master


def percentile(values, p):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, round(p / 100 * (len(ordered) - 1))))
    return ordered[index]


def echoed(letter, since):
    """A test for Output.wait_for: letter shows in the output after since."""

    def test(data):
        # A sequence cut at since is skipped whole, not read as text.
        start = since
        begin = data.rfind(b"\x1b", 0, since)
        if begin >= 0:
            cut = ESCAPES.match(bytes(data[begin:]))
            if cut and begin + cut.end() > since:
                start = begin + cut.end()
        return letter in ESCAPES.sub(b"", bytes(data[start:]))

    return test


def type_keys(master, out, count, figures, idle_rate):
    latencies = []
    misses = 0
    began = time.monotonic()
    bytes_before = out.size()
    for i in range(count):
        letter = ECHO_LETTERS[i % len(ECHO_LETTERS)].encode()
        since = out.size()
        sent = time.monotonic()
        os.write(master, letter)
        if out.wait_for(echoed(letter, since), ECHO_TIMEOUT):
            latencies.append((time.monotonic() - sent) * 1000)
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
    pid, master = start(args.binary, args.file, rows, cols)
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


def main():
    parser = argparse.ArgumentParser(description="End-to-end figures of knot in a pseudo-terminal.")
    parser.add_argument("file")
    parser.add_argument("--binary", default="build/bin/knot")
    parser.add_argument("--size", default="24x80")
    parser.add_argument("--idle", type=float, default=5.0)
    parser.add_argument("--keys", type=int, default=0)
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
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
