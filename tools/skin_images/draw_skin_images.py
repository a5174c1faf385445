#!/usr/bin/python3
"""Draws the installer's skin images, its background picture and its application icon into resources/.

Run with Debian's Python, which has python3-cairo:
    /usr/bin/python3 tools/skin_images/draw_skin_images.py            # write the files
    /usr/bin/python3 tools/skin_images/draw_skin_images.py --check    # compare with the committed ones
    /usr/bin/python3 tools/skin_images/draw_skin_images.py --contact-sheet /tmp/sheet.png

The drawings use no randomness, clock or font, so the same cairo gives the same files byte for byte.
"""
import argparse
import io
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # keeps the source folder free of caches

try:
    import cairo
except ImportError:
    sys.exit("draw_skin_images: needs python3-cairo; run it with /usr/bin/python3")

import app_icon
import catalogue
import contact_sheet

RESOURCES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources"))


def draw_all():
    return {name: catalogue.file_bytes(draw) for name, draw in catalogue.images().items()}


def write_all(files, folder):
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)


def _pixels(data):
    surface = cairo.ImageSurface.create_from_png(io.BytesIO(data))
    return surface.get_width(), surface.get_height(), bytes(surface.get_data())


def difference(expected, actual, name, tolerance):
    """None when the two files show the same picture, else a short description. PNG bytes may differ
    between zlib or libpng versions without the picture changing, so PNGs are compared by pixels; another
    cairo may also shade edge pixels a little differently, which tolerance (in channel levels) allows."""
    if expected == actual:
        return None
    if name.endswith(".ico"):
        expected_images = app_icon.ico_entries(expected)
        actual_images = app_icon.ico_entries(actual)
        if [size for size, _ in expected_images] != [size for size, _ in actual_images]:
            return "other icon sizes"
        pairs = [(old, new) for (_, old), (_, new) in zip(expected_images, actual_images)]
    else:
        pairs = [(expected, actual)]
    for expected_png, actual_png in pairs:
        expected_w, expected_h, expected_pixels = _pixels(expected_png)
        actual_w, actual_h, actual_pixels = _pixels(actual_png)
        if (expected_w, expected_h) != (actual_w, actual_h):
            return f"size {actual_w}x{actual_h}, committed {expected_w}x{expected_h}"
        deltas = [abs(a - b) for a, b in zip(expected_pixels, actual_pixels) if a != b]
        if deltas and max(deltas) > tolerance:
            return f"{len(deltas)} channel values differ, by up to {max(deltas)}"
    return None


def check(files, folder, tolerance):
    """Re-draws into a temporary folder and compares with the files in folder; returns the problems."""
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        write_all(files, scratch)
        for name in files:
            committed = os.path.join(folder, name)
            if not os.path.exists(committed):
                problems.append(f"{name}: missing")
                continue
            with open(committed, "rb") as handle:
                expected = handle.read()
            with open(os.path.join(scratch, name), "rb") as handle:
                actual = handle.read()
            problem = difference(expected, actual, name, tolerance)
            if problem:
                problems.append(f"{name}: {problem}")
    skin = os.path.join(folder, catalogue.SKIN)
    drawn = {name for name in files if name.startswith(catalogue.SKIN)}
    if os.path.isdir(skin):
        for entry in sorted(os.listdir(skin)):
            if entry.endswith(".png") and catalogue.SKIN + entry not in drawn:
                problems.append(f"{catalogue.SKIN}{entry}: not drawn by this generator")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=RESOURCES, help="resources folder to write to or check (default: %(default)s)")
    parser.add_argument("--check", action="store_true", help="compare a fresh drawing with the files in --out")
    parser.add_argument("--tolerance", type=int, default=0, metavar="LEVELS",
                        help="with --check, accept pixels that differ by at most this many levels per channel")
    parser.add_argument("--contact-sheet", metavar="PNG", help="also write a review sheet with every image")
    args = parser.parse_args()

    files = draw_all()
    if args.contact_sheet:
        contact_sheet.render(files, args.contact_sheet)
    if args.check:
        problems = check(files, args.out, args.tolerance)
        for problem in problems:
            print(problem)
        if problems:
            return 1
        print(f"{len(files)} files match")
        return 0
    write_all(files, args.out)
    print(f"wrote {len(files)} files under {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
