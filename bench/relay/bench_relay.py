#!/usr/bin/python3
"""Measures framepump against bare single-thread decoding and the two relays a
user would otherwise reach for, on the same streams, in one run:

  throughput  pictures decoded and sent per second with the source sending as
              fast as it can and the client draining as fast as it can, CPU
              time per picture and peak RSS;
  latency     for a paced 30 fps stream, the time from the source starting the
              write that completes a picture to the client holding the whole
              picture.

Source, program and client each run on a CPU of their own, so that one does not
wait for another's CPU and load elsewhere on the machine touches them less.

Usage: bench/relay/bench_relay.py [--framepump build/native/relay/framepump]
       [--runs 5] [--cache DIR] [--cpus SOURCE,PROGRAM,CLIENT]
"""

import argparse
import collections
import hashlib
import os
import re
import resource
import socket
import statistics
import subprocess
import tempfile
import threading
import time

FFMPEG = "/usr/bin/ffmpeg"
GST = "/usr/bin/gst-launch-1.0"
TIME = "/usr/bin/time"
AUD = b"\x00\x00\x00\x01\x09"
STREAMS = [
    # name, size, bitrate: about 10 s at 30 fps, camera-like bitrates
    ("720p", "1280x720", "4M"),
    ("1080p", "1920x1080", "8M"),
]
FRAMES = 300


def make_stream(cache, name, size, bitrate):
    path = os.path.join(cache, f"bench-{name}.h264")
    if not os.path.exists(path):
        # Moving test pattern with noise, so that every picture carries detail;
        # no B-frames, as from a live camera; access unit delimiters let the
        # latency source write one picture at a time.
        subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                        "-i", f"testsrc2=size={size}:rate=30,noise=alls=12:allf=t",
                        "-frames:v", str(FRAMES), "-c:v", "libx264", "-preset", "medium",
                        "-bf", "0", "-b:v", bitrate, "-maxrate", bitrate, "-bufsize", bitrate,
                        "-pix_fmt", "yuv420p", "-x264-params", "aud=1", path], check=True)
    with open(path, "rb") as f:
        return path, f.read()


def access_units(stream):
    return [AUD + p for p in stream.split(AUD)[1:]]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    return s


def connect_retry(port, timeout=20):
    deadline = time.monotonic() + timeout
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port))
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.001)


class Drain:
    """Reads a client connection as fast as it can. With identify set (for
    latency runs) it notes when each whole picture has arrived and which
    picture of the stream it is, by the digest of its planes."""

    def __init__(self, sock, cpu, skip, header_each, frame_size, identify=False):
        self.sock = sock
        self.cpu = cpu
        self.skip = skip  # bytes before the first picture
        self.header_each = header_each  # bytes of framing in front of each picture
        self.frame_size = frame_size
        self.total = 0
        self.arrivals = []  # (time, digest)
        self.thread = threading.Thread(target=self._run, args=(identify,), daemon=True)
        self.thread.start()

    def _run(self, identify):
        os.sched_setaffinity(0, {self.cpu})  # this thread only
        if identify:
            self._identify()
        else:
            self._count()

    def _count(self):
        buf = bytearray(8 << 20)
        view = memoryview(buf)
        while True:
            try:
                n = self.sock.recv_into(view)
            except ConnectionResetError:
                break
            if not n:
                break
            self.total += n

    def _read(self, view):
        got = 0
        while got < len(view):
            n = self.sock.recv_into(view[got:])
            if not n:
                raise EOFError
            got += n
        self.total += got

    def _identify(self):
        record = bytearray(self.header_each + self.frame_size)
        view = memoryview(record)
        try:
            if self.skip:
                self._read(memoryview(bytearray(self.skip)))
            while True:
                self._read(view)
                now = time.monotonic()
                self.arrivals.append((now, hashlib.md5(view[self.header_each:]).digest()))
        except (EOFError, ConnectionResetError):
            pass

    def pictures(self):
        return max(0, (self.total - self.skip) // (self.header_each + self.frame_size))


def picture_digests(path, frame_size):
    """Digest of every picture that ffmpeg decodes from the stream, in order."""
    dec = subprocess.Popen([FFMPEG, "-hide_banner", "-loglevel", "error", "-i", path,
                            "-vsync", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"],
                           stdout=subprocess.PIPE)
    digests = []
    while True:
        frame = dec.stdout.read(frame_size)
        if len(frame) < frame_size:
            break
        digests.append(hashlib.md5(frame).digest())
    dec.wait()
    return digests


def spawn(cmd, cpu, **kwargs):
    """Starts cmd on the given CPU under /usr/bin/time, which reports the peak
    RSS of cmd alone. ru_maxrss from our own wait4 would not do: the kernel
    carries this process's peak into the child across fork and exec."""
    report = tempfile.NamedTemporaryFile("r", prefix="bench-relay-rss-")
    proc = subprocess.Popen(["taskset", "-c", str(cpu), TIME, "-f", "%M", "-o", report.name] + cmd,
                            **kwargs)
    proc.rss_report = report
    return proc


def wait_measured(proc):
    """Resource usage, whose CPU times include the program's as time reaps
    it, and the program's own peak RSS in MiB."""
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    with proc.rss_report as report:
        # Last line: time puts any note about the exit status before it.
        peak_kib = int(report.read().split()[-1])
    return usage, peak_kib / 1024


class Relay:
    """One relay program between a source socket we hold and a client we hold."""

    def __init__(self, kind, framepump, size, cpus, low_latency=False):
        self.kind = kind
        self.identify = low_latency
        self.client_cpu = cpus.client
        w, h = map(int, size.split("x"))
        self.frame_size = w * h * 3 // 2
        self.source = listening()
        sp = self.source.getsockname()[1]
        self.out_port = free_port()
        op = self.out_port
        if kind == "framepump":
            cmd = [framepump, "--input", str(sp), "--output", str(op)]
        elif kind == "ffmpeg-relay":
            tuning = (["-fflags", "nobuffer", "-flags", "low_delay", "-probesize", "32",
                       "-analyzeduration", "0"] if low_latency else [])
            cmd = [FFMPEG, "-hide_banner", "-loglevel", "error", "-threads", "1"] + tuning + [
                "-f", "h264", "-i", f"tcp://127.0.0.1:{sp}", "-vsync", "passthrough",
                "-f", "rawvideo", "-pix_fmt", "yuv420p", f"tcp://127.0.0.1:{op}?listen=1"]
        elif kind == "gstreamer-relay":
            cmd = [GST, "-q", "tcpclientsrc", "host=127.0.0.1", f"port={sp}", "!", "h264parse",
                   "!", "avdec_h264", "max-threads=1", "!", "tcpserversink", "host=127.0.0.1",
                   f"port={op}", "sync=false"]
        self.proc = spawn(cmd, cpus.program, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
        self.source.settimeout(30)
        self.conn, _ = self.source.accept()
        self.stderr = b""
        self.err_thread = threading.Thread(target=self._read_stderr, daemon=True)
        self.err_thread.start()
        if kind == "framepump":
            self.client = connect_retry(op)
            self.drain = Drain(self.client, self.client_cpu, 116, 16, self.frame_size,
                               self.identify)
        elif kind == "gstreamer-relay":
            # The sink throws away what arrives before a client is there.
            self.client = connect_retry(op)
            time.sleep(0.2)
            self.drain = Drain(self.client, self.client_cpu, 0, 0, self.frame_size,
                               self.identify)
        else:
            self.client = None  # ffmpeg opens its output only after probing

    def _read_stderr(self):
        self.stderr = self.proc.stderr.read()

    def attach_late_client(self):
        if self.client is None:
            self.client = connect_retry(self.out_port)
            self.drain = Drain(self.client, self.client_cpu, 0, 0, self.frame_size,
                               self.identify)

    def finish(self):
        self.conn.close()
        usage, rss_mib = wait_measured(self.proc)
        end = time.monotonic()
        self.drain.thread.join(30)
        self.err_thread.join(5)
        self.client.close()
        self.source.close()
        return usage, rss_mib, end

    def decoded(self):
        """Pictures decoded and sent. Only framepump counts them; the other
        relays hold a picture back rather than drop it, so what the client
        received stands for both."""
        received = self.drain.pictures()
        if self.kind != "framepump":
            return received, received
        m = re.search(rb"end: decoded (\d+), sent (\d+), dropped (\d+)", self.stderr)
        decoded, sent = int(m.group(1)), int(m.group(2))
        if sent != received:
            raise SystemExit(f"framepump says it sent {sent} pictures, "
                             f"the client received {received}")
        return decoded, sent


def throughput(kind, framepump, size, stream, cpus):
    relay = Relay(kind, framepump, size, cpus)
    sender = threading.Thread(target=relay.conn.sendall, args=(stream,), daemon=True)
    start = time.monotonic()
    sender.start()
    if relay.client is None:
        relay.attach_late_client()
    sender.join()
    # Closing the source ends the stream: each relay then stops by itself.
    usage, rss_mib, end = relay.finish()
    decoded, sent = relay.decoded()
    wall = end - start
    cpu = usage.ru_utime + usage.ru_stime
    return {"pps": decoded / wall, "sent_pps": sent / wall, "cpu_ms": 1000 * cpu / decoded,
            "rss_mib": rss_mib, "decoded": decoded, "sent": sent, "wall": wall}


def bare_decode(path, cpus):
    done = spawn([FFMPEG, "-hide_banner", "-nostats", "-threads", "1", "-benchmark",
                  "-i", path, "-f", "null", "-"],
                 cpus.program, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = done.stderr.read().decode()
    _, rss_mib = wait_measured(done)
    rtime = float(re.search(r"rtime=([\d.]+)s", err).group(1))
    utime = float(re.search(r"utime=([\d.]+)s", err).group(1))
    stime = float(re.search(r"stime=([\d.]+)s", err).group(1))
    return {"pps": FRAMES / rtime, "sent_pps": FRAMES / rtime,
            "cpu_ms": 1000 * (utime + stime) / FRAMES, "rss_mib": rss_mib,
            "decoded": FRAMES, "sent": FRAMES, "wall": rtime}


def send_stamped(conn, data):
    """Sends data; returns the time read just before the write that completed
    it. Read after that write, the clock would also count the relay's work
    whenever the write wakes the relay on this thread's CPU."""
    view = memoryview(data)
    while True:
        stamp = time.monotonic()
        view = view[conn.send(view):]
        if not view:
            return stamp


def latency(kind, framepump, size, stream, digests, trailing_delimiter, cpus):
    """Paced at 30 fps. With trailing_delimiter the source writes the next
    picture's delimiter right behind each picture, so that a parser can see
    the end of a picture without waiting for the next one."""
    units = access_units(stream)
    relay = Relay(kind, framepump, size, cpus, low_latency=True)
    written = []
    period = 1 / 30

    def pace():
        t0 = time.monotonic()
        for i, unit in enumerate(units):
            if trailing_delimiter:
                unit = unit[len(AUD) + 1:] if i else unit
                if i + 1 < len(units):
                    unit = unit + units[i + 1][:len(AUD) + 1]
            delay = t0 + i * period - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            written.append(send_stamped(relay.conn, unit))

    sender = threading.Thread(target=pace, daemon=True)
    sender.start()
    if relay.client is None:
        relay.attach_late_client()
    sender.join()
    time.sleep(0.5)
    relay.finish()
    decoded, sent = relay.decoded()
    index = {d: i for i, d in enumerate(digests)}
    delays = []
    unknown = 0
    for arrived, digest in relay.drain.arrivals:
        k = index.get(digest)
        if k is None:
            unknown += 1
        elif k >= 30:  # past any start-up buffering
            delays.append(1000 * (arrived - written[k]))
    delays.sort()
    return {"median_ms": statistics.median(delays), "p95_ms": delays[int(0.95 * len(delays))],
            "pictures": len(relay.drain.arrivals), "unknown": unknown, "decoded": decoded}


Cpus = collections.namedtuple("Cpus", "source program client")


def cpu_triple(text):
    cpus = Cpus(*map(int, text.split(",")))
    if len(set(cpus)) != 3:
        raise ValueError(text)
    return cpus


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--framepump", default=os.path.join(
        os.path.dirname(__file__), "..", "..", "build", "native", "relay", "framepump"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cache", default=os.path.expanduser("~/.cache/framepump-bench"))
    ap.add_argument("--cpus", type=cpu_triple,
                    default=",".join(map(str, sorted(os.sched_getaffinity(0))[-3:])),
                    help="three CPUs: the source, the program measured, the client "
                         "(default: the last three this process may use)")
    args = ap.parse_args()
    os.makedirs(args.cache, exist_ok=True)
    framepump = os.path.abspath(args.framepump)
    cpus = args.cpus

    # Made before pinning: the encoder and the reference decoder use every CPU.
    streams = {name: (size,) + make_stream(args.cache, name, size, bitrate)
               for name, size, bitrate in STREAMS}
    digests = picture_digests(streams["720p"][1], 1280 * 720 * 3 // 2)
    # This thread is the source; the threads it starts inherit its CPU.
    os.sched_setaffinity(0, {cpus.source})

    print(f"framepump: {framepump}")
    print(f"CPUs: source {cpus.source}, program {cpus.program}, client {cpus.client}; "
          "load average at start {:.2f} {:.2f} {:.2f}".format(*os.getloadavg()))
    probe = spawn(["/bin/true"], cpus.program)
    _, true_mib = wait_measured(probe)
    harness_mib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"peak RSS: each program's own, by {TIME} -f %M, which gives /bin/true "
          f"{true_mib:.1f} MiB (this harness: {harness_mib:.1f} MiB)")
    print(f"throughput: median of {args.runs} interleaved runs, source as fast as it can, "
          "client draining as fast as it can")
    print(f"{'stream':7} {'program':16} {'decoded/s':>9} {'% bare':>7} {'sent/s':>7} "
          f"{'CPU ms/pic':>10} {'peak RSS MiB':>12} {'decoded':>7} {'sent':>5}")
    kinds = ["bare-decode", "framepump", "ffmpeg-relay", "gstreamer-relay"]
    for name, (size, path, stream) in streams.items():
        runs = {kind: [] for kind in kinds}
        # Rounds of one run each, so that load from elsewhere on the machine
        # falls on all programs alike.
        for _ in range(args.runs):
            for kind in kinds:
                if kind == "bare-decode":
                    runs[kind].append(bare_decode(path, cpus))
                else:
                    runs[kind].append(throughput(kind, framepump, size, stream, cpus))
        results = {}
        for kind in kinds:
            by_rate = sorted(runs[kind], key=lambda r: r["pps"])
            results[kind] = by_rate[len(by_rate) // 2]
        bare = results["bare-decode"]["pps"]
        for kind, r in results.items():
            print(f"{name:7} {kind:16} {r['pps']:9.1f} {100 * r['pps'] / bare:6.1f}% "
                  f"{r['sent_pps']:7.1f} {r['cpu_ms']:10.2f} {r['rss_mib']:12.1f} "
                  f"{r['decoded']:7d} {r['sent']:5d}")

    print("framepump decodes every picture but packs one only while the client has none "
          "pending (at most one per 64 KiB read), so from a source that is not paced it sends "
          "fewer; the relays send all they decode.")
    print("latency: 720p paced at 30 fps, from the source's clock read just before the write "
          "that completes a picture to the whole picture received, source, program and client "
          "on the CPUs above; "
          "ffmpeg with -fflags nobuffer -flags low_delay -probesize 32 -analyzeduration 0; "
          "first 30 pictures skipped")
    _, _, stream = streams["720p"]
    for trailing in (False, True):
        label = ("next delimiter sent behind each picture" if trailing
                 else "pictures as they come")
        print(f"  {label}:")
        for kind in ["framepump", "ffmpeg-relay", "gstreamer-relay"]:
            r = latency(kind, framepump, "1280x720", stream, digests, trailing, cpus)
            print(f"    {kind:16} median {r['median_ms']:6.1f} ms  p95 {r['p95_ms']:6.1f} ms  "
                  f"({r['pictures']} pictures received, {r['unknown']} not in the stream)")
    print("load average at end {:.2f} {:.2f} {:.2f}".format(*os.getloadavg()))


if __name__ == "__main__":
    main()
