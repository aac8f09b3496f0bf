"""What the players write into: named pipes counted as they fill (so a long
stream never lands on disk), and a bounded child process whose output lines
are handed to a callback as they come."""

import os
import re
import signal
import subprocess
import threading


class PipeCounter:
    """A named pipe that a player opens as its output file, read on a thread.

    `count(chunk)` of the subclass sees every byte in order; `reset()` runs
    each time a new writer opens the pipe (a player may reopen its output).
    """

    def __init__(self, path):
        self.path = path
        os.mkfifo(path, 0o666)
        os.chmod(path, 0o666)
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._done.is_set():
            with open(self.path, "rb", buffering=0) as pipe:
                self.reset()
                while True:
                    chunk = pipe.read(1 << 20)
                    if not chunk:
                        break
                    self.count(chunk)

    def finish(self):
        """Call once the writer has exited: releases a reader still waiting
        for a writer, then joins it."""
        self._done.set()
        try:
            fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
            os.close(fd)
        except OSError:
            pass  # no reader waiting in open()
        self._thread.join(10)

    def reset(self):
        pass

    def count(self, chunk):
        raise NotImplementedError


class RawAudioCounter(PipeCounter):
    """Interleaved PCM of a fixed sample size and channel count."""

    def __init__(self, path, bytes_per_sample_frame):
        self._frame = bytes_per_sample_frame
        self._bytes = 0
        super().__init__(path)

    def count(self, chunk):
        self._bytes += len(chunk)

    @property
    def samples(self):
        return self._bytes // self._frame


class Y4mCounter(PipeCounter):
    """YUV4MPEG2: a header line, then per frame a "FRAME" line and the picture,
    whose size follows from the header's W, H and C."""

    def __init__(self, path):
        self.frames = 0
        self.error = None
        super().__init__(path)

    def reset(self):
        self._buffer = b""
        self._frame_size = None
        self._skip = 0

    def count(self, chunk):
        self._buffer += chunk
        while True:
            if self._skip:
                taken = min(self._skip, len(self._buffer))
                self._buffer = self._buffer[taken:]
                self._skip -= taken
                if self._skip:
                    return
            end = self._buffer.find(b"\n")
            if end < 0:
                return
            line, self._buffer = self._buffer[:end], self._buffer[end + 1 :]
            if self._frame_size is None:
                self._frame_size = self._parse_header(line)
            elif line.startswith(b"FRAME"):
                self.frames += 1
                self._skip = self._frame_size
            else:
                self.error = "y4m: unexpected line %r" % line[:40]
                self._skip = 1 << 62

    def _parse_header(self, line):
        fields = dict((f[:1], f[1:]) for f in line.decode("ascii", "replace").split()[1:])
        width, height = int(fields["W"]), int(fields["H"])
        chroma = fields.get("C", "420").split("p")[0]
        depth_bytes = 2 if re.search(r"p(9|1[0-6])$", fields.get("C", "")) else 1
        if chroma.startswith("420"):  # 420jpeg, 420mpeg2, 420paldv
            chroma_size = 2 * ((width + 1) // 2) * ((height + 1) // 2)
        elif chroma == "422":
            chroma_size = 2 * ((width + 1) // 2) * height
        elif chroma == "444":
            chroma_size = 2 * width * height
        elif chroma == "mono":
            chroma_size = 0
        else:
            raise ValueError("y4m: chroma %s not handled" % chroma)
        return (width * height + chroma_size) * depth_bytes


def run_bounded(argv, timeout, on_line=None, env=None):
    """Runs argv in a process group of its own, feeds each output line
    (stdout and stderr together) to on_line, and kills the group when the
    time limit passes. Returns (exit status, timed out)."""
    process = subprocess.Popen(
        argv,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        start_new_session=True,
        env=env,
    )

    def pump():
        for raw in process.stdout:
            if on_line:
                on_line(raw.decode("utf-8", "replace").rstrip("\r\n"))

    reader = threading.Thread(target=pump, daemon=True)
    reader.start()
    timed_out = False
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    reader.join(10)
    return process.returncode, timed_out
