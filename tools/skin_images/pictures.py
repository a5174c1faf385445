"""The large pictures: the start page's background, the progress page's banner and the placeholder of an
empty browser area. Abstract shapes in tints of the accent colour, no text. The top right corner of
each stays light because the grey window buttons lie there."""
import math

import cairo

import app_icon
import palette
import shapes


def emblem(ctx, centre_x, centre_y, size):
    """The application icon's arrow and tray on a blue rounded square, at any size."""
    geometry = app_icon.GEOMETRY[256]
    scale = size / 256.0
    ctx.save()
    ctx.translate(centre_x - size / 2.0, centre_y - size / 2.0)
    shapes.fill_rounded(ctx, 0, 0, size, size, geometry["radius"] * scale, palette.BLUE)
    ctx.scale(scale, scale)
    app_icon.draw_glyph(ctx, geometry, palette.WHITE)
    ctx.restore()


def soft_shadow(ctx, x, y, width, height, radius, colour, layers=6, spread=1.5, alpha=0.05):
    """A few stacked translucent rounded rectangles under a card: a shadow without a blur filter."""
    for layer in range(layers, 0, -1):
        grow = layer * spread
        shapes.rounded_rect(ctx, x - grow, y - grow + layer, width + 2 * grow, height + 2 * grow,
                            radius + grow)
        ctx.set_source_rgba(*colour, alpha)
        ctx.fill()


def sparkle(ctx, x, y, arm, colour):
    """A small plus sign."""
    shapes.stroke_polyline(ctx, [(x - arm, y), (x + arm, y)], 2, colour)
    shapes.stroke_polyline(ctx, [(x, y - arm), (x, y + arm)], 2, colour)


def background():
    """600 by 400: a light wash with a gently curved lower edge and the emblem in the middle of the
    upper area; the install button sits below it at y 265 and everything below y 320 is plain white
    for the agreement line and the settings toggle."""
    width, height = 600, 400
    surface, ctx = shapes.new_surface(width, height)
    ctx.set_source_rgb(*palette.WHITE)
    ctx.paint()

    # The wash: full width, its lower edge a slow wave that stays above the button.
    ctx.move_to(0, 0)
    ctx.line_to(width, 0)
    ctx.line_to(width, 196)
    ctx.curve_to(470, 240, 330, 176, 190, 214)
    ctx.curve_to(110, 236, 50, 232, 0, 218)
    ctx.close_path()
    ctx.set_source_rgb(*palette.BLUE_TINT_1)
    ctx.fill_preserve()

    # Large soft circles cut by the window's edges and the wave, so the white below stays clean.
    ctx.save()
    ctx.clip()
    shapes.circle(ctx, 548, 22, 96, palette.mix(palette.BLUE_TINT_1, palette.BLUE_TINT_2, 0.45))
    shapes.circle(ctx, 38, 176, 70, palette.mix(palette.BLUE_TINT_1, palette.BLUE_TINT_2, 0.45))
    ctx.restore()

    # Orbit rings around the emblem, and a few small accents on them.
    centre_x, centre_y = 300, 118
    shapes.ring(ctx, centre_x, centre_y, 70, 1.5, palette.BLUE_TINT_2)
    shapes.ring(ctx, centre_x, centre_y, 98, 1.2, palette.BLUE_TINT_2, dashes=[4, 6])
    for angle, radius, size, colour in ((-35, 70, 4.5, palette.BLUE), (150, 70, 3.5, palette.BLUE_TINT_3),
                                        (200, 98, 5, palette.BLUE_TINT_3), (20, 98, 3.5, palette.BLUE_DISABLED)):
        rad = math.radians(angle)
        shapes.circle(ctx, centre_x + radius * math.cos(rad), centre_y + radius * math.sin(rad), size, colour)
    sparkle(ctx, 176, 64, 5, palette.BLUE_TINT_3)
    sparkle(ctx, 436, 170, 4, palette.BLUE_TINT_3)
    shapes.circle(ctx, 452, 58, 3, palette.BLUE_TINT_3)
    shapes.circle(ctx, 140, 150, 2.5, palette.BLUE_DISABLED)

    soft_shadow(ctx, centre_x - 40, centre_y - 40, 80, 80, 18, palette.BLUE_PUSHED, alpha=0.035)
    emblem(ctx, centre_x, centre_y, 80)
    return surface


def window_card(ctx, x, y, width, height):
    """An abstract application window: a title strip, text lines and a progress bar."""
    soft_shadow(ctx, x, y, width, height, 12, palette.BLUE_PUSHED, layers=8, spread=2, alpha=0.03)
    shapes.fill_rounded(ctx, x, y, width, height, 12, palette.WHITE)
    ctx.save()
    shapes.rounded_rect(ctx, x, y, width, height, 12)
    ctx.clip()
    ctx.rectangle(x, y, width, 30)
    ctx.set_source_rgb(*palette.BLUE_TINT_1)
    ctx.fill()
    ctx.restore()
    for index, colour in enumerate((palette.hex_colour("#FF8A80"), palette.hex_colour("#FFD180"),
                                    palette.BLUE_TINT_3)):
        shapes.circle(ctx, x + 18 + index * 14, y + 15, 4, colour)
    line_colour = palette.hex_colour("#E6EBF0")
    shapes.fill_rounded(ctx, x + 24, y + 52, 92, 10, 5, palette.BLUE_TINT_2)
    for row, length in enumerate((width - 48, width - 88, width - 120)):
        shapes.fill_rounded(ctx, x + 24, y + 76 + row * 18, length, 8, 4, line_colour)
    shapes.fill_rounded(ctx, x + 24, y + height - 30, width - 48, 8, 4, palette.TRACK)
    shapes.fill_rounded(ctx, x + 24, y + height - 30, (width - 48) * 0.62, 8, 4, palette.BLUE)


def cloud(ctx, x, y, scale, colour):
    """A cloud made of three circles on a rounded base; (x, y) is the left end of its flat bottom."""
    ctx.save()
    ctx.translate(x, y)
    ctx.scale(scale, scale)
    ctx.new_path()
    for cx, cy, r in ((22, -18, 18), (46, -30, 24), (72, -18, 17)):
        ctx.new_sub_path()
        ctx.arc(cx, cy, r, 0, 2 * math.pi)
    shapes.rounded_rect(ctx, 4, -26, 86, 26, 13)
    ctx.set_source_rgb(*colour)
    ctx.fill()
    ctx.restore()


def banner():
    """600 by 338: a cloud handing a download over a dashed path to an application window."""
    width, height = 600, 338
    surface, ctx = shapes.new_surface(width, height)
    ctx.set_source_rgb(*palette.BLUE_TINT_1)
    ctx.paint()

    ctx.save()
    ctx.rectangle(0, 0, width, height)
    ctx.clip()
    # Broad shapes anchoring the corners (the top right stays light for the minimise button).
    shapes.circle(ctx, 70, 330, 150, palette.BLUE_TINT_2)
    shapes.circle(ctx, 560, 360, 120, palette.mix(palette.BLUE_TINT_1, palette.BLUE_TINT_2, 0.5))
    ctx.move_to(0, 262)
    ctx.curve_to(160, 226, 300, 300, 600, 250)
    ctx.line_to(600, 338)
    ctx.line_to(0, 338)
    ctx.close_path()
    ctx.set_source_rgba(*palette.BLUE_TINT_2, 0.7)
    ctx.fill()
    ctx.restore()

    # The cloud at the left, the path down to the window's card on the right.
    cloud(ctx, 92, 128, 1.25, palette.WHITE)
    ctx.move_to(170, 140)
    ctx.curve_to(190, 210, 250, 226, 306, 190)
    ctx.set_line_width(2)
    ctx.set_dash([6, 7])
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_source_rgb(*palette.BLUE_TINT_3)
    ctx.stroke()
    ctx.set_dash([])

    window_card(ctx, 318, 92, 196, 156)

    # The download sign overlapping the card's corner.
    soft_shadow(ctx, 272, 162, 60, 60, 14, palette.BLUE_PUSHED, alpha=0.05)
    emblem(ctx, 302, 192, 60)

    sparkle(ctx, 250, 92, 5, palette.BLUE_TINT_3)
    sparkle(ctx, 540, 74, 4, palette.BLUE_TINT_3)
    shapes.circle(ctx, 120, 64, 4, palette.BLUE_TINT_3)
    shapes.circle(ctx, 214, 60, 3, palette.BLUE_DISABLED)
    shapes.circle(ctx, 548, 216, 5, palette.BLUE_TINT_3)
    shapes.ring(ctx, 470, 60, 9, 2, palette.BLUE_TINT_3)
    return surface


def browser_placeholder(width=600, height=338):
    """What an empty browser area shows until its page arrives: a pale surface with a faint globe."""
    surface, ctx = shapes.new_surface(width, height)
    ctx.set_source_rgb(*palette.hex_colour("#F6F8FA"))
    ctx.paint()
    colour = palette.hex_colour("#CCD5DE")
    centre_x, centre_y, radius = width / 2.0, height / 2.0, 26
    shapes.ring(ctx, centre_x, centre_y, radius, 2, colour)
    # The meridian: an ellipse path built in squeezed coordinates, stroked in plain ones so that its
    # line keeps the same width all round.
    ctx.save()
    ctx.translate(centre_x, centre_y)
    ctx.scale(0.45, 1)
    ctx.new_sub_path()
    ctx.arc(0, 0, radius, 0, 2 * math.pi)
    ctx.restore()
    ctx.set_line_width(2)
    ctx.stroke()
    shapes.stroke_polyline(ctx, [(centre_x - radius, centre_y), (centre_x + radius, centre_y)], 2, colour,
                           cairo.LINE_CAP_BUTT)
    shapes.stroke_polyline(ctx, [(centre_x, centre_y - radius), (centre_x, centre_y + radius)], 2, colour,
                           cairo.LINE_CAP_BUTT)
    return surface
