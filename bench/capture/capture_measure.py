"""What the capture benchmarks measure of a process and of the movie it leaves, shared by
the X11 and the Wayland runs."""
import json
import os
import re
import subprocess

TICK = os.sysconf("SC_CLK_TCK")


def proc_cpu(pid):
    """utime+stime of every thread of PID, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def tree_cpu(pid):
    """CPU seconds of PID and of its children, the living and the waited-for: utime+stime
    (and cutime+cstime) of every process in the tree."""
    stats, kids = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        stats[int(entry)] = sum(int(v) for v in fields[11:15]) / TICK
        kids.setdefault(int(fields[1]), []).append(int(entry))
    total, todo = 0.0, [pid]
    while todo:
        p = todo.pop()
        total += stats.get(p, 0.0)
        todo.extend(kids.get(p, []))
    return total


def thread_cpu(pid):
    """{thread id: (name, utime+stime seconds)} of PID's threads."""
    threads = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return threads
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        threads[tid] = (stat[stat.find("(") + 1: stat.rfind(")")], (int(fields[11]) + int(fields[12])) / TICK)
    return threads


def busiest_threads(before, after, wall, top=4):
    """The thread names that used the most CPU between two thread_cpu() snapshots, per second."""
    by_name = {}
    for tid, (name, cpu) in after.items():
        used = cpu - before.get(tid, (name, 0.0))[1]
        by_name[name] = by_name.get(name, 0.0) + used
    ranked = sorted(by_name.items(), key=lambda kv: -kv[1])[:top]
    return {name: round(used / wall, 4) for name, used in ranked if used > 0}


def proc_hwm_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def writer_preset(cores):
    # The movie writer's choice for this many usable cores (FfmpegMovieWriter.cpp,
    # encoderPresetForCores); ffmpeg gets the same, so both do the same encoding work.
    return "veryfast" if cores >= 6 else "ultrafast"


def probe(movie):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
         "stream=nb_read_packets,width,height:format=duration", "-of", "json", movie],
        capture_output=True, text=True).stdout
    j = json.loads(out or "{}")
    stream = (j.get("streams") or [{}])[0]
    return int(stream.get("nb_read_packets", 0)), float(j.get("format", {}).get("duration", 0))


def last_stat(text, key):
    found = re.findall(rf"{key}=\s*(\d+)", text)
    return int(found[-1]) if found else 0


