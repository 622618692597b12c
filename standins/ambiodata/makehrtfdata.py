#!/usr/bin/env python3
"""Writes the six HRTF data resources of ambiodata.dll and the resource
script that binds them, from an analytic spherical head:

- interaural delay of a rigid sphere (lit ear earlier, shadowed ear later
  along the path around the head),
- a one-pole one-zero head-shadow filter whose high-frequency gain follows
  the angle between the source and the ear,
- a pinna notch whose centre rises with elevation and a darker spectrum
  behind the head, so that every direction row differs.

Spectra are taken on bins 0 .. 128 of a 256-point transform at 44100 Hz and
stored as principal components: cosine bases of the log magnitude and of the
phase (with a linear-phase ramp carrying the delay), the most important
component last, each table scaled to 16 bits.

usage: makehrtfdata.py OUTPUT_DIR
"""
import cmath
import math
import os
import struct
import sys

RATE = 44100.0
GRID = 256
BINS = 129
DIRECTIONS = 614
HEAD_RADIUS = 0.0875
SPEED_OF_SOUND = 343.0
BULK_DELAY = 24.0         # samples at 44100 Hz, keeps every response causal
KERNEL_CENTRE = 32.0      # where the responses sit, for the interpolation kernels
KERNEL_HALF_WIDTH = 16    # data bins on each side of a half-way bin
MAG_COMPONENTS = 36
MAG_USED = 32             # the four stored first are the finest and unused
PHASE_COMPONENTS = 16     # 15 cosine terms and the delay ramp
PHASE_USED = 16
LABEL = b"spherical head, 10 degree grid"

RESOURCES = [  # file, name, type, in the library's order
    ("mbasis44.bin", "MBASIS44", 102),
    ("pbasis44.bin", "PBASIS44", 104),
    ("mwt44.bin", "MWT44", 103),
    ("pwt44.bin", "PWT44", 106),
    ("ptable44.bin", "PTABLE44", 105),
    ("control.bin", "CONTROL", 107),
]


def row_direction(row):
    """Azimuth and elevation in degrees of a weight-table row."""
    if row == 0:
        return 0, 90
    if row == DIRECTIONS - 1:
        return 0, -90
    ring, index = divmod(row - 1, 36)
    return 10 * index, 80 - 10 * ring


def right_ear_response(azimuth, elevation):
    """Log magnitude (nepers) and phase (radians) of the right ear over the
    data bins. Azimuth grows toward the right: the right ear faces 90."""
    a = math.radians(azimuth)
    e = math.radians(elevation)
    toward_ear = math.sin(a) * math.cos(e)
    front = math.cos(a) * math.cos(e)
    theta = math.acos(max(-1.0, min(1.0, toward_ear)))
    radius_samples = HEAD_RADIUS / SPEED_OF_SOUND * RATE
    if theta <= math.pi / 2:
        delay = -radius_samples * math.cos(theta)
    else:
        delay = radius_samples * (theta - math.pi / 2)
    delay += BULK_DELAY
    alpha = 1.05 + 0.95 * math.cos(theta * 180.0 / 150.0)
    shadow_corner = SPEED_OF_SOUND / (math.pi * HEAD_RADIUS)
    notch_centre = 6000.0 + (elevation + 90.0) / 180.0 * 6000.0
    log_magnitude, residual_phase = [], []
    for k in range(BINS):
        f = k * RATE / GRID
        x = f / shadow_corner
        lm = 0.5 * math.log(1.0 + (alpha * x) ** 2) - 0.5 * math.log(1.0 + x * x)
        lm -= 1.0 * math.exp(-(((f - notch_centre) / 800.0) ** 2))
        treble = min(1.0, max(0.0, (f - 2000.0) / 4000.0))
        lm -= 0.35 * (1.0 - front) / 2.0 * treble
        log_magnitude.append(lm)
        residual_phase.append(math.atan(alpha * x) - math.atan(x))
    return log_magnitude, residual_phase, delay


def cosine_basis(order):
    scale = math.sqrt((1.0 if order == 0 else 2.0) / BINS)
    return [scale * math.cos(math.pi * order * (k + 0.5) / BINS) for k in range(BINS)]


def project(values, basis):
    return sum(v * b for v, b in zip(values, basis))


def quantise(values):
    """16-bit values and the scale factor: value = q x scale / 32768."""
    peak = max(abs(v) for v in values) or 1.0
    scale = peak * 32768.0 / 32767.0
    return [max(-32768, min(32767, round(v * 32768.0 / scale))) for v in values], scale


def int16_bytes(values):
    return struct.pack("<%dh" % len(values), *values)


def kernel_value(x):
    """Half-bin interpolation of spectra whose responses sit near
    KERNEL_CENTRE: the centre's linear phase around a Lanczos-windowed sinc."""
    if abs(x) >= KERNEL_HALF_WIDTH:
        return 0j
    if x == 0:
        return 1 + 0j
    sinc = math.sin(math.pi * x) / (math.pi * x)
    window = math.sin(math.pi * x / KERNEL_HALF_WIDTH) / (math.pi * x / KERNEL_HALF_WIDTH)
    return cmath.exp(-2j * math.pi * KERNEL_CENTRE * x / GRID) * sinc * window


def kernels():
    """Three kernels of 2L values (L = 64, 128, 256), entry point at L. The
    filter indexes them with d = k - j; beyond L/2 the index reaches the
    mirrored, conjugated half of the extended spectrum."""
    out = []
    for half_length in (64, 128, 256):
        for i in range(2 * half_length):
            d = i - half_length
            x = 0.5 - d if d < half_length // 2 else half_length + 1.5 - d
            out.append(kernel_value(x))
    return out


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    mag_orders = [MAG_COMPONENTS - 1 - i for i in range(MAG_COMPONENTS)]
    mag_basis = [cosine_basis(m) for m in mag_orders]
    phase_orders = [PHASE_COMPONENTS - 2 - i for i in range(PHASE_COMPONENTS - 1)]
    ramp = [-2.0 * k / GRID for k in range(BINS)]  # times pi: the phase of one sample of delay
    phase_basis = [cosine_basis(m) for m in phase_orders] + [ramp]

    mag_weights, phase_weights = [], []
    for row in range(DIRECTIONS):
        lm, residual, delay = right_ear_response(*row_direction(row))
        mag_weights += [project(lm, v) for v in mag_basis]
        phase_weights += [project(residual, v) for v in phase_basis[:-1]] + [delay * math.pi]

    tables = {}
    scales = []
    for name, values in (("mbasis44.bin", sum(mag_basis, [])), ("pbasis44.bin", sum(phase_basis, [])),
                         ("mwt44.bin", mag_weights), ("pwt44.bin", phase_weights)):
        q, scale = quantise(values)
        tables[name] = int16_bytes(q)
        scales.append(scale)
    tables["ptable44.bin"] = b"".join(struct.pack("<2f", v.real, v.imag) for v in kernels())
    # CONTROL: two free integers, the counts, the four scales in the order
    # MBASIS44, PBASIS44, MWT44, PWT44, then the label from byte 44.
    tables["control.bin"] = (struct.pack("<7i", 1, 0, DIRECTIONS, MAG_COMPONENTS, PHASE_COMPONENTS, MAG_USED,
                                         PHASE_USED) + struct.pack("<4f", *scales) + LABEL + b"\0")

    for name, data in tables.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
    with open(os.path.join(out_dir, "ambiodata.rc"), "w") as f:
        f.write("// Generated by makehrtfdata.py.\nLANGUAGE 0, 0\n")
        # CONTROL is a keyword of resource scripts and must be quoted; it goes
        # first, since a quoted name after a quoted file name would join it.
        for file_name, name, kind in sorted(RESOURCES, key=lambda r: r[1] != "CONTROL"):
            quoted = '"%s"' % name if name == "CONTROL" else name
            f.write('%s %d "%s"\n' % (quoted, kind, os.path.join(out_dir, file_name)))


if __name__ == "__main__":
    main()
