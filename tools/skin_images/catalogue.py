"""Every image the installer carries, by its path under resources/, with the function that draws it.
A drawing function returns either a cairo image surface (written as PNG) or the file's bytes."""
import io

import app_icon
import controls
import pictures
import palette

SKIN = "skin/"

# Where each skin image family is used, and the size its control gives it.
INSTALL_BUTTON = (192, 40)   # "btn_install" (and "btn_run") on the main window
DIALOG_BUTTON = (202, 32)    # message box buttons; the privacy box's are 200 wide
SELECT_BUTTON = (96, 32)     # a spare light button with accent text (no window uses it)
DROP_DOWN = (320, 32)        # "cmb_language"
FOLDER_FRAME = (300, 32)     # "lbl_folder_bk": 170,400 to 470,432
PROGRESS = (484, 6)          # "progress_download"


def png_bytes(surface):
    buffer = io.BytesIO()
    surface.write_to_png(buffer)
    return buffer.getvalue()


def application_icon():
    return app_icon.ico_bytes({size: png_bytes(app_icon.draw_icon(size)) for size in app_icon.SIZES})


def _states(prefix, names, draw):
    """One entry per state: prefix + name + ".png" drawn by draw(state)."""
    return {f"{SKIN}{prefix}{name}.png": (lambda state=state: draw(state)) for name, state in names}


def _push_states(prefix, draw, hover="hot", pressed="pushed"):
    names = [("normal", "normal"), (hover, "hot"), (pressed, "pushed"), ("disabled", "disabled")]
    return _states(prefix, names, draw)


def images():
    entries = {}
    entries.update(_push_states("btn_", lambda s: controls.primary_button(*INSTALL_BUTTON, s)))
    entries[f"{SKIN}btn_hot_1.png"] = lambda: controls.emphasised_hot_button(*INSTALL_BUTTON)
    entries.update(_push_states("btn1_", lambda s: controls.primary_button(*DIALOG_BUTTON, s)))
    entries.update(_push_states("btn2_", lambda s: controls.secondary_button(*DIALOG_BUTTON, s)))
    entries.update(_push_states("select_", lambda s: controls.outline_button(*SELECT_BUTTON, s)))

    entries.update(_push_states("close_", lambda s: controls.glyph_button(s, controls.close_glyph)))
    entries.update(_push_states("minimal_", lambda s: controls.glyph_button(s, controls.minimise_glyph)))
    entries.update(_push_states("folder_", lambda s: controls.glyph_button(s, controls.folder_glyph)))
    entries.update(_push_states("hide_btn_", lambda s: controls.glyph_button(s, controls.chevron_up_glyph),
                                hover="hover", pressed="pressed"))
    entries.update(_push_states("selector_",
                                lambda s: controls.glyph_button(s, controls.chevron_down_glyph),
                                hover="hover", pressed="pressed"))
    entries[f"{SKIN}btn_interval.png"] = lambda: controls.line(1, 16, palette.BORDER_LIGHT)

    entries.update(_states("cbx_", [("normal", "off"), ("hot", "off_hot"), ("checked", "on"),
                                    ("checked_hot", "on_hot")], controls.check_box))
    entries.update(_states("checkbox", [("off-normal", "off"), ("off-hover", "off_hot"),
                                        ("on-normal", "on"), ("on-hover", "on_hot")], controls.check_box))
    entries.update(_states("box_", [("normal", "off"), ("hot", "off_hot"), ("checked", "on"),
                                    ("disabled", "off_disabled")], controls.check_box))

    entries.update(_push_states("dn_cb_", lambda s: controls.field(*DROP_DOWN, s, arrow=True),
                                hover="hover", pressed="pressed"))
    entries[f"{SKIN}folder_bk.png"] = lambda: controls.field(*FOLDER_FRAME, "normal", arrow=False)
    entries[f"{SKIN}down.png"] = lambda: controls.small_arrow(pointing_down=True)
    entries[f"{SKIN}up.png"] = lambda: controls.small_arrow(pointing_down=False)

    entries[f"{SKIN}progress_background.png"] = lambda: controls.bar(*PROGRESS, palette.TRACK)
    entries[f"{SKIN}progress_fore.png"] = lambda: controls.bar(*PROGRESS, palette.BLUE)
    entries[f"{SKIN}divide_horizontal.png"] = lambda: controls.line(560, 1, palette.BORDER_LIGHT)
    entries[f"{SKIN}bk.png"] = lambda: controls.panel(250, 250)

    entries[f"{SKIN}warn.png"] = lambda: controls.status_icon("warn")
    entries[f"{SKIN}success.png"] = lambda: controls.status_icon("success")
    entries[f"{SKIN}banner.png"] = pictures.banner
    entries[f"{SKIN}ie_default.png"] = pictures.browser_placeholder

    entries["main_background.png"] = pictures.background
    entries["app_icon.ico"] = application_icon
    return dict(sorted(entries.items()))


def file_bytes(draw):
    result = draw()
    return result if isinstance(result, bytes) else png_bytes(result)
