#include "skin/text_measure.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <optional>
#include <string>

#include "foundation/text_convert.h"
#include "skin/skin_document.h"
#include "skin/skin_log.h"

namespace {

// The system's fontconfig set-up plus one rule: the skins' face is the measuring family, bound strongly,
// so that another font installed under the skins' name changes nothing.
FcConfig* SkinFontConfig() {
    static FcConfig* config = [] {
        FcConfig* made = FcInitLoadConfigAndFonts();
        const std::string rule = std::string(R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <match target="pattern">
    <test name="family" compare="eq"><string>)") +
                                 kSkinFaceName + R"(</string></test>
    <edit name="family" mode="assign" binding="strong"><string>)" +
                                 kMeasureFamily + R"(</string></edit>
  </match>
</fontconfig>
)";
        if (made == nullptr ||
            !FcConfigParseAndLoadFromMemory(made, reinterpret_cast<const FcChar8*>(rule.c_str()), FcTrue)) {
            SkinLogError("font set-up failed; texts are measured with the system's fonts");
        }
        return made;
    }();
    return config;
}

// Pango's utilities free what they own at scope end.
struct LayoutOwner {
    PangoLayout* layout;
    ~LayoutOwner() { g_object_unref(layout); }
};

}  // namespace

TextMeasurer::TextMeasurer() {
    FcConfig* config = SkinFontConfig();
    fontMap_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (config != nullptr && fontMap_ != nullptr) {
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap_), config);
    }
    if (fontMap_ == nullptr) {
        // Without FreeType support in Cairo: the default font map, still one per measurer.
        fontMap_ = pango_cairo_font_map_new();
    }
    // Laid out as on a drawn surface, so that drawing and measuring agree.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cairo = cairo_create(surface);
    context_ = pango_font_map_create_context(fontMap_);
    ApplyOptions(context_);
    pango_cairo_update_context(cairo, context_);
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
}

TextMeasurer::~TextMeasurer() {
    g_object_unref(context_);
    g_object_unref(fontMap_);
}

void TextMeasurer::ApplyOptions(PangoContext* context) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(context, 96.0);
    pango_context_set_round_glyph_positions(context, FALSE);
}

PangoFontDescription* TextMeasurer::Describe(const SkinFont& font) {
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, font.face.empty() ? kSkinFaceName : font.face.c_str());
    pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
    pango_font_description_set_weight(description, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return description;
}

SkinSize TextMeasurer::MeasureLine(const SkinFont& font, std::u16string_view text) const {
    return Measure(font, text, std::nullopt);
}

SkinSize TextMeasurer::MeasureWrapped(const SkinFont& font, std::u16string_view text, int width) const {
    return Measure(font, text, std::max(width, 1));
}

SkinSize TextMeasurer::Measure(const SkinFont& font, std::u16string_view text,
                               std::optional<int> wrapWidth) const {
    LayoutOwner owner{pango_layout_new(context_)};
    PangoFontDescription* description = Describe(font);
    pango_layout_set_font_description(owner.layout, description);
    pango_font_description_free(description);
    if (wrapWidth) {
        pango_layout_set_width(owner.layout, *wrapWidth * PANGO_SCALE);
        pango_layout_set_wrap(owner.layout, PANGO_WRAP_WORD_CHAR);
    } else {
        pango_layout_set_single_paragraph_mode(owner.layout, TRUE);
    }
    const std::string utf8 = WideToUtf8(text);
    pango_layout_set_text(owner.layout, utf8.data(), static_cast<int>(utf8.size()));
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(owner.layout, nullptr, &logical);
    return {logical.width, logical.height};
}

std::string TextMeasurer::ResolvedFamily(const SkinFont& font) const {
    PangoFontDescription* description = Describe(font);
    PangoFont* loaded = pango_font_map_load_font(fontMap_, context_, description);
    pango_font_description_free(description);
    if (loaded == nullptr) {
        return {};
    }
    PangoFontDescription* described = pango_font_describe(loaded);
    const char* family = pango_font_description_get_family(described);
    std::string result = family != nullptr ? family : "";
    pango_font_description_free(described);
    g_object_unref(loaded);
    return result;
}
