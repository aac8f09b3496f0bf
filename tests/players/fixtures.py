"""Media made with Debian's ffmpeg at test time, and what its source holds:
the counts a player that decodes it whole (or from a position) must reach."""

import subprocess


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"] + list(args), check=True, timeout=300)


def missing_encoders(names):
    encoders = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True, text=True).stdout
    return [e for e in names if " %s " % e not in encoders]


def _probe(path, *args):
    return subprocess.run(
        ["ffprobe", "-v", "error", "-of", "csv=p=0"] + list(args) + [path],
        check=True, capture_output=True, text=True, timeout=120,
    ).stdout.split()  # fmt: skip


def source_counts(path):
    """Video packets, and the audio samples that decoding every audio packet
    gives: edit lists ignored, so that an AAC encoder delay is counted (the
    Opus pre-skip is still dropped by ffprobe's decoder)."""
    frames = int(_probe(path, "-select_streams", "v:0", "-count_packets", "-show_entries", "stream=nb_read_packets")[0])
    samples = _probe(path, "-ignore_editlist", "1", "-select_streams", "a:0", "-show_entries", "frame=nb_samples")
    # Some decoders add side data fields after the count ("1536,").
    return frames, sum(int(n.split(",")[0]) for n in samples)


def counts_from(path, seconds):
    """The video frames and audio samples whose presentation time is at or
    after `seconds`: the least a player started there must decode."""
    frames = sum(
        1 for t in _probe(path, "-select_streams", "v:0", "-show_entries", "packet=pts_time") if float(t) >= seconds
    )
    samples = 0
    for line in _probe(path, "-select_streams", "a:0", "-show_entries", "frame=pts_time,nb_samples"):
        pts, count = line.split(",")[:2]
        if float(pts) >= seconds:
            samples += int(count)
    return frames, samples
