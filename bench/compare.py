#!/usr/bin/env python3
"""Whole-process speed and ratio of every mode of tarnel/tarnelx, on one
thread and on two, against flac -5 and flac -8.

Usage: bench/compare.py [--runs N] [--groups music16,speech16] [--wave]
                        [--programs NAME,...] CORPUS_DIR BUILD_DIR

CORPUS_DIR is made by make-corpus.sh (canonical 44-byte-header WAVE files).
By default every file is stripped to raw PCM first and both programs code the
raw samples (tarnel with -16 and -S, flac with --force-raw-format); with
--wave both take the WAVE files as they are. Inputs and outputs live in
/dev/shm, inputs are read once before timing, and every figure is the median
of N runs of one process per file, run one after the other. Every mode of
tarnel is timed with -J1 and -J2; the lines after a group's table give each
mode against flac (-5 for the default, -8 for the searching modes) and the
two-thread figures against the one-thread ones.
The ratio column is original / compressed size, "packed" its inverse; "enc
cpu s" is the CPU time of one whole run over the group. The last two lines of
a group compare default tarnel with flac -5 and tarnel -B with flac -8 (speed
and CPU columns as tarnel's speed over flac's: above 1 is faster).
"""

import argparse
import os
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import time

WORK = "/dev/shm/tarnel-bench"


def read_wave(path):
    with open(path, "rb") as f:
        data = f.read()
    channels, rate = struct.unpack_from("<HI", data, 22)
    bits = struct.unpack_from("<H", data, 34)[0]
    return data, channels, rate, bits


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(commands, runs):
    """Median wall and CPU seconds of running all commands in turn."""
    walls, cpus = [], []
    for _ in range(runs + 1):  # the first run warms up and is not counted
        cpu0, wall0 = child_cpu(), time.perf_counter()
        for command in commands:
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        walls.append(time.perf_counter() - wall0)
        cpus.append(child_cpu() - cpu0)
    return statistics.median(walls[1:]), statistics.median(cpus[1:])


def total_size(paths):
    return sum(os.path.getsize(p) for p in paths)


def prepare(group_dir, wave):
    """Copies the group's files to /dev/shm, as raw PCM unless wave is set."""
    files = []
    for name in sorted(os.listdir(group_dir)):
        if not name.endswith(".wav"):
            continue
        data, channels, rate, bits = read_wave(os.path.join(group_dir, name))
        if bits != 16:
            continue
        stem = os.path.join(WORK, "in", name[:-4])
        path = stem + (".wav" if wave else ".pcm")
        with open(path, "wb") as f:
            f.write(data if wave else data[44:])
        files.append((path, channels, rate, len(data) - 44))
    return files


# The programs compared: a name, the compressor's options, and whether it is
# tarnel (else flac). Every mode of tarnel runs on one thread and on two
# (tarnelx restores its files with the same thread count).
MODES = (("", []), ("-O0", ["-O0"]), ("-X", ["-X"]), ("-O0-X", ["-O0", "-X"]), ("-B", ["-B"]))
PROGRAMS = tuple(("tarnel" + mode + "-J" + threads, options + ["-J" + threads], True)
                 for mode, options in MODES for threads in ("1", "2")) + (
                     ("flac-5", ["-5"], False), ("flac-8", ["-8"], False))


def commands_for(files, tarnel, tarnelx, wave, name, options, is_tarnel):
    """Compress and restore commands of one program for every file, and the
    suffix of its compressed files."""
    out = os.path.join(WORK, "out")
    enc, dec = [], []
    suffix = "." + name + (".wv" if wave else ".trl") if is_tarnel else "." + name + ".flac"
    for path, channels, rate, _ in files:
        stem = os.path.join(out, os.path.basename(path).rsplit(".", 1)[0])
        layout = [] if wave else ["-16"] + (["-S"] if channels == 2 else [])
        raw = [] if wave else ["--force-raw-format", "--endian=little", "--sign=signed",
                               f"--channels={channels}", "--bps=16", f"--sample-rate={rate}"]
        packed = stem + suffix
        restored = stem + "." + name + ".restored"
        if is_tarnel:
            threads = [o for o in options if o.startswith("-J")]
            enc.append([tarnel, "-Q", *options, *layout, path, packed])
            dec.append([tarnelx, "-Q", *threads, packed, restored])
        else:
            enc.append(["flac", *options, "-s", "-f", "--no-padding", *raw, "-o", packed, path])
            dec.append(["flac", "-d", "-s", "-f", *(raw[:3] if raw else []), "-o", restored,
                        packed])
    return enc, dec, suffix


def check_restored(files, name):
    out = os.path.join(WORK, "out")
    for path, *_ in files:
        stem = os.path.join(out, os.path.basename(path).rsplit(".", 1)[0])
        with open(path, "rb") as a, open(stem + "." + name + ".restored", "rb") as b:
            if a.read() != b.read():
                sys.exit(f"{name} did not restore {path} exactly")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("corpus")
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--groups", default="music16,speech16")
    parser.add_argument("--wave", action="store_true")
    parser.add_argument("--programs", default="",
                        help="comma-separated names to run (default: all)")
    args = parser.parse_args()
    chosen = set(filter(None, args.programs.split(",")))
    tarnel = os.path.join(args.build, "tarnel")
    tarnelx = os.path.join(args.build, "tarnelx")

    print(f"{'group':10} {'program':15} {'ratio':>7} {'packed':>7} {'enc MB/s':>9} "
          f"{'enc cpu s':>9} {'dec MB/s':>9}")
    for group in args.groups.split(","):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(os.path.join(WORK, "in"))
        os.makedirs(os.path.join(WORK, "out"))
        files = prepare(os.path.join(args.corpus, group), args.wave)
        pcm_mb = sum(f[3] for f in files) / 1e6
        results = {}
        for name, options, is_tarnel in PROGRAMS:
            if chosen and name not in chosen:
                continue
            enc, dec, suffix = commands_for(files, tarnel, tarnelx, args.wave, name, options,
                                            is_tarnel)
            enc_wall, enc_cpu = timed(enc, args.runs)
            dec_wall, _ = timed(dec, args.runs)
            packed = total_size(os.path.join(WORK, "out", os.path.basename(f[0]).rsplit(".", 1)[0])
                                + suffix for f in files)
            original = total_size(f[0] for f in files)
            results[name] = (original / packed, pcm_mb / enc_wall, pcm_mb / dec_wall, enc_cpu)
            print(f"{group:10} {name:15} {original / packed:7.3f} {packed / original:7.3f} "
                  f"{pcm_mb / enc_wall:9.1f} {enc_cpu:9.2f} {pcm_mb / dec_wall:9.1f}")
            check_restored(files, name)
        pairs = [("tarnel-J1", "flac-5"), ("tarnel-J2", "flac-5")]
        pairs += [("tarnel" + mode + "-J" + threads, "flac-8")
                  for mode in ("-O0", "-X", "-O0-X", "-B") for threads in ("1", "2")]
        pairs += [("tarnel" + mode + "-J2", "tarnel" + mode + "-J1") for mode, _ in MODES]
        for mine, theirs in pairs:
            if mine not in results or theirs not in results:
                continue
            t, f = results[mine], results[theirs]
            print(f"{group:10} {mine + '/' + theirs:15} {t[0] / f[0]:7.3f} "
                  f"{'':7} {t[1] / f[1]:9.2f} {f[3] / t[3]:9.2f} {t[2] / f[2]:9.2f}")
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
