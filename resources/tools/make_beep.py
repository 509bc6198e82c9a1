#!/usr/bin/env python3
"""Writes Audio/beep_3_long.mp3, the countdown sound, in the kit's own sound format.

The name keeps the extension the kit looks the resource up by; the content is not MP3 but the
small format our audio player reads (see ../README.md): a text header, then unsigned 8-bit mono
samples. The sound is three beeps one second apart over three seconds: two short 880 Hz pips
and a long 1320 Hz tone on the last second.
"""
import math
import os

RATE = 8000
SECONDS = 3.0
FRAMES = int(RATE * SECONDS)
FADE = int(0.005 * RATE)  # 5 ms ramps keep the edges from clicking

# (start s, length s, frequency Hz)
TONES = [(0.0, 0.15, 880.0), (1.0, 0.15, 880.0), (2.0, 0.5, 1320.0)]


def sample(i):
    t = i / RATE
    for start, length, freq in TONES:
        if start <= t < start + length:
            k = i - int(start * RATE)
            n = int(length * RATE)
            ramp = min(1.0, k / FADE, (n - 1 - k) / FADE)
            return 0.5 * ramp * math.sin(2 * math.pi * freq * (t - start))
    return 0.0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "Audio", "beep_3_long.mp3")
    header = (
        "ORVEX-SOUND 1\n"
        f"sample-rate: {RATE}\n"
        "channels: 1\n"
        "encoding: u8\n"
        f"frames: {FRAMES}\n"
        "description: countdown, two 880 Hz pips and a long 1320 Hz tone, one second apart\n"
        "\n"
    ).encode("ascii")
    data = bytes(max(0, min(255, round(128 + 127 * sample(i)))) for i in range(FRAMES))
    with open(out, "wb") as f:
        f.write(header + data)


if __name__ == "__main__":
    main()
