#!/usr/bin/python3
"""Lays the bundle's images out as the screens show them, for a person to
look at: the camera overlay with and without its help, the review buttons,
the five effect panel pages, and every image on its own. The screens are
mock-ups from the frames of the views, not screenshots of the app.

Usage: contact_sheet.py BUNDLE_DIR OUTPUT.png [SCALE [SCREEN]]
With SCREEN (0 to 8) only that screen is drawn, at full size. Needs rsvg-convert (librsvg2-bin)."""

import base64
import os
import subprocess
import sys
import tempfile

LOOK_CENTRES = [(160, 124), (100, 154), (70, 214), (100, 274), (220, 274), (250, 214), (160, 304), (220, 154)]
PAGES = ["TonalixFilter", "TonalixCurve", "TonalixAdjust", "TonalixVignette", "TonalixTemp"]
TAB_ICONS = ["IconFilter", "IconCurve", "IconParameter", "IconVignetting", "IconTemp"]
SLIDERS = {2: [(163, 0.5), (199, 0.5), (235, 0.5)], 3: [(181, 0.0), (217, 0.3)], 4: [(199, 0.5)]}


class Sheet:
    def __init__(self, bundle, scale):
        self.bundle = bundle
        self.suffix = "@2x.png" if scale >= 2 else ".png"
        self.parts = []
        self.missing = set()

    def image(self, name, x, y, w, h, opacity=1.0):
        path = os.path.join(self.bundle, name + self.suffix)
        if not os.path.exists(path):
            self.missing.add(name)
            return
        with open(path, "rb") as f:
            data = base64.b64encode(f.read()).decode("ascii")
        self.parts.append(
            f'<image x="{x}" y="{y}" width="{w}" height="{h}" opacity="{opacity}" '
            f'preserveAspectRatio="none" href="data:image/png;base64,{data}"/>')

    def raw(self, text):
        self.parts.append(text)

    def label(self, text, x, y):
        self.raw(f'<text x="{x}" y="{y}" font-family="DejaVu Sans" font-size="12" fill="#222">{text}</text>')


def viewfinder(sheet):
    sheet.raw('<rect width="320" height="427" fill="#808080"/>')


def overlay(sheet, help_shown):
    viewfinder(sheet)
    sheet.image("Grid", 0, 0, 320, 427)
    sheet.image("FrontCamera", 27, 7, 50, 40)
    sheet.image("ExpUnlocked", 249, 7, 35, 40)
    sheet.image("CameraToolBar", 0, 427, 320, 53)
    sheet.image("FlashAuto", 143, 10, 34, 34)
    sheet.image("Gradation", 0, 421, 320, 6, 0.3)
    sheet.image("SliderBackground", 35, 380, 250, 20, 0.7)
    sheet.image("ZoomObject", 45, 375, 30, 30)
    if help_shown:
        sheet.image("HelpCamera", 0, 0, 320, 480, 0.9)
    else:
        sheet.image("Focus", 124, 177.5, 72, 72)
        sheet.raw('<text x="160" y="218" font-family="DejaVu Sans" font-weight="bold" font-size="10" '
                  'fill="#d0ffc4" stroke="#177300" stroke-opacity="0.7" stroke-width="1" paint-order="stroke" '
                  'text-anchor="middle">AUTOFOCUS</text>')


def review(sheet):
    viewfinder(sheet)
    sheet.raw('<rect width="320" height="480" fill="#000" opacity="0.2"/>')
    sheet.raw('<rect x="5" y="95.5" width="310" height="235" fill="#fff"/>'
              '<rect x="10" y="100.5" width="300" height="225" fill="#5b7da3"/>')
    y = 225 / 2 + 223
    for name, x in (("Retake", 30), ("Rotate", 130), ("Save", 230)):
        sheet.image(name, x, y, 60, 40)


def panel(sheet, page, look=4, xpro=0, bw=2):
    viewfinder(sheet)
    sheet.raw('<rect y="427" width="320" height="53" fill="#111"/>')
    for i, icon in enumerate(TAB_ICONS):
        cx = 320 / 6 * (i + 0.5)
        if i == page:
            sheet.raw(f'<rect x="{cx - 24}" y="429" width="48" height="49" rx="4" fill="#fff" opacity="0.15"/>')
        sheet.image(icon, cx - 15, 432, 30, 30)
    sheet.image(PAGES[page], 20, 74, 280, 280)
    if page > 0:
        sheet.image("ResetSettings", 120, 85, 80, 40)
    if page == 0:
        if look == 1:
            sheet.image(f"XProMode{xpro}", 44, 60, 95, 65)
        elif look == 4:
            sheet.image(f"BWMode{bw}", 149, 274, 150, 95, 0.9)
        for index, (cx, cy) in enumerate(LOOK_CENTRES):
            name = f"Matrix{index}" if index == look else f"Matrix{index}Off"
            sheet.image(name, cx - 25.5, cy - 25.5, 51, 51)
    elif page == 1:
        points = [(0, 0), (0.295, 0.205), (0.485, 0.505), (0.705, 0.795), (1, 1)]
        centres = [(65 + x * 170 + 10, 119 + 180 - y * 170) for x, y in points]
        path = "M" + "L".join(f"{x:.1f} {y:.1f}" for x, y in centres)
        sheet.raw(f'<path d="{path}" fill="none" stroke="#4d4d4d" stroke-width="1" stroke-linecap="round"/>')
        for cx, cy in centres:
            sheet.image("SliderPoint", cx - 15, cy - 15, 30, 30)
    else:
        for y, fraction in SLIDERS[page]:
            sheet.raw(f'<circle cx="{91 + 14 + fraction * 112}" cy="{y + 15}" r="12" fill="#fff" '
                      'stroke="#000" stroke-opacity="0.3"/>')
    sheet.image("Close", 267, 427, 53, 53)


def all_images(sheet, names, columns=6):
    for i, name in enumerate(names):
        x, y = (i % columns) * 110, (i // columns) * 100
        sheet.raw(f'<rect x="{x}" y="{y}" width="104" height="94" fill="#6d6d6d"/>')
        sheet.image(name, x + 2, y + 2, 100, 74)
        sheet.raw(f'<text x="{x + 52}" y="{y + 89}" font-family="DejaVu Sans" font-size="9" fill="#fff" '
                  f'text-anchor="middle">{name}</text>')


def read_names(list_path):
    names = []
    with open(list_path) as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if line:
                names.append(line[0])
    return names


def main():
    if len(sys.argv) not in (3, 4, 5):
        sys.exit(__doc__)
    bundle, output = sys.argv[1], sys.argv[2]
    scale = float(sys.argv[3]) if len(sys.argv) >= 4 else 2
    only = int(sys.argv[4]) if len(sys.argv) == 5 else None
    sheet = Sheet(bundle, scale)
    screens = [("Overlay with help", lambda s: overlay(s, True)),
               ("Overlay", lambda s: overlay(s, False)),
               ("Review", review)]
    screens += [(PAGES[p], lambda s, p=p: panel(s, p)) for p in range(5)]
    screens += [("Filter, look 1", lambda s: panel(s, 0, look=1, xpro=1))]
    if only is not None:
        screens[only][1](sheet)
        render(sheet, 320, 480, scale, output)
        return
    for i, (title, draw) in enumerate(screens):
        x, y = (i % 5) * 340, (i // 5) * 510
        sheet.label(title, x, y + 14)
        sheet.raw(f'<g transform="translate({x} {y + 22})"><svg width="320" height="480" overflow="hidden">')
        draw(sheet)
        sheet.raw('</svg></g>')
    here = os.path.dirname(os.path.abspath(__file__))
    names = read_names(os.path.join(here, "..", "..", "resources", "images", "images.list"))
    sheet.raw('<g transform="translate(0 1040)">')
    all_images(sheet, names, columns=15)
    sheet.raw('</g>')
    rows = (len(names) + 14) // 15
    width, height = 5 * 340, 1040 + rows * 100
    render(sheet, width, height, scale, output)


def render(sheet, width, height, scale, output):
    svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}"><rect width="100%" height="100%" fill="#f4f4f4"/>'
           + "".join(sheet.parts) + "</svg>")
    with tempfile.NamedTemporaryFile("w", suffix=".svg", delete=False) as f:
        f.write(svg)
        temp = f.name
    try:
        subprocess.run(["rsvg-convert", "--zoom", str(scale), "--output", output, temp], check=True)
    finally:
        os.unlink(temp)
    if sheet.missing:
        print("missing:", " ".join(sorted(sheet.missing)), file=sys.stderr)


if __name__ == "__main__":
    main()
