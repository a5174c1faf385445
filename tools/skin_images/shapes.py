"""Path and stroke helpers shared by the drawings. Coordinates are in pixels. Frames are a filled shape
with a smaller one filled over it rather than a stroke, so that a 1-pixel frame covers whole pixels."""
import math

import cairo


def new_surface(width, height):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    return surface, cairo.Context(surface)


def rounded_rect(ctx, x, y, width, height, radius):
    radius = min(radius, width / 2.0, height / 2.0)
    ctx.new_sub_path()
    ctx.arc(x + width - radius, y + radius, radius, -math.pi / 2, 0)
    ctx.arc(x + width - radius, y + height - radius, radius, 0, math.pi / 2)
    ctx.arc(x + radius, y + height - radius, radius, math.pi / 2, math.pi)
    ctx.arc(x + radius, y + radius, radius, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def fill_rounded(ctx, x, y, width, height, radius, colour):
    rounded_rect(ctx, x, y, width, height, radius)
    ctx.set_source_rgb(*colour)
    ctx.fill()


def framed_rounded(ctx, width, height, radius, fill, border):
    """A box filling the whole surface with a 1-pixel border inside its edge."""
    fill_rounded(ctx, 0, 0, width, height, radius, border)
    fill_rounded(ctx, 1, 1, width - 2, height - 2, max(radius - 1, 0), fill)


def stroke_polyline(ctx, points, width, colour, cap=cairo.LINE_CAP_ROUND):
    ctx.move_to(*points[0])
    for point in points[1:]:
        ctx.line_to(*point)
    ctx.set_line_width(width)
    ctx.set_line_cap(cap)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.set_source_rgb(*colour)
    ctx.stroke()


def chevron(ctx, centre_x, centre_y, half_width, height, width, colour, pointing_down=True):
    """An open arrow head of the given stroke width, its bounding box centred on the point."""
    top = centre_y - height / 2.0
    bottom = centre_y + height / 2.0
    tip, ends = (bottom, top) if pointing_down else (top, bottom)
    stroke_polyline(ctx, [(centre_x - half_width, ends), (centre_x, tip), (centre_x + half_width, ends)],
                    width, colour)


def tick(ctx, scale, offset_x, offset_y, width, colour):
    """The check mark, drawn in a 16-unit box."""
    points = [(3.8, 8.3), (6.9, 11.2), (12.2, 5.2)]
    stroke_polyline(ctx, [(offset_x + x * scale, offset_y + y * scale) for x, y in points], width, colour)


def circle(ctx, centre_x, centre_y, radius, colour):
    ctx.new_sub_path()
    ctx.arc(centre_x, centre_y, radius, 0, 2 * math.pi)
    ctx.set_source_rgb(*colour)
    ctx.fill()


def ring(ctx, centre_x, centre_y, radius, width, colour, dashes=None):
    ctx.new_sub_path()
    ctx.arc(centre_x, centre_y, radius, 0, 2 * math.pi)
    ctx.set_line_width(width)
    ctx.set_source_rgb(*colour)
    if dashes:
        ctx.set_dash(dashes)
    ctx.stroke()
    ctx.set_dash([])
