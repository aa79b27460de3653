#!/usr/bin/env python3
"""Checks a screenshot of the launcher's dialog.

    check_dialog.py SCREENSHOT.png X Y WIDTH HEIGHT MIN-FILL MAX-FILL

X, Y, WIDTH and HEIGHT give the dialog's client area on the screen (as the X
server reports the window). The screenshot must show the dialog at the
screen's top left, a status line with text in it, and a progress bar whose
filled part lies between MIN-FILL and MAX-FILL (fractions of the bar).
Positions inside the dialog come from its template (dialog units), scaled
by the client area's size: the template is 300 by 101 units.
Prints what it measured; exits 1 on a fault.
"""
import subprocess
import sys


def load(path):
    """The screenshot as (width, height, rgb bytes), through ImageMagick."""
    ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                         stdout=subprocess.PIPE).stdout
    fields, at = [], 0
    while len(fields) < 4:  # P6, width, height, maximum
        while ppm[at:at + 1].isspace():
            at += 1
        end = at
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[at:end])
        at = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, ppm[at + 1:]


def main():
    if len(sys.argv) != 8:
        sys.exit(__doc__)
    path = sys.argv[1]
    x0, y0, cw, ch = (int(v) for v in sys.argv[2:6])
    min_fill, max_fill = float(sys.argv[6]), float(sys.argv[7])
    width, height, rgb = load(path)

    def pixel(x, y):
        i = 3 * (y * width + x)
        return rgb[i], rgb[i + 1], rgb[i + 2]

    def area(ux, uy, uw, uh):
        """Screen rectangle of a template rectangle in dialog units."""
        sx, sy = cw / 300.0, ch / 101.0
        return (x0 + round(ux * sx), y0 + round(uy * sy),
                max(1, round(uw * sx)), max(1, round(uh * sy)))

    faults = []
    if x0 > 10 or y0 > 40:
        faults.append("the dialog's client area starts at %d,%d: not at the top left" % (x0, y0))

    # The dialog face is a light grey; the bare screen around it is not.
    face = pixel(x0 + 2, y0 + ch - 3)
    if min(face) < 160:
        faults.append("no dialog face at the client area's bottom left: %r" % (face,))
    outside = pixel(min(width - 1, x0 + cw + 40), min(height - 1, y0 + ch + 40))
    if outside == face:
        faults.append("the screen beside the dialog looks like the dialog")

    # Status line (1006): dark text pixels on the face.
    sx, sy, sw, sh = area(7, 6, 227, 8)
    dark = sum(1 for y in range(sy, sy + sh) for x in range(sx, sx + sw)
               if max(pixel(x, y)) < 100)
    print("status line: %d dark pixels" % dark)
    if dark < 40:
        faults.append("the status line shows no text (%d dark pixels)" % dark)

    # Progress bar (1005): share of the middle row drawn in the bar's colour,
    # which is saturated (blue in Wine's and Windows' classic look), unlike
    # the grey face and the white or grey empty part.
    bx, by, bw, bh = area(7, 19, 286, 11)
    row = [pixel(x, by + bh // 2) for x in range(bx + 3, bx + bw - 3)]
    filled = sum(1 for r, g, b in row if max(r, g, b) - min(r, g, b) > 80)
    fill = filled / len(row)
    print("progress bar: %.2f filled" % fill)
    if not min_fill <= fill <= max_fill:
        faults.append("progress bar %.2f filled, want %.2f..%.2f" % (fill, min_fill, max_fill))

    for fault in faults:
        print("%s: %s" % (path, fault))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
