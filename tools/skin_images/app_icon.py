"""The application icon: a downward arrow into an open tray, white on a blue rounded square. Each size
has its own pixel geometry so that the small ones stay sharp instead of being scaled down."""
import struct

import cairo

import palette
import shapes

# Per size, in pixels: the square's corner radius; the stem (left, right, top); the head (base line, half
# width, tip); the tray (left and right outer edges, top of its sides, bottom outer edge, thickness).
# The 16 and 32 pixel forms keep every straight edge on the pixel grid; the larger ones round the ends. At
# 16 pixels a smooth head would blur into grey, so it is built of whole pixel rows instead.
GEOMETRY = {
    16: dict(radius=3, stem=(7, 9, 2), head=(7, 4, 11), tray=(2, 14, 9, 14, 1), round_ends=False,
             stepped_head=True),
    32: dict(radius=6, stem=(14, 18, 5), head=(15, 8, 23), tray=(5, 27, 18, 27, 2), round_ends=False),
    48: dict(radius=10, stem=(21, 27, 8), head=(22, 11, 33), tray=(8, 40, 27, 40, 3), round_ends=True),
    256: dict(radius=56, stem=(114, 142, 40), head=(114, 60, 174), tray=(44, 212, 144, 214, 18),
              round_ends=True),
}

SIZES = sorted(GEOMETRY)


def _draw_head(ctx, geometry, centre):
    base, half, tip = geometry["head"]
    if geometry.get("stepped_head"):
        for row in range(tip - base):
            ctx.rectangle(centre - half + row, base + row, 2 * (half - row), 1)
        ctx.fill()
        return
    ctx.move_to(centre - half, base)
    ctx.line_to(centre + half, base)
    ctx.line_to(centre, tip)
    ctx.close_path()
    if geometry["round_ends"]:
        # Softens the head's three corners by the same amount as the tray's ends.
        ctx.set_line_join(cairo.LINE_JOIN_ROUND)
        ctx.set_line_width(geometry["tray"][4] * 0.5)
        ctx.fill_preserve()
        ctx.stroke()
    else:
        ctx.fill()


def draw_glyph(ctx, geometry, colour):
    """The arrow and tray of one geometry entry, in the current coordinates."""
    ctx.set_source_rgb(*colour)
    stem_left, stem_right, stem_top = geometry["stem"]
    base = geometry["head"][0]
    centre = (stem_left + stem_right) / 2.0
    round_ends = geometry["round_ends"]
    if round_ends:
        # A stem with a rounded top; its lower end hides under the head.
        radius = (stem_right - stem_left) / 2.0
        shapes.rounded_rect(ctx, stem_left, stem_top, stem_right - stem_left, base - stem_top + radius, radius)
    else:
        ctx.rectangle(stem_left, stem_top, stem_right - stem_left, base - stem_top)
    ctx.fill()
    _draw_head(ctx, geometry, centre)
    left, right, lip, bottom, thickness = geometry["tray"]
    inset = thickness / 2.0
    points = [(left + inset, lip), (left + inset, bottom - inset), (right - inset, bottom - inset),
              (right - inset, lip)]
    cap = cairo.LINE_CAP_ROUND if round_ends else cairo.LINE_CAP_BUTT
    ctx.set_line_join(cairo.LINE_JOIN_ROUND if round_ends else cairo.LINE_JOIN_MITER)
    ctx.move_to(*points[0])
    for point in points[1:]:
        ctx.line_to(*point)
    ctx.set_line_width(thickness)
    ctx.set_line_cap(cap)
    ctx.stroke()


def draw_icon(size):
    geometry = GEOMETRY[size]
    surface, ctx = shapes.new_surface(size, size)
    shapes.fill_rounded(ctx, 0, 0, size, size, geometry["radius"], palette.BLUE)
    draw_glyph(ctx, geometry, palette.WHITE)
    return surface


def ico_bytes(png_by_size):
    """An .ico container holding each size as a PNG image (the form Windows Vista introduced, which
    gdk-pixbuf's loader also reads). A 256-pixel entry writes 0 for its width and height."""
    sizes = sorted(png_by_size)
    header = struct.pack("<HHH", 0, 1, len(sizes))
    offset = len(header) + 16 * len(sizes)
    directory = b""
    for size in sizes:
        data = png_by_size[size]
        edge = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + directory + b"".join(png_by_size[size] for size in sizes)


def ico_entries(data):
    """The (edge length, PNG bytes) pairs of an .ico file written by ico_bytes."""
    count = struct.unpack_from("<H", data, 4)[0]
    entries = []
    for index in range(count):
        edge, _, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
        entries.append((edge or 256, data[offset:offset + length]))
    return entries
