#!/usr/bin/env python3
"""Checks the resources inside a built launcher program (a PE file).

    check_resources.py PROGRAM.exe

The dialog QUORVEL must be, in language English (United States), exactly the
template the launcher's window code and the reporting rely on: caption,
font, styles, and every control's id, class, text, position, size and
styles in template order. The icon group 106 must hold 256, 128, 48, 32 and
16 pixel images at 32 bits per pixel, each image really of its size.
Prints one line per fault and exits 1 when there is any; 0 and "resources
ok" otherwise.
"""
import struct
import sys

RT_ICON, RT_DIALOG, RT_GROUP_ICON = 3, 5, 14
LANG_EN_US = 0x0409

WS_POPUP, WS_CHILD, WS_VISIBLE = 0x80000000, 0x40000000, 0x10000000
WS_CAPTION, WS_BORDER, WS_SYSMENU = 0x00C00000, 0x00800000, 0x00080000
WS_GROUP, WS_TABSTOP = 0x00020000, 0x00010000
DS_SETFONT, DS_MODALFRAME = 0x40, 0x80
BS_PUSHBUTTON, SS_LEFT = 0, 0

# Classes by name; a template may give the predefined ones as atoms.
ATOMS = {0x80: "button", 0x81: "edit", 0x82: "static", 0x83: "listbox",
         0x84: "scrollbar", 0x85: "combobox"}

DIALOG = {
    "style": WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    "rect": (0, 0, 300, 101),
    "menu": None,
    "class": None,
    "caption": "Halvoran Launcher",
    "font": (8, "MS Sans Serif"),
}
CHILD = WS_CHILD | WS_VISIBLE
CONTROLS = [  # id, class, text (None: any), x, y, cx, cy, style
    (1007, "button", "Cancel", 243, 3, 50, 14, CHILD | BS_PUSHBUTTON | WS_TABSTOP),
    (1005, "msctls_progress32", "Progress1", 7, 19, 286, 11, CHILD | WS_BORDER),
    (1006, "static", None, 7, 6, 227, 8, CHILD | SS_LEFT | WS_GROUP),
    (1012, "static", "Recent Problems:", 7, 33, 227, 8, CHILD | SS_LEFT | WS_GROUP),
    (1008, "static", "Problem Report 1", 20, 46, 273, 8, CHILD | SS_LEFT | WS_GROUP),
    (1009, "static", "Problem Report 2", 20, 59, 273, 8, CHILD | SS_LEFT | WS_GROUP),
    (1010, "static", "Problem Report 3", 20, 72, 273, 8, CHILD | SS_LEFT | WS_GROUP),
    (1011, "static", "Problem Report 4", 20, 85, 273, 8, CHILD | SS_LEFT | WS_GROUP),
]
ICON_SIZES = [256, 128, 48, 32, 16]


class PeImage:
    """The resource tree of a PE file: {type: {name: {language: bytes}}}."""

    def __init__(self, data):
        self.data = data
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        _, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        (magic,) = struct.unpack_from("<H", data, optional)
        directories = optional + (96 if magic == 0x10B else 112)
        self.rsrc_rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, vsize, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((rva, max(vsize, raw_size), raw_offset))
        self.base = self.offset(self.rsrc_rva)
        self.tree = self.directory(0, 3)

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("address %#x is in no section" % rva)

    def name(self, field):
        if field & 0x80000000:
            at = self.base + (field & 0x7FFFFFFF)
            (length,) = struct.unpack_from("<H", self.data, at)
            return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return field

    def directory(self, at, levels):
        at += self.base
        named, numbered = struct.unpack_from("<HH", self.data, at + 12)
        result = {}
        for i in range(named + numbered):
            field, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
            key = self.name(field)
            if target & 0x80000000:
                result[key] = self.directory(target & 0x7FFFFFFF, levels - 1)
            else:
                rva, size = struct.unpack_from("<II", self.data, self.base + target)
                start = self.offset(rva)
                result[key] = self.data[start:start + size]
        return result


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt):
        values = struct.unpack_from(fmt, self.data, self.at)
        self.at += struct.calcsize(fmt)
        return values if len(values) > 1 else values[0]

    def text(self):
        end = self.at
        while self.data[end:end + 2] != b"\0\0":
            end += 2
        value = self.data[self.at:end].decode("utf-16-le")
        self.at = end + 2
        return value

    def name_or_ordinal(self):
        if self.data[self.at:self.at + 2] == b"\xff\xff":
            self.at += 2
            return self.take("<H")
        value = self.text()
        return value if value else None

    def align(self, n):
        self.at = (self.at + n - 1) // n * n


def parse_dialog(data):
    r = Reader(data)
    if data[2:4] == b"\xff\xff":
        raise ValueError("an extended template (DIALOGEX), not a DIALOG")
    dialog = {}
    dialog["style"], _exstyle, count = r.take("<IIH")
    dialog["rect"] = r.take("<hhhh")
    dialog["menu"] = r.name_or_ordinal()
    dialog["class"] = r.name_or_ordinal()
    dialog["caption"] = r.text()
    if dialog["style"] & DS_SETFONT:
        dialog["font"] = (r.take("<H"), r.text())
    controls = []
    for _ in range(count):
        r.align(4)
        style, _exstyle, x, y, cx, cy, ident = r.take("<IIhhhhH")
        kind = r.name_or_ordinal()
        kind = ATOMS.get(kind, kind) if isinstance(kind, int) else kind.lower()
        text = r.name_or_ordinal()
        extra = r.take("<H")
        r.at += extra
        controls.append((ident, kind, text or "", x, y, cx, cy, style))
    return dialog, controls


def image_size(data):
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        width, height, depth, colour = struct.unpack_from(">IIBB", data, 16)
        return width, height, 32 if (depth, colour) == (8, 6) else -1
    _, width, height, _, bits = struct.unpack_from("<IiiHH", data, 0)
    return width, height // 2, bits


def check(path):
    faults = []
    with open(path, "rb") as f:
        image = PeImage(f.read())
    tree = image.tree

    dialogs = tree.get(RT_DIALOG, {})
    if "QUORVEL" not in dialogs:
        faults.append("no dialog named QUORVEL (dialogs: %r)" % list(dialogs))
    else:
        languages = dialogs["QUORVEL"]
        if list(languages) != [LANG_EN_US]:
            faults.append("dialog QUORVEL languages %s, want 0x409" % [hex(l) for l in languages])
        for language, data in languages.items():
            dialog, controls = parse_dialog(data)
            for key, want in DIALOG.items():
                if dialog.get(key) != want:
                    faults.append("dialog %s is %r, want %r" % (key, dialog.get(key), want))
            if len(controls) != len(CONTROLS):
                faults.append("dialog has %d controls, want %d" % (len(controls), len(CONTROLS)))
            for n, (got, want) in enumerate(zip(controls, CONTROLS), 1):
                fields = ("id", "class", "text", "x", "y", "cx", "cy", "style")
                for field, g, w in zip(fields, got, want):
                    if w is not None and g != w:
                        g, w = (hex(g), hex(w)) if field == "style" else (g, w)
                        faults.append("control %d (id %d): %s is %r, want %r" %
                                      (n, want[0], field, g, w))

    groups = tree.get(RT_GROUP_ICON, {})
    if list(groups) != [106]:
        faults.append("icon groups %r, want [106]" % list(groups))
    icons = tree.get(RT_ICON, {})
    for data in groups.get(106, {}).values():
        _, kind, count = struct.unpack_from("<HHH", data, 0)
        sizes = []
        for i in range(count):
            width, height, _, _, _, bits, _, ident = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
            width, height = width or 256, height or 256
            sizes.append(width)
            if width != height or bits != 32:
                faults.append("icon %d: %dx%d at %d bits, want square at 32" %
                              (ident, width, height, bits))
            if ident not in icons:
                faults.append("icon group names image %d, which is missing" % ident)
                continue
            for pixels in icons[ident].values():
                if image_size(pixels) != (width, height, 32):
                    faults.append("icon image %d is %r, its entry says %dx%d at 32 bits" %
                                  (ident, image_size(pixels), width, height))
        if kind != 1 or sizes != ICON_SIZES:
            faults.append("icon group 106 holds sizes %r, want %r" % (sizes, ICON_SIZES))
    return faults


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_resources.py PROGRAM.exe")
    faults = check(sys.argv[1])
    for fault in faults:
        print("%s: %s" % (sys.argv[1], fault))
    if faults:
        sys.exit(1)
    print("%s: resources ok" % sys.argv[1])


if __name__ == "__main__":
    main()
