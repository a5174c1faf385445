/*
 * Paints a skin window's control tree with cairo, and its text with Pango through a context made
 * from the text measurer's font map, so that drawn text matches measured text. Paint walks the
 * tree from the root: each visible control is clipped to its box and gets its background, then
 * what its kind shows (state image, text, an edit's drawn text, the drop-down's selected text, the
 * progress share), then its border, before its children are painted over it. Images come from the
 * image cache by reference, with an optional source part, a destination inside the box and corner
 * borders for nine-slice scaling. PaintFocusMark draws the keyboard focus frame in a separate
 * call.
 */
#include "skin/gtk/control_painter.h"

#include <pango/pangocairo.h>

#include <algorithm>

#include "foundation/text_convert.h"
#include "skin/browser_control.h"
#include "skin/focus_order.h"
#include "skin/gtk/image_cache.h"
#include "skin/skin_document.h"
#include "skin/skin_ui.h"
#include "skin/skin_window.h"
#include "skin/text_measure.h"

namespace {

// The drop-down's selected text sits left in the face, clear of the arrow in its last 32 pixels.
constexpr int kComboTextLeft = 10;
constexpr int kComboArrowWidth = 32;

// Holds a Pango font description and frees it when the holder goes out of scope.
struct FontDescription {
    PangoFontDescription* description;
    ~FontDescription() { pango_font_description_free(description); }
};

// Collects the attributes of one layout; Insert takes byte offsets into the UTF-8 text, as Pango
// counts them, and the list takes over each inserted attribute.
struct AttrList {
    PangoAttrList* list = pango_attr_list_new();
    ~AttrList() { pango_attr_list_unref(list); }
    void Insert(PangoAttribute* attribute, std::size_t start, std::size_t end) {
        attribute->start_index = static_cast<guint>(start);
        attribute->end_index = static_cast<guint>(end);
        pango_attr_list_insert(list, attribute);
    }
};

// Widens one 8-bit channel to Pango's 16 bits: 0xFF * 257 = 0xFFFF and 0x80 * 257 = 0x8080, so
// full stays full.
guint16 Channel16(SkinArgb color, int shift) {
    return static_cast<guint16>(((color >> shift) & 0xFF) * 257);
}

// Shrinks box by each side of by: {10, 10, 110, 50} inset by {3, 2, 3, 2} gives {13, 12, 107, 48}.
SkinRect Inset(const SkinRect& box, const SkinRect& by) {
    return {box.left + by.left, box.top + by.top, box.right - by.right, box.bottom - by.bottom};
}

// Moves a rectangle given relative to box's top-left corner into box's coordinates: inner {2, 3,
// 10, 12} in a box at (100, 50) gives {102, 53, 110, 62}.
SkinRect Offset(const SkinRect& inner, const SkinRect& box) {
    return {box.left + inner.left, box.top + inner.top, box.left + inner.right, box.top + inner.bottom};
}

// Draws the src part of image scaled into dst.
void DrawPart(cairo_t* cr, cairo_surface_t* image, const SkinRect& src, const SkinRect& dst) {
    // An empty source or destination draws nothing; this also keeps the scale factors below from
    // dividing by zero.
    if (src.Width() <= 0 || src.Height() <= 0 || dst.Width() <= 0 || dst.Height() <= 0) {
        return;
    }
    // A sub-surface with padded edges: scaling never pulls in pixels from beside the part.
    cairo_surface_t* part =
        cairo_surface_create_for_rectangle(image, src.left, src.top, src.Width(), src.Height());
    cairo_save(cr);
    cairo_rectangle(cr, dst.left, dst.top, dst.Width(), dst.Height());
    cairo_clip(cr);
    cairo_translate(cr, dst.left, dst.top);
    // Stretches the part to the destination: a source 10 pixels wide drawn 30 wide scales by 3.
    cairo_scale(cr, static_cast<double>(dst.Width()) / src.Width(),
                static_cast<double>(dst.Height()) / src.Height());
    cairo_set_source_surface(cr, part, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(part);
}

// The nine parts of src and dst cut by the corner borders; the corners keep their size.
void DrawNineSlice(cairo_t* cr, cairo_surface_t* image, const SkinRect& src, const SkinRect& dst,
                   const SkinRect& corner) {
    // Edges of the three columns and rows. With src {0, 0, 30, 30}, corners of 5 and dst {0, 0,
    // 100, 40}, the columns run 0, 5, 25, 30 in the source and 0, 5, 95, 100 on the target: the
    // corners stay 5 by 5, and the middle stretches from 20 to 90 pixels.
    const int sx[4] = {src.left, src.left + corner.left, src.right - corner.right, src.right};
    const int sy[4] = {src.top, src.top + corner.top, src.bottom - corner.bottom, src.bottom};
    const int dx[4] = {dst.left, dst.left + corner.left, dst.right - corner.right, dst.right};
    const int dy[4] = {dst.top, dst.top + corner.top, dst.bottom - corner.bottom, dst.bottom};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            DrawPart(cr, image, {sx[column], sy[row], sx[column + 1], sy[row + 1]},
                     {dx[column], dy[row], dx[column + 1], dy[row + 1]});
        }
    }
}

// A window without a font of that id gets a default-constructed font; it is static, so the
// returned reference stays valid.
const SkinFont& FontOf(const SkinWindow& window, int fontId) {
    static const SkinFont fallback;
    const SkinFont* font = window.GetFont(fontId);
    return font != nullptr ? *font : fallback;
}

}  // namespace

// Reads the colour as 0xAARRGGBB: 0x80FF0000 is red at an alpha of 128/255.
void SetSourceArgb(cairo_t* cr, SkinArgb color) {
    cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                          (color & 0xFF) / 255.0, ((color >> 24) & 0xFF) / 255.0);
}

void FillRect(cairo_t* cr, const SkinRect& box, SkinArgb color) {
    // Save and restore keep the fill colour from becoming the source of later drawing.
    cairo_save(cr);
    SetSourceArgb(cr, color);
    cairo_rectangle(cr, box.left, box.top, box.Width(), box.Height());
    cairo_fill(cr);
    cairo_restore(cr);
}

SkinRect TextPadding(const Control& control) {
    // A missing or unparseable textpadding gives no padding.
    const auto padding = ParseRect(control.GetAttribute(u"textpadding"));
    return padding ? *padding : SkinRect{};
}

bool ControlPainter::IsPressable(const Control& control) {
    switch (control.GetKind()) {
        case Control::Kind::kButton:
        case Control::Kind::kCheckBox:
        case Control::Kind::kCombo:
            return true;
        default:
            return false;
    }
}

// Which controls are shown by a native widget rather than drawn here: a browser always, and an
// edit only when it takes the mouse.
bool ControlPainter::HasWidget(const Control& control) {
    switch (control.GetKind()) {
        case Control::Kind::kBrowser:
            return true;
        case Control::Kind::kEdit:
        case Control::Kind::kRichEdit:
            // An edit the mouse passes through only shows its text: drawn, not a widget.
            return control.TakesMouse();
        default:
            return false;
    }
}

ControlPainter::ControlPainter(SkinWindow& window, ImageCache& images)
    : window_(window),
      images_(images),
      pango_(
          GObjectRef<PangoContext>::Adopt(pango_font_map_create_context(window.Ui()->Measurer().FontMap()))) {
    // The same fixed font options as the measurer, so that line widths agree with measured ones.
    TextMeasurer::ApplyOptions(pango_.get());
}

void ControlPainter::Paint(cairo_t* cr, const PaintState& state) {
    pango_cairo_update_context(cr, pango_.get());
    // The update takes the surface's font options; the measurer's fixed ones win.
    TextMeasurer::ApplyOptions(pango_.get());
    // A window without a root control paints nothing.
    if (Control* root = window_.Root()) {
        PaintControl(cr, *root, state);
    }
}

void ControlPainter::PaintFocusMark(cairo_t* cr) {
    // Returns early when the mark is hidden or there is no tree to find the focused control in.
    if (!window_.FocusMarkShown() || window_.Root() == nullptr) {
        return;
    }
    // A frame just outside the control and its parts, so that it covers none of their text or images,
    // kept inside the client area so that it is never cut at the window's edge.
    const SkinRect pos = FocusMarkArea(*window_.Root(), *window_.FocusedControl());
    // The client area in the window's own coordinates: its origin at 0, 0 and the window's size.
    const SkinRect client{0, 0, window_.GetWindowRect().Width(), window_.GetWindowRect().Height()};
    const int out = kFocusMarkGap + kFocusMarkWidth;
    const SkinRect frame{std::max(pos.left - out, client.left), std::max(pos.top - out, client.top),
                         std::min(pos.right + out, client.right), std::min(pos.bottom + out, client.bottom)};
    cairo_save(cr);
    SetSourceArgb(cr, window_.Skin().accentColor);
    cairo_set_line_width(cr, kFocusMarkWidth);
    // A stroke is centred on its path, so the path is inset by half the line width to keep the
    // whole line inside the frame: with a width of 2 the path runs 1 pixel in from each edge.
    const double half = kFocusMarkWidth / 2.0;
    cairo_rectangle(cr, frame.left + half, frame.top + half, frame.Width() - kFocusMarkWidth,
                    frame.Height() - kFocusMarkWidth);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void ControlPainter::PaintControl(cairo_t* cr, const Control& control, const PaintState& state) {
    // An invisible control hides its children too, since the recursion stops here.
    if (!control.IsVisible()) {
        return;
    }
    const SkinRect box = control.GetPos();
    // The clip keeps the control's own drawing inside its box; it is restored before the children,
    // which are clipped only to their own boxes.
    cairo_save(cr);
    cairo_rectangle(cr, box.left, box.top, box.Width(), box.Height());
    cairo_clip(cr);
    PaintBackground(cr, control);
    switch (control.GetKind()) {
        case Control::Kind::kButton:
        case Control::Kind::kCheckBox:
            PaintStateImage(cr, control, state);
            PaintText(cr, control, box);
            break;
        case Control::Kind::kLabel:
            PaintText(cr, control, box);
            break;
        case Control::Kind::kEdit:
        case Control::Kind::kRichEdit:
            // An edit with a native widget is drawn by that widget; only a drawn edit shows its
            // text here.
            if (!HasWidget(control)) {
                PaintPlaceholder(cr, static_cast<const EditControl&>(control));
            }
            break;
        case Control::Kind::kCombo:
            PaintStateImage(cr, control, state);
            PaintCombo(cr, static_cast<const ComboControl&>(control));
            break;
        case Control::Kind::kProgress:
            PaintProgress(cr, static_cast<const ProgressControl&>(control));
            break;
        default:
            break;
    }
    // Drawn after the contents so that the border lies on top of them.
    PaintBorder(cr, control);
    cairo_restore(cr);
    // A drop-down's entries are drawn by its drop box, never in place.
    if (control.GetKind() == Control::Kind::kCombo) {
        return;
    }
    for (const auto& child : control.Children()) {
        PaintControl(cr, *child, state);
    }
}

void ControlPainter::PaintBackground(cairo_t* cr, const Control& control) {
    const SkinRect box = control.GetPos();
    // A background colour and a background image are each optional; the image is drawn over the
    // colour.
    if (const auto color = ParseColor(control.GetAttribute(u"bkcolor"))) {
        FillRect(cr, box, *color);
    }
    const std::u16string image = control.GetBkImage();
    if (!image.empty()) {
        DrawImage(cr, image, box);
    }
}

void ControlPainter::PaintBorder(cairo_t* cr, const Control& control) {
    const auto size = ParseInteger(control.GetAttribute(u"bordersize"));
    // No bordersize, or one of zero or less, means no border; a missing or unparseable bordercolor
    // draws opaque black.
    if (!size || *size <= 0) {
        return;
    }
    const auto color = ParseColor(control.GetAttribute(u"bordercolor"));
    const SkinRect box = control.GetPos();
    cairo_save(cr);
    SetSourceArgb(cr, color ? *color : 0xFF000000);
    cairo_set_line_width(cr, *size);
    const double half = *size / 2.0;
    // Inset by half the width so the stroke lies inside the box: size 2 on {0, 0, 100, 40} strokes
    // a path from 1, 1 that is 98 by 38, covering pixels 0..2 and 98..100.
    cairo_rectangle(cr, box.left + half, box.top + half, box.Width() - *size, box.Height() - *size);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void ControlPainter::PaintStateImage(cairo_t* cr, const Control& control, const PaintState& state) {
    const bool hot = state.hot == &control;
    // A press counts only while the pointer is still over the control; a button pressed and then
    // left shows its normal image.
    const bool pressed = hot && state.pressed == &control;
    std::vector<const char16_t*> choices;
    // Candidate attributes in order of preference. A ticked check box shows its selected images in
    // place of the pushed ones, and normalimage always comes last as the fallback.
    if (!control.IsEnabled()) {
        choices = {u"disabledimage"};
    } else if (control.GetKind() == Control::Kind::kCheckBox &&
               static_cast<const CheckBoxControl&>(control).IsTicked()) {
        choices = hot ? std::vector<const char16_t*>{u"selectedhotimage", u"selectedimage"}
                      : std::vector<const char16_t*>{u"selectedimage"};
    } else if (pressed) {
        choices = {u"pushedimage", u"hotimage"};
    } else if (hot) {
        choices = {u"hotimage"};
    }
    choices.push_back(u"normalimage");
    for (const char16_t* name : choices) {
        const std::u16string image = control.GetAttribute(name);
        // The first candidate that names an image which loads is drawn; an empty attribute, or an
        // image that fails to load, falls through to the next candidate.
        if (!image.empty() && DrawImage(cr, image, control.GetPos())) {
            return;
        }
    }
}

void ControlPainter::PaintText(cairo_t* cr, const Control& control, SkinRect box) {
    const std::u16string& text = control.GetText();
    if (text.empty()) {
        return;
    }
    box = Inset(box, TextPadding(control));
    SkinArgb color = control.GetTextColor();
    // A disabled control keeps its usual colour unless disabledtextcolor parses.
    if (!control.IsEnabled()) {
        if (const auto disabled = ParseColor(control.GetAttribute(u"disabledtextcolor"))) {
            color = *disabled;
        }
    }
    const TextStyle style{control.GetFont(), color, control.GetAlign(), control.WordBreaks()};
    DrawText(cr, control.ShowsMarkup() ? ParseMarkup(text) : PlainRuns(text), style, box);
}

void ControlPainter::PaintPlaceholder(cairo_t* cr, const EditControl& edit) {
    const bool empty = edit.GetText().empty();
    // An empty edit shows its placeholder in kPlaceholderColor; an edit with text shows that text
    // in its own colour.
    const std::u16string& text = empty ? edit.GetPlaceholder() : edit.GetText();
    if (text.empty()) {
        return;
    }
    // A fixed margin of 3 pixels at the sides and 2 at the top and bottom.
    const SkinRect box = Inset(edit.GetPos(), {3, 2, 3, 2});
    const bool rich = edit.GetKind() == Control::Kind::kRichEdit;
    const TextStyle style{edit.GetFont(), empty ? kPlaceholderColor : edit.GetTextColor(), edit.GetAlign(),
                          rich || edit.WordBreaks()};
    DrawText(cr, PlainRuns(text), style, box);
}

void ControlPainter::PaintCombo(cairo_t* cr, const ComboControl& combo) {
    const SkinRect face = combo.GetPos();
    const SkinRect box{face.left + kComboTextLeft, face.top, face.right - kComboArrowWidth, face.bottom};
    const TextStyle style{combo.GetFont(), combo.GetTextColor(), TextAlign::kLeft, false};
    // The selected entry's text goes between 10 pixels from the left edge and the 32-pixel arrow
    // at the right.
    DrawText(cr, PlainRuns(combo.GetSelectedText()), style, box);
}

void ControlPainter::PaintProgress(cairo_t* cr, const ProgressControl& progress) {
    const std::u16string image = progress.GetAttribute(u"foreimage");
    const int range = progress.GetMax() - progress.GetMin();
    if (image.empty() || range <= 0) {
        return;
    }
    const SkinRect box = progress.GetPos();
    // The filled width is the value's share of the range, computed in 64 bits so that width times
    // value cannot overflow. A bar 200 wide with min 0, max 50 and value 20 fills 200 * 20 / 50 =
    // 80 pixels.
    const int filled = static_cast<int>(static_cast<long long>(box.Width()) *
                                        (progress.GetValue() - progress.GetMin()) / range);
    // A value at or below the minimum fills nothing.
    if (filled <= 0) {
        return;
    }
    // A fore image with corners is stretched over the filled share, so that its end stays round; without
    // corners (or while the share is narrower than them) it shows as it lies over the whole bar, cut at
    // the value.
    const auto ref = ParseImageRef(image);
    const SkinRect filledBox{box.left, box.top, box.left + filled, box.bottom};
    if (ref && ref->corner.left + ref->corner.right > 0 && filled >= ref->corner.left + ref->corner.right) {
        DrawImage(cr, image, filledBox);
        return;
    }
    cairo_save(cr);
    cairo_rectangle(cr, filledBox.left, filledBox.top, filledBox.Width(), filledBox.Height());
    cairo_clip(cr);
    DrawImage(cr, image, box);
    cairo_restore(cr);
}

bool ControlPainter::DrawImage(cairo_t* cr, std::u16string_view imageRef, const SkinRect& box) {
    const auto ref = ParseImageRef(imageRef);
    // An unparseable reference or an image that fails to load returns false, which lets
    // PaintStateImage try its next candidate.
    cairo_surface_t* image = ref ? images_.Get(*window_.Ui(), imageRef) : nullptr;
    if (image == nullptr) {
        return false;
    }
    const SkinRect whole{0, 0, cairo_image_surface_get_width(image), cairo_image_surface_get_height(image)};
    // Without a source part the whole image is used; without a destination the whole box is used,
    // and a destination is taken relative to the box.
    const SkinRect src = ref->source ? *ref->source : whole;
    const SkinRect dst = ref->dest ? Offset(*ref->dest, box) : box;
    const SkinRect& corner = ref->corner;
    // Without corners the part is scaled as a whole; with any corner it is cut into nine slices.
    if (corner.left == 0 && corner.top == 0 && corner.right == 0 && corner.bottom == 0) {
        DrawPart(cr, image, src, dst);
    } else {
        DrawNineSlice(cr, image, src, dst, corner);
    }
    return true;
}

void ControlPainter::DrawText(cairo_t* cr, const std::vector<TextRun>& runs, const TextStyle& style,
                              const SkinRect& box) {
    // A box with no width or height shows no text.
    if (box.Width() <= 0 || box.Height() <= 0) {
        return;
    }
    auto layout = GObjectRef<PangoLayout>::Adopt(pango_layout_new(pango_.get()));
    const SkinFont& base = FontOf(window_, style.fontId);
    FontDescription baseDescription{TextMeasurer::Describe(base)};
    pango_layout_set_font_description(layout.get(), baseDescription.description);
    std::string utf8;
    AttrList attributes;
    // Runs are joined into one UTF-8 string, and each run's byte range receives its own font (only
    // when it names one), its colour (the style's when it has none), its alpha as a separate
    // attribute, and an underline for underlined runs, links and underlined fonts.
    for (const TextRun& run : runs) {
        const std::size_t start = utf8.size();
        utf8 += WideToUtf8(run.text);
        const std::size_t end = utf8.size();
        const SkinFont& font = run.fontId != 0 ? FontOf(window_, run.fontId) : base;
        if (run.fontId != 0) {
            FontDescription description{TextMeasurer::Describe(font)};
            attributes.Insert(pango_attr_font_desc_new(description.description), start, end);
        }
        const SkinArgb color = run.color ? *run.color : style.color;
        attributes.Insert(
            pango_attr_foreground_new(Channel16(color, 16), Channel16(color, 8), Channel16(color, 0)), start,
            end);
        attributes.Insert(pango_attr_foreground_alpha_new(static_cast<guint16>(Channel16(color, 24))), start,
                          end);
        if (run.underline || run.link || font.underline) {
            attributes.Insert(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
        }
    }
    pango_layout_set_text(layout.get(), utf8.data(), static_cast<int>(utf8.size()));
    pango_layout_set_attributes(layout.get(), attributes.list);
    // When wrapping, Pango wraps at the box width and aligns the lines. Otherwise the text stays
    // on one line and the alignment is worked out by hand below.
    if (style.wordBreak) {
        pango_layout_set_width(layout.get(), box.Width() * PANGO_SCALE);
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout.get(), style.align == TextAlign::kCenter  ? PANGO_ALIGN_CENTER
                                                 : style.align == TextAlign::kRight ? PANGO_ALIGN_RIGHT
                                                                                    : PANGO_ALIGN_LEFT);
    } else {
        // As measured: one paragraph, no wrapping.
        pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    }
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    double x = box.left;
    if (!style.wordBreak) {
        x -= logical.x;
        if (style.align == TextAlign::kCenter) {
            x += (box.Width() - logical.width) / 2.0;
        } else if (style.align == TextAlign::kRight) {
            x += box.Width() - logical.width;
        }
    }
    const double y =
        logical.height > box.Height() ? box.top : box.top + (box.Height() - logical.height) / 2.0;
    cairo_save(cr);
    cairo_rectangle(cr, box.left, box.top, box.Width(), box.Height());
    cairo_clip(cr);
    // Whole pixels, as the measurer counts them.
    cairo_move_to(cr, static_cast<int>(x), static_cast<int>(y - logical.y));
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}
