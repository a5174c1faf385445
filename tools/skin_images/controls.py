"""The skin's control images: buttons in their four states, check boxes, fields, bars and small glyphs.
Each drawing function returns a cairo image surface of the size its control uses."""
import cairo

import palette
import shapes

# The states of a push button, in the order the skin files name them for each image family.
PUSH_STATES = ("normal", "hot", "pushed", "disabled")


# Filled buttons: the accent colour carries white text drawn by the window.
PRIMARY_FILL = {"normal": palette.BLUE, "hot": palette.BLUE_HOT, "pushed": palette.BLUE_PUSHED,
                "disabled": palette.BLUE_DISABLED}

# Light buttons with dark text: (fill, border).
SECONDARY_LOOK = {
    "normal": (palette.WHITE, palette.BORDER),
    "hot": (palette.BLUE_TINT_1, palette.BLUE_TINT_3),
    "pushed": (palette.BLUE_TINT_2, palette.BLUE),
    "disabled": (palette.SURFACE_DISABLED, palette.BORDER_LIGHT),
}

# Buttons outlined in the accent colour, with accent-coloured text: (fill, border).
OUTLINE_LOOK = {
    "normal": (palette.WHITE, palette.BLUE),
    "hot": (palette.BLUE_TINT_1, palette.BLUE_HOT),
    "pushed": (palette.BLUE_TINT_2, palette.BLUE_PUSHED),
    "disabled": (palette.SURFACE_DISABLED, palette.BORDER_LIGHT),
}

# Borderless glyph buttons (close, minimise, folder picker): (plate behind the glyph or None, glyph).
GLYPH_LOOK = {
    "normal": (None, palette.GREY),
    "hot": (palette.BLUE_TINT_1, palette.BLUE),
    "pushed": (palette.BLUE_TINT_2, palette.BLUE_PUSHED),
    "disabled": (None, palette.GLYPH_DISABLED),
}

# Fields (drop-down, folder frame): (fill, border, arrow).
FIELD_LOOK = {
    "normal": (palette.WHITE, palette.BORDER, palette.GREY),
    "hot": (palette.WHITE, palette.BLUE_TINT_3, palette.BLUE),
    "pushed": (palette.BLUE_TINT_1, palette.BLUE, palette.BLUE),
    "disabled": (palette.SURFACE_DISABLED, palette.BORDER_LIGHT, palette.GLYPH_DISABLED),
}

# Square check boxes: (fill, border, tick colour or None).
CHECK_LOOK = {
    "off": (palette.WHITE, palette.hex_colour("#B5B9BF"), None),
    "off_hot": (palette.WHITE, palette.BLUE, None),
    "on": (palette.BLUE, palette.BLUE, palette.WHITE),
    "on_hot": (palette.BLUE_HOT, palette.BLUE_HOT, palette.WHITE),
    "off_disabled": (palette.SURFACE_DISABLED, palette.BORDER_LIGHT, None),
}

CHECK_SIZE = 16
GLYPH_BUTTON_SIZE = 24


def pill_button(width, height, fill):
    surface, ctx = shapes.new_surface(width, height)
    shapes.fill_rounded(ctx, 0, 0, width, height, height / 2.0, fill)
    return surface


def framed_pill_button(width, height, look):
    fill, border = look
    surface, ctx = shapes.new_surface(width, height)
    shapes.framed_rounded(ctx, width, height, height / 2.0, fill, border)
    return surface


def primary_button(width, height, state):
    return pill_button(width, height, PRIMARY_FILL[state])


def secondary_button(width, height, state):
    return framed_pill_button(width, height, SECONDARY_LOOK[state])


def outline_button(width, height, state):
    return framed_pill_button(width, height, OUTLINE_LOOK[state])


def emphasised_hot_button(width, height):
    """The hot state with a light inner ring: for a button that should invite the click more."""
    surface, ctx = shapes.new_surface(width, height)
    shapes.fill_rounded(ctx, 0, 0, width, height, height / 2.0, palette.BLUE_HOT)
    shapes.rounded_rect(ctx, 2.5, 2.5, width - 5, height - 5, height / 2.0 - 2.5)
    ctx.set_source_rgba(*palette.WHITE, 0.55)
    ctx.set_line_width(1)
    ctx.stroke()
    return surface


def glyph_button(state, draw_glyph):
    """A 24-pixel button: the glyph alone, on a soft rounded plate when hot or pushed."""
    size = GLYPH_BUTTON_SIZE
    plate, glyph = GLYPH_LOOK[state]
    surface, ctx = shapes.new_surface(size, size)
    if plate:
        shapes.fill_rounded(ctx, 0, 0, size, size, 5, plate)
    draw_glyph(ctx, glyph)
    return surface


def close_glyph(ctx, colour):
    shapes.stroke_polyline(ctx, [(7.5, 7.5), (16.5, 16.5)], 1.6, colour)
    shapes.stroke_polyline(ctx, [(16.5, 7.5), (7.5, 16.5)], 1.6, colour)


def minimise_glyph(ctx, colour):
    # Two whole pixel rows centred like the close cross: as heavy as its strokes and not blurred.
    ctx.rectangle(7, 11, 10, 2)
    ctx.set_source_rgb(*colour)
    ctx.fill()


def folder_glyph(ctx, colour):
    ctx.move_to(5.5, 17.5)
    ctx.line_to(5.5, 6.5)
    ctx.line_to(10, 6.5)
    ctx.line_to(11.5, 8.5)
    ctx.line_to(18.5, 8.5)
    ctx.line_to(18.5, 17.5)
    ctx.close_path()
    ctx.set_line_width(1.5)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.set_source_rgb(*colour)
    ctx.stroke()
    shapes.stroke_polyline(ctx, [(5.5, 11), (18.5, 11)], 1.5, colour, cairo.LINE_CAP_BUTT)


def chevron_down_glyph(ctx, colour):
    shapes.chevron(ctx, 12, 12, 4, 4, 1.6, colour, pointing_down=True)


def chevron_up_glyph(ctx, colour):
    shapes.chevron(ctx, 12, 12, 4, 4, 1.6, colour, pointing_down=False)


def small_arrow(pointing_down):
    """The 8-pixel arrow beside the settings toggle, in its grey text colour."""
    surface, ctx = shapes.new_surface(8, 8)
    shapes.chevron(ctx, 4, 4, 3, 3, 1.5, palette.GREY, pointing_down)
    return surface


def check_box(look):
    fill, border, tick_colour = CHECK_LOOK[look]
    size = CHECK_SIZE
    surface, ctx = shapes.new_surface(size, size)
    shapes.framed_rounded(ctx, size, size, 3, fill, border)
    if tick_colour:
        shapes.tick(ctx, 1.0, 0, 0, 1.8, tick_colour)
    return surface


def field(width, height, state, arrow):
    """A white field with a thin frame and, for a drop-down, its arrow centred in the last 32 pixels."""
    fill, border, arrow_colour = FIELD_LOOK[state]
    surface, ctx = shapes.new_surface(width, height)
    shapes.framed_rounded(ctx, width, height, 4, fill, border)
    if arrow:
        shapes.chevron(ctx, width - 16, height / 2.0, 4, 4, 1.6, arrow_colour, pointing_down=state != "pushed")
    return surface


def bar(width, height, colour):
    """A bar with fully rounded ends, for the progress track and its filled part."""
    surface, ctx = shapes.new_surface(width, height)
    shapes.fill_rounded(ctx, 0, 0, width, height, height / 2.0, colour)
    return surface


def line(width, height, colour):
    surface, ctx = shapes.new_surface(width, height)
    ctx.rectangle(0, 0, width, height)
    ctx.set_source_rgb(*colour)
    ctx.fill()
    return surface


def panel(width, height):
    """A plain window surface with a hairline frame."""
    surface, ctx = shapes.new_surface(width, height)
    shapes.framed_rounded(ctx, width, height, 0, palette.WHITE, palette.BORDER_LIGHT)
    return surface


STATUS_ICON_SIZE = 56


def status_icon(kind):
    """A round sign: the accent colour with a tick for success and information, amber with an
    exclamation mark for warnings and failures."""
    size = STATUS_ICON_SIZE
    centre = size / 2.0
    surface, ctx = shapes.new_surface(size, size)
    if kind == "success":
        shapes.circle(ctx, centre, centre, centre - 1, palette.BLUE)
        shapes.stroke_polyline(ctx, [(17, 29), (25, 37), (39.5, 21.5)], 4.5, palette.WHITE)
    else:
        shapes.circle(ctx, centre, centre, centre - 1, palette.AMBER)
        shapes.stroke_polyline(ctx, [(centre, 16), (centre, 32)], 5, palette.WHITE)
        shapes.circle(ctx, centre, 40.5, 3, palette.WHITE)
    return surface
