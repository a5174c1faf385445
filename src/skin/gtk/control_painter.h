// Draws a window's control tree with cairo: backgrounds, frames, images in their attribute forms (a part
// of the image, a place in the control, nine-slice corners), the state images of buttons and check
// boxes, texts with their markup as Pango attributes, the drop-down's face and the progress bar. Texts are
// laid out in the text measurer's font map with its options, so a drawn text has the measured size.
//
// Edits that take input and browsers are real widgets above this drawing; the painter draws only their
// frames and backgrounds. The keyboard focus mark is drawn apart, above the widgets.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <string>
#include <vector>

#include "skin/control.h"
#include "skin/gtk/gobject_ref.h"
#include "skin/image_attribute.h"
#include "skin/markup.h"

class ImageCache;
class SkinWindow;

// The keyboard focus mark: a frame of this width, this far outside the focused control.
inline constexpr int kFocusMarkWidth = 1;
inline constexpr int kFocusMarkGap = 1;

// The colour of an edit's placeholder text.
inline constexpr SkinArgb kPlaceholderColor = 0xFFA0A3A8;

// What the pointer does to the controls now.
struct PaintState {
    const Control* hot = nullptr;      // under the pointer
    const Control* pressed = nullptr;  // pressed and not yet released
};

// How one text block is set.
struct TextStyle {
    int fontId = 0;  // of the window's table; 0 the default font
    SkinArgb color = 0xFF000000;
    TextAlign align = TextAlign::kLeft;
    bool wordBreak = false;
};

class ControlPainter {
  public:
    ControlPainter(SkinWindow& window, ImageCache& images);

    // The whole tree, in client coordinates (cr translated to the client area's corner).
    void Paint(cairo_t* cr, const PaintState& state);

    // One text block inside box, vertically centred (top-aligned when it is taller than the box), clipped
    // to the box.
    void DrawText(cairo_t* cr, const std::vector<TextRun>& runs, const TextStyle& style, const SkinRect& box);
    // The keyboard focus mark while the window shows it (SkinWindow::FocusMarkShown), in the skin's accent
    // colour; drawn above the widgets, last.
    void PaintFocusMark(cairo_t* cr);
    // An image attribute drawn into box; false when the image is not available.
    bool DrawImage(cairo_t* cr, std::u16string_view imageRef, const SkinRect& box);

    // Whether the control answers the mouse by itself (its hot and pushed looks).
    static bool IsPressable(const Control& control);
    // Whether a real widget shows the control (an edit that takes input, a browser).
    static bool HasWidget(const Control& control);

  private:
    void PaintControl(cairo_t* cr, const Control& control, const PaintState& state);
    void PaintBackground(cairo_t* cr, const Control& control);
    void PaintBorder(cairo_t* cr, const Control& control);
    void PaintStateImage(cairo_t* cr, const Control& control, const PaintState& state);
    void PaintText(cairo_t* cr, const Control& control, SkinRect box);
    void PaintCombo(cairo_t* cr, const ComboControl& combo);
    void PaintProgress(cairo_t* cr, const ProgressControl& progress);
    void PaintPlaceholder(cairo_t* cr, const EditControl& edit);

    SkinWindow& window_;
    ImageCache& images_;
    GObjectRef<PangoContext> pango_;
};

// Fills box with a colour (0xAARRGGBB).
void FillRect(cairo_t* cr, const SkinRect& box, SkinArgb color);
void SetSourceArgb(cairo_t* cr, SkinArgb color);
// The text padding attribute of a control ("textpadding" = left,top,right,bottom); zero when not set.
SkinRect TextPadding(const Control& control);
