#!/usr/bin/env python3
"""Development-time generator of the colorimetry's built-in tables and of the
default illuminant files.

Inputs: the CIE tables shipped by Debian's colord-data (/usr/share/colord),
data/reference/*.tsv (density responses, Robertson's table) and the CIE daylight
components S0, S1, S2 written below (for D75, which colord does not ship).
Outputs (committed): src/KernelCMS/internal/cie_tables.cpp,
data/tree/r/cmn/*.ill and data/reference/cie-whites.tsv (the whites and
correlated color temperatures the tests hold the engine to).

Run from the checkout root:  python3 tools/gen/make_cie_data.py
"""
import math, os, struct, sys

COLORD = "/usr/share/colord"
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def read_cgats(path):
    txt = open(path).read().split()
    start = float(txt[txt.index("SPECTRAL_START_NM") + 1])
    end = float(txt[txt.index("SPECTRAL_END_NM") + 1])
    n = int(txt[txt.index("SPECTRAL_BANDS") + 1])
    sets = []
    i = 0
    while True:
        try:
            i = txt.index("BEGIN_DATA", i) + 1
        except ValueError:
            break
        j = txt.index("END_DATA", i)
        vals = [float(v) for v in txt[i:j]]
        sets.extend(vals[k:k + n] for k in range(0, len(vals), n))
        i = j
    step = (end - start) / (n - 1)
    wl = [start + step * k for k in range(n)]
    return wl, sets


def resample(wl, vals, targets):
    out = []
    for t in targets:
        if t <= wl[0]:
            out.append(vals[0]); continue
        if t >= wl[-1]:
            out.append(vals[-1]); continue
        k = 0
        while wl[k + 1] < t:
            k += 1
        f = (t - wl[k]) / (wl[k + 1] - wl[k])
        out.append(vals[k] + f * (vals[k + 1] - vals[k]))
    return out


W5 = [380 + 5 * i for i in range(81)]        # 380..780 nm, 5 nm
GRID = [380 + 10 * i for i in range(36)]     # the engine grid

# Colour-matching functions, 380..780 nm at 5 nm.
cmf = {}
for key, fn in (("2", "CIE1931-2deg-XYZ.cmf"), ("10", "CIE1964-10deg-XYZ.cmf")):
    wl, sets = read_cgats(os.path.join(COLORD, "cmf", fn))
    cmf[key] = [resample(wl, s, W5) for s in sets[:3]]

# CIE daylight components S0, S1, S2 at 10 nm, 380..780 nm (CIE 15).
S0 = [63.4, 65.8, 94.8, 104.8, 105.9, 96.8, 113.9, 125.6, 125.5, 121.3, 121.3, 113.5, 113.1, 110.8,
      106.5, 108.8, 105.3, 104.4, 100.0, 96.0, 95.1, 89.1, 90.5, 90.3, 88.4, 84.0, 85.1, 81.9, 82.6,
      84.9, 81.3, 71.9, 74.3, 76.4, 63.3, 71.7, 77.0, 65.2, 47.7, 68.6, 65.0]
S1 = [38.5, 35.0, 43.4, 46.3, 43.9, 37.1, 36.7, 35.9, 32.6, 27.9, 24.3, 20.1, 16.2, 13.2, 8.6, 6.1,
      4.2, 1.9, 0.0, -1.6, -3.5, -3.5, -5.8, -7.2, -8.6, -9.5, -10.9, -10.7, -12.0, -14.0, -13.6,
      -12.0, -13.3, -12.9, -10.6, -11.6, -12.2, -10.2, -7.8, -11.2, -10.4]
S2 = [3.0, 1.2, -1.1, -0.5, -0.7, -1.2, -2.6, -2.9, -2.8, -2.6, -2.6, -1.8, -1.5, -1.3, -1.2, -1.0,
      -0.5, -0.3, 0.0, 0.2, 0.5, 2.1, 3.2, 4.1, 4.7, 5.1, 6.7, 7.3, 8.6, 9.8, 10.2, 8.3, 9.6, 8.5,
      7.0, 7.6, 8.0, 6.7, 5.2, 7.4, 6.8]


def daylight(nominal):
    t = nominal * 1.4388 / 1.4380
    if t <= 7000:
        x = -4.6070e9 / t**3 + 2.9678e6 / t**2 + 0.09911e3 / t + 0.244063
    else:
        x = -2.0064e9 / t**3 + 1.9018e6 / t**2 + 0.24748e3 / t + 0.237040
    y = -3.000 * x * x + 2.870 * x - 0.275
    m = 0.0241 + 0.2562 * x - 0.7341 * y
    m1 = round((-1.3515 - 1.7703 * x + 5.9114 * y) / m, 3)
    m2 = round((0.0300 - 31.4424 * x + 30.0717 * y) / m, 3)
    return [S0[i] + m1 * S1[i] + m2 * S2[i] for i in range(41)]


def check_daylight():
    # The S tables above must reproduce colord's D55 and D65 at 10 nm (its D50 is
    # rounded to one decimal, hence the looser bound there).
    for nom, fn, tol in ((5000, "CIE-D50.sp", 0.1), (5500, "CIE-D55.sp", 0.03), (6500, "CIE-D65.sp", 0.03)):
        wl, sets = read_cgats(os.path.join(COLORD, "illuminant", fn))
        ref = resample(wl, [v * 100 for v in sets[0]], [380 + 10 * i for i in range(41)])
        mine = daylight(nom)
        worst = max(abs(a - b) for a, b in zip(ref, mine))
        if worst > tol:
            sys.exit("daylight check failed for %s: %.4f" % (fn, worst))


def illuminants():
    out = []
    for name in ["A", "C", "D55", "D65", "E"] + ["F%d" % i for i in range(1, 13)]:
        wl, sets = read_cgats(os.path.join(COLORD, "illuminant", "CIE-%s.sp" % name))
        vals = [v * 100 for v in resample(wl, sets[0], W5)]
        out.append((name, W5, vals))
    # colord's D50 is rounded to one decimal: compute D50 (and D75, which it lacks)
    # from the daylight components, interpolated to 5 nm as the CIE does.
    for name, nom in (("D50", 5000), ("D75", 7500)):
        out.append((name, W5, resample([380 + 10 * i for i in range(41)], daylight(nom), W5)))
    return out


def fmt(v):
    s = ("%.6f" % v).rstrip("0").rstrip(".")
    return s if s not in ("-0", "") else "0"


def pack(values, wavelengths=None):
    e = -127
    while any(v >= 2.0 ** e for v in values):
        e += 1
    b = struct.pack("<H", 0 if wavelengths is None else 1)
    if wavelengths is not None:
        b += struct.pack("<H", len(wavelengths))
        b += b"".join(struct.pack("<H", int(math.floor(w))) for w in wavelengths)
    b += struct.pack("<h", e)
    b += b"".join(struct.pack("<H", max(0, min(65535, int(math.floor(v * 65535 / 2.0 ** e))))) for v in values)
    return b


V100 = {"C", "D55", "D65", "F1", "F3", "F5", "F7", "F9", "F11"}


def write_illuminants():
    folder = os.path.join(ROOT, "data", "tree", "r", "cmn")
    os.makedirs(folder, exist_ok=True)
    for name, wl, vals in illuminants():
        full = "CIE Illuminant " + name
        path = os.path.join(folder, "cie_%s.ill" % name.lower())
        if name in V100:
            body = b"KMILV100" + bytes([len(full)]) + full.encode()
            if len(body) % 2:
                body += b"\0"
            body += pack(vals, wl)
        else:
            lines = ["KMILTEXT", full, str(len(wl)), " ".join("%d" % w for w in wl),
                     " ".join(fmt(v) for v in vals)]
            body = ("\n".join(lines) + "\n").encode()
        assert 4 <= len(body) <= 2048, (name, len(body))
        open(path, "wb").write(body)


def planck(t, nm):
    c1, c2 = 3.741771852e-16, 1.438776877e-2
    lam = nm * 1e-9
    return c1 / (lam ** 5 * (math.exp(c2 / (lam * t)) - 1))


def uv(xyz):
    d = xyz[0] + 15 * xyz[1] + 3 * xyz[2]
    return 4 * xyz[0] / d, 6 * xyz[1] / d


def white_of(power, key):
    """Y = 100 white: the products of the 5 nm samples summed over 380..780 nm."""
    sums = [sum(p * c for p, c in zip(power, row)) for row in cmf[key]]
    return [100.0 * v / sums[1] for v in sums]


def cct(white):
    """Correlated color temperature by the nearest point of the Planckian locus in
    CIE 1960 UCS (the locus computed from Planck's law and the 2 degree functions),
    independent of the engine's Robertson table."""
    u0, v0 = uv(white)

    def dist(t):
        u, v = uv(white_of([planck(t, nm) for nm in W5], "2"))
        return (u - u0) ** 2 + (v - v0) ** 2

    lo, hi = 1000.0, 100000.0
    best = min((lo * (hi / lo) ** (k / 400.0) for k in range(401)), key=dist)
    lo, hi = best / 1.02, best * 1.02
    for _ in range(200):  # golden-section search in the bracket
        a, b = hi - (hi - lo) / 1.618034, lo + (hi - lo) / 1.618034
        if dist(a) < dist(b):
            hi = b
        else:
            lo = a
    return (lo + hi) / 2


def reference_whites():
    rows = []
    names = ["A", "C", "D50", "D55", "D65", "D75", "E"] + ["F%d" % i for i in range(1, 13)]
    for name in names:
        if name == "D75":
            # colord ships no D75: the CIE daylight components at 10 nm, interpolated to 5 nm.
            power = resample([380 + 10 * i for i in range(41)], daylight(7500), W5)
            source = "CIE daylight components S0 S1 S2 (10 nm, linear to 5 nm)"
        else:
            wl, sets = read_cgats(os.path.join(COLORD, "illuminant", "CIE-%s.sp" % name))
            power = resample(wl, sets[0], W5)
            step = wl[1] - wl[0]
            source = "colord CIE-%s.sp (%g nm)" % (name, step)
        w2 = white_of(power, "2")
        t = cct(w2)
        for key, obs in (("2", "2 degree"), ("10", "10 degree")):
            w = white_of(power, key)
            rows.append(("CIE Illuminant " + name, obs, w, t, source))
    return rows


def write_reference_whites():
    out = ["# Whites (Y = 100) and correlated color temperatures of the CIE illuminants of the",
           "# default data tree, for both standard observers. Generated by tools/gen/make_cie_data.py;",
           "# do not edit. Sources: the CIE illuminant and colour-matching-function tables as Debian's",
           "# colord-data package ships them in /usr/share/colord (colord (c) Richard Hughes, GPL-2+;",
           "# the tables themselves are the CIE's published data, CIE 15 / ISO 11664). Each white",
           "# is the sum over 380..780 nm of the illuminant times the colour-matching functions at",
           "# the functions' 5 nm sampling (a 1 nm illuminant is read at those wavelengths); the",
           "# CCT is the nearest point of the Planckian locus in CIE 1960 UCS (2 degree).",
           "illuminant\tobserver\tX\tY\tZ\tCCT\tsource"]
    for name, obs, w, t, source in reference_whites():
        out.append("%s\t%s\t%.4f\t%.4f\t%.4f\t%.1f\t%s" % (name, obs, w[0], w[1], w[2], t, source))
    path = os.path.join(ROOT, "data", "reference", "cie-whites.tsv")
    open(path, "w").write("\n".join(out) + "\n")


def read_tsv(path):
    rows = []
    header = None
    for line in open(path):
        if line.startswith("#") or not line.strip():
            continue
        f = line.split()
        if header is None:
            header = f
            continue
        rows.append([float(v) for v in f])
    return header, rows


def density_sets():
    header, rows = read_tsv(os.path.join(ROOT, "data", "reference", "density-responses.tsv"))
    col = {h: i for i, h in enumerate(header)}
    by_nm = {int(r[0]): r for r in rows}

    def filt(name):
        v = [by_nm[nm][col[name]] for nm in GRID]
        s = sum(v)
        return [x / s for x in v]

    def narrow(peak):
        # Status I approximated: 30 nm wide triangles at its peak wavelengths.
        v = [max(0.0, 1.0 - abs(nm - peak) / 15.0) for nm in GRID]
        s = sum(v)
        return [x / s for x in v]

    vis = filt("visual")
    status = {s: [filt(s + "_red"), filt(s + "_green"), filt(s + "_blue"), vis] for s in "TEAM"}
    status["I"] = [narrow(625), narrow(535), narrow(430), vis]
    order = ["T", "E", "A", "M", "I", "T", "E", "A", "M"]
    return [status[s] for s in order]


def robertson():
    header, rows = read_tsv(os.path.join(ROOT, "data", "reference", "robertson.tsv"))
    return rows


def arr(vals, per=6):
    parts = []
    for i in range(0, len(vals), per):
        parts.append("    " + ", ".join(repr(float(v)) if isinstance(v, float) else str(v) for v in vals[i:i + per]) + ",")
    return "\n".join(parts)


def write_tables():
    out = ["// Generated by tools/gen/make_cie_data.py from published CIE tables; do not edit.",
           '#include "KernelCMS/internal/cie_tables.h"', "", "namespace kcms {", ""]
    out.append("// CIE 1931 2 degree and CIE 1964 10 degree colour-matching functions,")
    out.append("// 380 to 780 nm in 5 nm steps (x, y, z rows).")
    out.append("const double kCmf[2][3][81] = {")
    for key in ("2", "10"):
        out.append("  {")
        for row in cmf[key]:
            out.append("   {")
            out.append(arr([float("%.10g" % v) for v in row]))
            out.append("   },")
        out.append("  },")
    out.append("};\n")
    out.append("// Robertson (1968) isotemperature lines: reciprocal megakelvin, u, v, slope.")
    out.append("const double kRobertson[31][4] = {")
    for r in robertson():
        out.append("    {" + ", ".join(repr(float(v)) for v in r) + "},")
    out.append("};\n")
    out.append("// Nine density sets of four filters (red, green, blue, visual), each normalised to")
    out.append("// a sum of 1 on the grid. Sets: 0 Status T, 1 Status E, 2 Status A, 3 Status M")
    out.append("// (the ISO 5-3 responses), 4 Status I approximated by 30 nm wide triangles at its")
    out.append("// peaks (625, 535 and 430 nm); 5 to 8 repeat Status T, E, A and M. The visual filter is the ISO")
    out.append("// visual response in every set.")
    out.append("const double kDensitySets[9][4][36] = {")
    for s in density_sets():
        out.append("  {")
        for f in s:
            out.append("   {")
            out.append(arr([float("%.8g" % v) for v in f]))
            out.append("   },")
        out.append("  },")
    out.append("};\n")
    out.append("}  // namespace kcms")
    path = os.path.join(ROOT, "src", "KernelCMS", "internal", "cie_tables.cpp")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "w").write("\n".join(out) + "\n")


check_daylight()
write_illuminants()
write_tables()
write_reference_whites()
print("ok")
