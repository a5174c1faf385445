"""The colours every skin image is drawn with, as (r, g, b) in 0..1."""


def hex_colour(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def mix(colour, other, amount):
    """colour moved towards other by amount (0 keeps colour, 1 gives other)."""
    return tuple(a + (b - a) * amount for a, b in zip(colour, other))


WHITE = (1.0, 1.0, 1.0)
BLACK = (0.0, 0.0, 0.0)

# The product's accent and its states: a little lighter under the mouse, a little darker pressed,
# washed out when disabled.
BLUE = hex_colour("#1398F0")
BLUE_HOT = mix(BLUE, WHITE, 0.16)
BLUE_PUSHED = mix(BLUE, BLACK, 0.14)
BLUE_DISABLED = mix(BLUE, WHITE, 0.58)

# Tints of the accent for surfaces and decoration.
BLUE_TINT_1 = mix(BLUE, WHITE, 0.93)  # hover surface, page washes
BLUE_TINT_2 = mix(BLUE, WHITE, 0.84)  # pressed surface, soft shapes
BLUE_TINT_3 = mix(BLUE, WHITE, 0.70)  # accents on light ground

# Neutrals: the window's secondary text colour and its dark text colour are reused for glyphs.
GREY = hex_colour("#7a7b7f")
DARK = hex_colour("#3c3c3c")
BORDER = hex_colour("#D3D6DB")
BORDER_LIGHT = hex_colour("#E4E6E9")
SURFACE_DISABLED = hex_colour("#F4F5F7")
GLYPH_DISABLED = hex_colour("#C3C6CB")
TRACK = hex_colour("#E3EAF1")

# The one warm colour: the warning sign.
AMBER = hex_colour("#F5A524")
