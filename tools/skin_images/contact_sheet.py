"""A review sheet: every image with its name and size, the icon sizes enlarged, and mock-ups of the
windows with the images at the positions the skins give them. For looking at, not for shipping."""
import io
import math
import cairo

import app_icon
import palette

CELL_WIDTH = 230
CELL_HEIGHT = 110
SMALL_CELL_HEIGHT = 140
COLUMNS = 6
LABEL = palette.DARK


def _surface_from_png(data):
    return cairo.ImageSurface.create_from_png(io.BytesIO(data))


def _checker(ctx, x, y, width, height):
    """A light chequer so that white images and transparent corners both show."""
    ctx.save()
    ctx.rectangle(x, y, width, height)
    ctx.clip()
    for row in range(0, int(height) + 8, 8):
        for column in range(0, int(width) + 8, 8):
            shade = 0.93 if (row // 8 + column // 8) % 2 else 0.86
            ctx.rectangle(x + column, y + row, 8, 8)
            ctx.set_source_rgb(shade, shade, shade)
            ctx.fill()
    ctx.restore()


def _text(ctx, x, y, text, size=11, colour=LABEL, bold=False):
    ctx.select_font_face("Sans", cairo.FONT_SLANT_NORMAL,
                         cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(size)
    ctx.set_source_rgb(*colour)
    ctx.move_to(x, y)
    ctx.show_text(text)


def _centred_text(ctx, x, y, width, height, text, size, colour, bold=False):
    ctx.select_font_face("Sans", cairo.FONT_SLANT_NORMAL,
                         cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(size)
    extents = ctx.text_extents(text)
    _text(ctx, x + (width - extents.x_advance) / 2, y + (height + extents.height) / 2 - 1, text, size, colour,
          bold)


def _paint(ctx, image, x, y, width=None, height=None, filter_nearest=False):
    """Draws the image at (x, y), stretched to width by height when given."""
    ctx.save()
    ctx.translate(x, y)
    if width is not None:
        ctx.scale(width / image.get_width(), height / image.get_height())
    ctx.set_source_surface(image, 0, 0)
    if filter_nearest:
        ctx.get_source().set_filter(cairo.FILTER_NEAREST)
    ctx.paint()
    ctx.restore()


def _crop(ctx, image, x, y, width):
    """The left part of the image, as a progress bar shows its filled share."""
    ctx.save()
    ctx.rectangle(x, y, width, image.get_height())
    ctx.clip()
    ctx.set_source_surface(image, x, y)
    ctx.paint()
    ctx.restore()


def _start_page(ctx, images, x, y, opened):
    """The start page folded (400 pixels) or opened to 472 with the folder row and the companion offer;
    the opened one shows the hot and ticked states."""
    ctx.save()
    ctx.translate(x, y)
    ctx.rectangle(0, 0, 600, 472 if opened else 400)
    ctx.set_source_rgb(*palette.WHITE)
    ctx.fill()
    _paint(ctx, images["main_background.png"], 0, 0)
    _paint(ctx, images["skin/minimal_normal.png"], 536, 4)
    _paint(ctx, images["skin/close_hot.png" if opened else "skin/close_normal.png"], 568, 4)
    _paint(ctx, images["skin/btn_hot.png" if opened else "skin/btn_normal.png"], 204, 265)
    _centred_text(ctx, 204, 265, 192, 40, "Installa ora", 15, palette.WHITE, bold=True)
    _paint(ctx, images["skin/cbx_checked.png" if opened else "skin/cbx_normal.png"], 89, 334)
    _text(ctx, 110, 346, "Ho letto e accetto l'Informativa sulla privacy e il Contratto", 13, palette.GREY)
    _text(ctx, 410, 382, "Personalizza installazione", 12, palette.GREY)
    _paint(ctx, images["skin/up.png" if opened else "skin/down.png"], 570, 375)
    if opened:
        _text(ctx, 40, 421, "Cartella", 12, palette.DARK)
        _paint(ctx, images["skin/folder_bk.png"], 170, 400)
        _text(ctx, 178, 421, "/home/utente/Programmi/Prodotto", 12, palette.DARK)
        _paint(ctx, images["skin/folder_hot.png"], 442, 404)
        _paint(ctx, images["skin/checkboxon-normal.png"], 186, 446)
        _text(ctx, 208, 458, "Installa anche il prodotto consigliato", 12, palette.GREY)
    ctx.restore()


def _progress_page(ctx, images, x, y):
    ctx.save()
    ctx.translate(x, y)
    _paint(ctx, images["main_background.png"], 0, 0)
    _paint(ctx, images["skin/banner.png"], 0, 0)
    _paint(ctx, images["skin/minimal_normal.png"], 576, 4)
    _paint(ctx, images["skin/progress_background.png"], 58, 350)
    _crop(ctx, images["skin/progress_fore.png"], 58, 350, 484 * 0.43)
    _text(ctx, 58, 375, "Download in corso, circa 2 minuti rimanenti", 12, palette.GREY)
    _text(ctx, 515, 375, "43%", 12, palette.GREY)
    ctx.restore()


def _failure_page(ctx, images, x, y):
    ctx.save()
    ctx.translate(x, y)
    _paint(ctx, images["main_background.png"], 0, 0)
    ctx.rectangle(0, 0, 600, 400)
    ctx.set_source_rgb(*palette.WHITE)
    ctx.fill()
    _paint(ctx, images["skin/close_normal.png"], 568, 4)
    _paint(ctx, images["skin/minimal_normal.png"], 536, 4)
    _paint(ctx, images["skin/warn.png"], 30, 30)
    _text(ctx, 105, 66, "Installazione non riuscita", 18, palette.DARK, bold=True)
    for row, line in enumerate(("Se l'installazione non riesce:", "controlla la connessione di rete",
                                "controlla lo spazio su disco")):
        _text(ctx, 105, 98 + row * 22, line, 12, palette.GREY)
    for top, bottom in ((200, 230), (240, 335)):
        ctx.rectangle(35.5, top + 0.5, 530, bottom - top - 1)
        ctx.set_source_rgb(*palette.BORDER)
        ctx.set_line_width(1)
        ctx.stroke()
    _paint(ctx, images["skin/btn1_disabled.png"], 420, 350, 145, 30)
    _centred_text(ctx, 420, 350, 145, 30, "Invia segnalazione", 12, palette.WHITE)
    ctx.restore()


def _message_box(ctx, images, x, y):
    ctx.save()
    ctx.translate(x, y)
    ctx.rectangle(0, 0, 250, 284)
    ctx.set_source_rgb(*palette.WHITE)
    ctx.fill_preserve()
    ctx.set_source_rgb(*palette.BORDER)
    ctx.stroke()
    _text(ctx, 10, 20, "Avviso", 14, palette.DARK)
    _paint(ctx, images["skin/close_normal.png"], 216, 5)
    _paint(ctx, images["skin/success.png"], 95, 24)
    _centred_text(ctx, 24, 84, 202, 52, "Il prodotto è già installato.", 13, palette.DARK)
    _paint(ctx, images["skin/btn1_hot.png"], 24, 180)
    _centred_text(ctx, 24, 180, 202, 32, "OK", 14, palette.WHITE)
    _paint(ctx, images["skin/btn2_normal.png"], 24, 220)
    _centred_text(ctx, 24, 220, 202, 32, "Annulla", 14, palette.BLACK)
    ctx.restore()


def _grid(ctx, images, names, top, zoom_small, cell_height=CELL_HEIGHT):
    """Draws the images in cells with their names above; returns the y below the grid."""
    for index, name in enumerate(names):
        image = images[name]
        cell_x = 20 + (index % COLUMNS) * CELL_WIDTH
        cell_y = top + (index // COLUMNS) * cell_height
        box_width, box_height = CELL_WIDTH - 16, cell_height - 34
        scale = min(1.0, box_width / image.get_width(), box_height / image.get_height())
        if zoom_small:
            scale = zoom_small
        _text(ctx, cell_x, cell_y + 12, name.replace("skin/", ""), 11)
        _text(ctx, cell_x, cell_y + 25,
              f"{image.get_width()}x{image.get_height()}" + (f" (shown x{scale:g})" if scale != 1 else ""), 10,
              palette.GREY)
        shown_width, shown_height = image.get_width() * scale, image.get_height() * scale
        _checker(ctx, cell_x, cell_y + 32, shown_width, shown_height)
        _paint(ctx, image, cell_x, cell_y + 32, shown_width, shown_height, filter_nearest=scale > 1)
    return top + math.ceil(len(names) / COLUMNS) * cell_height


def render(files, path):
    """files: path under resources/ -> bytes. Writes the sheet to path as PNG."""
    images = {name: _surface_from_png(data) for name, data in files.items() if name.endswith(".png")}
    icon_sizes = [(size, _surface_from_png(png)) for size, png in app_icon.ico_entries(files["app_icon.ico"])]
    small = sorted(name for name, image in images.items() if image.get_width() <= 24 and image.get_height() <= 24)
    large = sorted(name for name in images if name not in small)
    width = max(COLUMNS * CELL_WIDTH + 40, 1540)
    height = 60 + math.ceil(len(large) / COLUMNS) * CELL_HEIGHT + 40 + math.ceil(len(small) / COLUMNS) * SMALL_CELL_HEIGHT
    height += 40 + 2 * (472 + 50) + 256 + 60
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    ctx = cairo.Context(surface)
    ctx.set_source_rgb(1, 1, 1)
    ctx.paint()
    _text(ctx, 20, 34, "Skin images on a chequer, with their names and sizes", 18, bold=True)
    y = _grid(ctx, images, large, 50, zoom_small=None)
    _text(ctx, 20, y + 24, "Small images enlarged four times (nearest pixel)", 18, bold=True)
    y = _grid(ctx, images, small, y + 40, zoom_small=4, cell_height=SMALL_CELL_HEIGHT)

    mock_top = y + 40
    _text(ctx, 20, mock_top - 12, "Start page, settings open, message box; progress page, failure page", 18,
          bold=True)
    _start_page(ctx, images, 20, mock_top, opened=False)
    _start_page(ctx, images, 640, mock_top, opened=True)
    _message_box(ctx, images, 1260, mock_top)
    _progress_page(ctx, images, 20, mock_top + 472 + 50)
    _failure_page(ctx, images, 640, mock_top + 472 + 50)

    icon_x = 20
    icon_y = mock_top + 2 * (472 + 50)
    _text(ctx, icon_x, icon_y - 12, "app_icon.ico: 16, 32 and 48 enlarged four times, then every size at its own size",
          12)
    for size, image in icon_sizes:
        zoom = 4 if size < 256 else 1
        _checker(ctx, icon_x, icon_y, size * zoom, size * zoom)
        _paint(ctx, image, icon_x, icon_y, size * zoom, size * zoom, filter_nearest=True)
        icon_x += size * zoom + 20
    for size, image in icon_sizes[:-1]:
        _paint(ctx, image, icon_x, icon_y)
        icon_x += size + 20
    surface.write_to_png(path)
