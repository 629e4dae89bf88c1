#!/usr/bin/python3
"""Edits pictures of a sample set with Pillow as a user would, and checks
what the repack made of edits saved by Pillow and ImageMagick.

  check_editors.py pillow EXPECTED PICTURES OUT_DIR NAME...
      For each picture NAME (its file in PICTURES, as the program wrote it),
      draws the rectangle of its "palette" edit of EXPECTED/edits.txt and
      saves it four ways, into OUT_DIR/pil-p-bmp, pil-p-png (ImageDraw on
      the paletted picture, filled with the entry's index) and pil-rgb-bmp,
      pil-rgb-png (the picture converted to RGB, filled with the colour).

  check_editors.py check EXPECTED CONVERTED NAME...
      Compares each picture NAME converted from the repacked set (its BMP
      in CONVERTED) with what the edit must give: the game's picture with
      every pixel of the rectangle that showed another colour set to the
      entry drawn with, and the palette as it was. Prints one line per
      picture that differs, and exits 1 when one does.

EXPECTED is the sample maker's expected/ folder: TAG.txt and NAME.raw (512
bytes of colour words, then the indices, top row first) for every picture,
and edits.txt, whose lines "NAME FORM X Y W H INDEX RRGGBB applied PIXELS
WORDS" give the edits. Run it with Debian's /usr/bin/python3, where
python3-pil installs Pillow.
"""

import os
import sys

from PIL import Image, ImageDraw


def edits(expected):
    """The "palette" edit of each picture: (x, y, w, h, index, (r, g, b), pixels)."""
    found = {}
    with open(os.path.join(expected, "edits.txt")) as f:
        for line in f:
            name, form, x, y, w, h, index, colour, _, pixels, _ = line.split()
            if form != "palette":
                continue
            c = int(colour, 16)
            found[name] = (int(x), int(y), int(w), int(h), int(index), (c >> 16, c >> 8 & 255, c & 255), int(pixels))
    return found


def raw(expected, name):
    data = open(os.path.join(expected, name + ".raw"), "rb").read()
    words = data[:512]
    palette = []
    for i in range(256):
        w = words[2 * i] | words[2 * i + 1] << 8
        palette.append(((w & 31) * 8, (w >> 5 & 31) * 8, (w >> 10 & 31) * 8))
    return palette, bytearray(data[512:])


def size_of(expected, name):
    tag = name[: 3 if name.startswith(("ETC", "ADV")) else 2]
    with open(os.path.join(expected, tag + ".txt")) as f:
        for line in f:
            n, w, h = line.split()
            if n == name:
                return int(w), int(h)
    raise SystemExit(f"{name}: not among the expected pictures")


def pillow(expected, pictures, out, names):
    wanted = edits(expected)
    for folder in ("pil-p-bmp", "pil-p-png", "pil-rgb-bmp", "pil-rgb-png"):
        os.makedirs(os.path.join(out, folder), exist_ok=True)
    for name in names:
        x, y, w, h, index, colour, _ = wanted[name]
        stem = name[:-4]
        with Image.open(os.path.join(pictures, name)) as picture:
            if picture.mode != "P":
                raise SystemExit(f"{name}: Pillow reads it as {picture.mode}, not as a paletted picture")
            paletted = picture.copy()
        ImageDraw.Draw(paletted).rectangle([x, y, x + w - 1, y + h - 1], fill=index)
        paletted.save(os.path.join(out, "pil-p-bmp", name))
        paletted.save(os.path.join(out, "pil-p-png", stem + ".png"))
        with Image.open(os.path.join(pictures, name)) as picture:
            rgb = picture.convert("RGB")
        ImageDraw.Draw(rgb).rectangle([x, y, x + w - 1, y + h - 1], fill=colour)
        rgb.save(os.path.join(out, "pil-rgb-bmp", name))
        rgb.save(os.path.join(out, "pil-rgb-png", stem + ".png"))


def check(expected, converted, names):
    wanted = edits(expected)
    bad = 0
    for name in names:
        x, y, w, h, index, colour, _ = wanted[name]
        palette, pixels = raw(expected, name)
        width, height = size_of(expected, name)
        for j in range(y, y + h):
            for i in range(x, x + w):
                if palette[pixels[j * width + i]] != colour:
                    pixels[j * width + i] = index
        with Image.open(os.path.join(converted, name)) as got:
            got_palette = got.getpalette()[:768]
            same = (
                got.mode == "P"
                and got.size == (width, height)
                and got.tobytes() == bytes(pixels)
                and got_palette == [c for entry in palette for c in entry]
            )
        if not same:
            print(f"{name}: the converted picture is not the edit")
            bad += 1
    return 1 if bad else 0


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "pillow":
        pillow(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
        return 0
    if len(sys.argv) >= 4 and sys.argv[1] == "check":
        return check(sys.argv[2], sys.argv[3], sys.argv[4:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
