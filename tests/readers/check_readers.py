#!/usr/bin/python3
"""Reads every picture of a sample run with two readers that owe nothing to
this project, Pillow and ImageMagick, and compares what they see with the
sample maker's expectation of each picture.

The sample maker's expected/ folder holds, for each archive tag, TAG.txt with
one line "NAME W H" per picture, and NAME.raw: the picture's 512 bytes of
colour words (little-endian, red in bits 0-4, green 5-9, blue 10-14) followed
by its W x H palette indices, top row first.

For every picture, in every folder given (BMP, PNG, transparent PNG), each
reader must open the file, report its size and its paletted mode, and give
the expected 256 palette entries (each 5-bit component times 8) and pixels;
the BMP and the PNG of a picture must decode to the same RGB image, and the
transparent PNG to the same image with index 0 fully transparent and every
other pixel opaque. Every folder must hold exactly the expected files.

Run it with Debian's /usr/bin/python3, where python3-pil installs Pillow.
ImageMagick is called by its absolute paths (/usr/bin/identify and
/usr/bin/convert), never through PATH.
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys

from PIL import Image

IDENTIFY = "/usr/bin/identify"
CONVERT = "/usr/bin/convert"


class Expected:
    def __init__(self, name, width, height, raw):
        self.name = name  # without extension, e.g. "ADV01F"
        self.width = width
        self.height = height
        words = raw[:512]
        self.pixels = raw[512:]
        self.palette = bytearray()  # 768 bytes, R G B per entry
        for i in range(256):
            w = words[2 * i] | words[2 * i + 1] << 8
            self.palette += bytes(((w & 0x1F) * 8, ((w >> 5) & 0x1F) * 8, ((w >> 10) & 0x1F) * 8))
        # The colours of the pixels, one channel at a time through a table
        # of the 256 entries.
        n = len(self.pixels)
        channels = [self.pixels.translate(bytes(self.palette[3 * i + k] for i in range(256))) for k in range(3)]
        rgba = bytearray(4 * n)
        for k in range(3):
            rgba[k::4] = channels[k]
        rgba[3::4] = b"\xff" * n
        self.rgba = bytes(rgba)
        rgba[3::4] = self.pixels.translate(bytes([0] + [255] * 255))
        self.rgba_transparent = bytes(rgba)


def load_expected(folder):
    pictures = []
    for tag in ("OP", "ETC", "ADV"):
        listing = os.path.join(folder, tag + ".txt")
        if not os.path.exists(listing):
            continue
        with open(listing, encoding="ascii") as f:
            for line in f:
                parts = line.split()
                if not parts:
                    continue
                name, w, h = parts[0], int(parts[1]), int(parts[2])
                stem = name.rsplit(".", 1)[0] if "." in name else name
                raw_path = os.path.join(folder, name + ".raw")
                if not os.path.exists(raw_path):
                    raw_path = os.path.join(folder, stem + ".raw")
                with open(raw_path, "rb") as r:
                    raw = r.read()
                if len(raw) != 512 + w * h:
                    sys.exit(f"{raw_path}: {len(raw)} bytes, not 512 + {w} x {h}")
                pictures.append(Expected(stem, w, h, raw))
    return pictures


class Checker:
    def __init__(self):
        self.failures = []
        self.checks = 0

    def expect(self, ok, what):
        """`what` describes the failure: a text, or a function giving one
        (for descriptions that cost a search through the bytes)."""
        self.checks += 1
        if not ok:
            self.failures.append(what() if callable(what) else what)
        return ok


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"first difference at byte {i}: {x} != {y}"
    return f"lengths {len(a)} and {len(b)}"


def check_pillow(c, path, e, kind):
    """kind: 'bmp', 'png' or 'png-t'. Returns the RGBA bytes Pillow decodes."""
    where = f"Pillow {path}"
    try:
        im = Image.open(path)
        im.load()
    except Exception as exc:  # any failure to read is a finding
        c.expect(False, f"{where}: cannot open: {exc}")
        return None
    c.expect(im.format == ("BMP" if kind == "bmp" else "PNG"), f"{where}: format {im.format}")
    c.expect(im.size == (e.width, e.height), f"{where}: size {im.size}, expected {(e.width, e.height)}")
    c.expect(im.mode == "P", f"{where}: mode {im.mode}, expected P")
    palette = bytes(im.getpalette() or [])
    c.expect(palette[:768] == bytes(e.palette) and len(palette) >= 768,
             lambda: f"{where}: palette differs ({first_difference(palette, e.palette)})")
    pixels = im.tobytes()
    c.expect(pixels == e.pixels, lambda: f"{where}: pixel indices differ ({first_difference(pixels, e.pixels)})")
    transparency = im.info.get("transparency")
    if kind == "png-t":
        c.expect(transparency == 0, f"{where}: transparency {transparency!r}, expected index 0")
    else:
        c.expect(transparency is None, f"{where}: transparency {transparency!r}, expected none")
    rgba = im.convert("RGBA").tobytes()
    want = e.rgba_transparent if kind == "png-t" else e.rgba
    c.expect(rgba == want, lambda: f"{where}: RGBA differs from the expected colours ({first_difference(rgba, want)})")
    return rgba


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)


# What identify reports of each file: format, size, storage class
# (PseudoClass: a colour map and indices), alpha channel, depth, and for PNG
# the colour type and bit depth read from IHDR. The colour space is left
# out: ImageMagick names it from the colours present (a grey picture is
# "Gray"). One identify call reads a whole folder.
IDENTIFY_FORMAT = {
    "bmp": "%f|%m|%w|%h|%r|%A|%z\n",
    "png": "%f|%m|%w|%h|%r|%A|%z|%[png:IHDR.color-type-orig]|%[png:IHDR.bit-depth-orig]\n",
}
IDENTIFY_FORMAT["png-t"] = IDENTIFY_FORMAT["png"]


def identify_folder(folder, kind):
    """File name -> the fields identify reports, for every file of the folder."""
    names = sorted(os.listdir(folder))
    r = run([IDENTIFY, "-format", IDENTIFY_FORMAT[kind]] + [os.path.join(folder, n) for n in names])
    seen = {}
    for line in r.stdout.decode(errors="replace").splitlines():
        fields = line.split("|")
        if len(fields) > 4:
            fields[4] = (fields[4].split() or [""])[0]  # "PseudoClass Gray": the class alone
        seen[fields[0]] = fields[1:]
    return seen


def check_imagemagick(c, path, e, kind, identified):
    where = f"ImageMagick {path}"
    got = identified.get(os.path.basename(path))
    size = [str(e.width), str(e.height)]
    if kind == "bmp":
        want = ["BMP3"] + size + ["PseudoClass", "False", "8"]
    elif kind == "png":
        want = ["PNG"] + size + ["PseudoClass", "False", "8", "3", "8"]
    else:
        want = ["PNG"] + size + ["DirectClass", "True", "8", "3", "8"]
    c.expect(got == want, f"{where}: identify says {got}, expected {want}")
    n = e.width * e.height
    want_rgba = e.rgba_transparent if kind == "png-t" else e.rgba
    if kind == "png-t":
        r = run([CONVERT, path, "-depth", "8", "rgba:-"])
        if not c.expect(r.returncode == 0, f"{where}: convert to rgba failed"):
            return None
        rgba = r.stdout
    else:
        # The MAP format is the colour map (3 bytes a colour at depth 8)
        # followed by one index a pixel: the palette and the indices as
        # ImageMagick holds them. The RGBA pixels follow in the same output.
        r = run([CONVERT, path, "-depth", "8", "-write", "map:-", "rgba:-"])
        if not c.expect(r.returncode == 0 and len(r.stdout) == 768 + 5 * n,
                        f"{where}: convert gave {len(r.stdout)} bytes, not a 256-colour map, "
                        f"{n} indices and {n} RGBA pixels"):
            return None
        m, indices, rgba = r.stdout[:768], r.stdout[768 : 768 + n], r.stdout[768 + n :]
        c.expect(m == bytes(e.palette), lambda: f"{where}: colour map differs ({first_difference(m, e.palette)})")
        c.expect(indices == e.pixels, lambda: f"{where}: indices differ ({first_difference(indices, e.pixels)})")
    c.expect(rgba == want_rgba,
             lambda: f"{where}: RGBA differs from the expected colours ({first_difference(rgba, want_rgba)})")
    return rgba


def check_picture(e, folders, identified):
    c = Checker()
    decoded = {}
    for kind, folder in folders:
        ext = ".BMP" if kind == "bmp" else ".PNG"
        path = os.path.join(folder, e.name + ext)
        if not c.expect(os.path.isfile(path), f"{path}: missing"):
            continue
        decoded[(kind, "Pillow")] = check_pillow(c, path, e, kind)
        decoded[(kind, "ImageMagick")] = check_imagemagick(c, path, e, kind, identified[kind])
    # The BMP and the PNG of a picture decode to the same RGB image, with
    # either reader; the transparent PNG differs only in the alpha of index 0.
    for reader in ("Pillow", "ImageMagick"):
        bmp = decoded.get(("bmp", reader))
        if bmp is None:
            continue
        for kind in ("png", "png-t"):
            other = decoded.get((kind, reader))
            if other is None:
                continue
            same_rgb = bmp[0::4] == other[0::4] and bmp[1::4] == other[1::4] and bmp[2::4] == other[2::4]
            c.expect(same_rgb, f"{reader} {e.name}: the BMP and the {kind} decode to different RGB images")
            if kind == "png":
                c.expect(bmp == other, f"{reader} {e.name}: the BMP and the PNG decode to different RGBA images")
    return c


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--expected", required=True, help="the sample maker's expected/ folder")
    ap.add_argument("--bmp", help="folder of the BMP run")
    ap.add_argument("--png", help="folder of the --format png run")
    ap.add_argument("--png-transparent", help="folder of the --format png --transparent run")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    a = ap.parse_args()
    folders = [(k, f) for k, f in (("bmp", a.bmp), ("png", a.png), ("png-t", a.png_transparent)) if f]
    if not folders:
        sys.exit("name at least one of --bmp, --png, --png-transparent")
    for tool in (IDENTIFY, CONVERT):
        if not os.access(tool, os.X_OK):
            sys.exit(f"{tool} is missing: install imagemagick")

    pictures = load_expected(a.expected)
    if not pictures:
        sys.exit(f"{a.expected}: no expected pictures")
    failures = []
    checks = 0
    # Each folder holds exactly the expected files: nothing missing, nothing
    # else (no temporaries, no file of the other format).
    for kind, folder in folders:
        ext = ".BMP" if kind == "bmp" else ".PNG"
        want = sorted(e.name + ext for e in pictures)
        have = sorted(os.listdir(folder))
        checks += 1
        if have != want:
            extra = sorted(set(have) - set(want))
            missing = sorted(set(want) - set(have))
            failures.append(f"{folder}: extra files {extra[:5]}, missing {missing[:5]}")
    identified = {kind: identify_folder(folder, kind) for kind, folder in folders}
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        for c in pool.map(lambda e: check_picture(e, folders, identified), pictures):
            failures += c.failures
            checks += c.checks
    kinds = ", ".join(k for k, _ in folders)
    for f in failures[:50]:
        print("FAIL", f)
    if len(failures) > 50:
        print(f"... and {len(failures) - 50} more")
    print(f"readers: {len(pictures)} pictures ({kinds}), {checks} checks with Pillow and ImageMagick, "
          f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
