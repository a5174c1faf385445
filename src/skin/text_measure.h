// Text measurement through Pango, shared by every backend so that the same text in the same font gives
// the same pixels whether a window is drawn or not. Fonts come from one font map with its own fontconfig
// set-up: the face the skins name ("Segoe UI") is bound to one open font (kMeasureFamily), and the
// rendering options that change advance widths (hinting, metrics rounding) are fixed.
#pragma once

#include <pango/pango.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "skin/skin_types.h"

struct SkinFont;

// The font that stands for the skins' face on every machine.
inline constexpr const char* kSkinFaceName = "Segoe UI";
inline constexpr const char* kMeasureFamily = "Open Sans";

class TextMeasurer {
  public:
    TextMeasurer();
    ~TextMeasurer();
    TextMeasurer(const TextMeasurer&) = delete;
    TextMeasurer& operator=(const TextMeasurer&) = delete;

    // Width and height in pixels of text on one line (line breaks are not interpreted), rounded up.
    SkinSize MeasureLine(const SkinFont& font, std::u16string_view text) const;
    // Width and height in pixels of text broken into lines of at most width pixels, as a word-breaking
    // control breaks it (at words, within a word only when it alone is wider), rounded up.
    SkinSize MeasureWrapped(const SkinFont& font, std::u16string_view text, int width) const;

    // For a backend that draws: the font map (make it the toolkit's default) and the context options
    // to apply to every Pango context that lays out skin texts.
    PangoFontMap* FontMap() const { return fontMap_; }
    static void ApplyOptions(PangoContext* context);
    // A description of the font at its pixel size; the caller frees it with pango_font_description_free.
    static PangoFontDescription* Describe(const SkinFont& font);
    // The family that the skins' face resolves to here ("Open Sans" when the font is installed).
    std::string ResolvedFamily(const SkinFont& font) const;

  private:
    // One paragraph on one line, or broken into lines of wrapWidth pixels.
    SkinSize Measure(const SkinFont& font, std::u16string_view text, std::optional<int> wrapWidth) const;

    PangoFontMap* fontMap_ = nullptr;
    PangoContext* context_ = nullptr;
};
