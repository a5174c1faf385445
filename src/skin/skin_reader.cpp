#include "skin/skin_reader.h"

#include <algorithm>
#include <string>

#include "foundation/text_convert.h"
#include "foundation/xml_document.h"
#include "skin/browser_control.h"
#include "skin/image_attribute.h"

namespace {

// Deeper trees than this are refused: no window needs them, and the reader recurses per level.
constexpr int kMaxDepth = 32;

class Reader {
  public:
    Reader(CXmlDocument& doc, const ControlFactory& factory, std::string& error)
        : doc_(doc), factory_(factory), error_(error) {}

    bool ReadWindow(SkinDocument& skin);

  private:
    bool Fail(std::string reason) {
        if (error_.empty()) {
            error_ = std::move(reason);
        }
        return false;
    }
    std::u16string Attribute(std::u16string_view name) const { return doc_.GetAttribute(name); }
    bool ReadFont(SkinDocument& skin);
    std::unique_ptr<Control> ReadControl(int depth);
    bool ApplyAttributes(Control& control, const std::u16string& tagName);

    CXmlDocument& doc_;
    const ControlFactory& factory_;
    std::string& error_;
};

bool Reader::ReadWindow(SkinDocument& skin) {
    doc_.ResetPosition();
    if (!doc_.FindElement(u"Window")) {
        return Fail("no Window element");
    }
    if (const std::u16string size = Attribute(u"size"); !size.empty()) {
        const auto parsed = ParseSize(size);
        if (!parsed || parsed->width < 0 || parsed->height < 0) {
            return Fail("bad window size");
        }
        skin.size = *parsed;
    }
    if (const std::u16string caption = Attribute(u"caption"); !caption.empty()) {
        const auto rect = ParseRect(caption);
        if (!rect) {
            return Fail("bad caption");
        }
        skin.caption = *rect;
    }
    skin.shadow.enabled = Attribute(u"shadow") == u"true";
    if (skin.shadow.enabled) {
        const auto size = ParseInteger(Attribute(u"shadowsize"));
        const auto offset = ParseSize(Attribute(u"shadowoffset"));
        const auto darkness = ParseInteger(Attribute(u"shadowdarkness"));
        const auto color = ParseColor(Attribute(u"shadowcolor"));
        if (!size || !offset || !darkness || *darkness < 0 || *darkness > 255 || !color) {
            return Fail("bad shadow attributes");
        }
        skin.shadow.size = *size;
        skin.shadow.offset = {offset->width, offset->height};
        skin.shadow.darkness = *darkness;
        skin.shadow.color = *color;
    }
    skin.layered = Attribute(u"layered") == u"true";
    if (const std::u16string opacity = Attribute(u"opacity"); !opacity.empty()) {
        const auto value = ParseInteger(opacity);
        if (!value || *value < 0 || *value > 255) {
            return Fail("bad opacity");
        }
        skin.opacity = *value;
    }
    if (const std::u16string accent = Attribute(u"accentcolor"); !accent.empty()) {
        const auto color = ParseColor(accent);
        if (!color) {
            return Fail("bad accent colour");
        }
        skin.accentColor = *color;
    }

    doc_.EnterElement();
    while (doc_.FindElement()) {
        const std::u16string tag = doc_.GetTagName();
        if (tag == u"Font") {
            if (!ReadFont(skin)) {
                return false;
            }
            continue;
        }
        if (skin.root) {
            return Fail("more than one root control");
        }
        skin.root = ReadControl(0);
        if (!error_.empty()) {
            return false;
        }
    }
    if (!skin.root) {
        return Fail("no root control");
    }
    return true;
}

bool Reader::ReadFont(SkinDocument& skin) {
    SkinFont font;
    const auto id = ParseInteger(Attribute(u"id"));
    const auto size = ParseInteger(Attribute(u"size"));
    if (!id || *id <= 0 || !size || *size <= 0 || *size > 200) {
        return Fail("bad font");
    }
    font.id = *id;
    font.size = *size;
    font.face = WideToUtf8(Attribute(u"name"));
    font.bold = Attribute(u"bold") == u"true";
    font.italic = Attribute(u"italic") == u"true";
    font.underline = Attribute(u"underline") == u"true";
    if (Attribute(u"default") == u"true") {
        skin.defaultFont = font.id;
    }
    skin.fonts[font.id] = font;
    return true;
}

bool Reader::ApplyAttributes(Control& control, const std::u16string& tagName) {
    // "pos" first, so that "width" and "height" size the control at its position.
    auto attributes = doc_.GetAttributes();
    std::stable_partition(attributes.begin(), attributes.end(),
                          [](const auto& attribute) { return attribute.first == u"pos"; });
    for (const auto& [name, value] : attributes) {
        if (!control.SetAttribute(name, value)) {
            return Fail("bad attribute " + WideToUtf8(name) + "=\"" + WideToUtf8(value) + "\" of " +
                        WideToUtf8(tagName));
        }
    }
    return true;
}

std::unique_ptr<Control> Reader::ReadControl(int depth) {
    if (depth > kMaxDepth) {
        Fail("controls nested too deeply");
        return nullptr;
    }
    const std::u16string tag = doc_.GetTagName();
    std::unique_ptr<Control> control = CreateKnownControl(tag);
    if (!control && factory_) {
        control = factory_(tag);
    }
    if (!control) {
        // Left out with everything it holds.
        return nullptr;
    }
    control->SetTypeName(tag);
    if (!ApplyAttributes(*control, tag)) {
        return nullptr;
    }
    doc_.EnterElement();
    while (doc_.FindElement()) {
        auto child = ReadControl(depth + 1);
        if (!error_.empty()) {
            doc_.LeaveElement();
            return nullptr;
        }
        if (child) {
            if (auto* combo = dynamic_cast<ComboControl*>(control.get());
                combo != nullptr && child->GetKind() == Control::Kind::kListLabel) {
                combo->Add(
                    std::unique_ptr<ListLabelElement>(static_cast<ListLabelElement*>(child.release())));
            } else {
                control->AddChild(std::move(child));
            }
        }
    }
    doc_.LeaveElement();
    return control;
}

}  // namespace

std::unique_ptr<Control> CreateKnownControl(std::u16string_view typeName) {
    using Kind = Control::Kind;
    if (typeName == u"Container") {
        return std::make_unique<Control>(Kind::kContainer);
    }
    if (typeName == u"VerticalLayout") {
        return std::make_unique<Control>(Kind::kVerticalLayout);
    }
    if (typeName == u"HorizontalLayout") {
        return std::make_unique<Control>(Kind::kHorizontalLayout);
    }
    if (typeName == u"Label") {
        return std::make_unique<Control>(Kind::kLabel);
    }
    if (typeName == u"Button") {
        return std::make_unique<ButtonControl>();
    }
    if (typeName == u"CheckBox") {
        return std::make_unique<CheckBoxControl>();
    }
    if (typeName == u"Edit") {
        return std::make_unique<EditControl>(false);
    }
    if (typeName == u"RichEdit") {
        return std::make_unique<EditControl>(true);
    }
    if (typeName == u"Combo") {
        return std::make_unique<ComboControl>();
    }
    if (typeName == u"ListLabelElement") {
        return std::make_unique<ListLabelElement>();
    }
    if (typeName == u"Progress") {
        return std::make_unique<ProgressControl>();
    }
    return nullptr;
}

std::optional<SkinDocument> ReadSkin(std::string_view bytes, const ControlFactory& factory,
                                     std::string& error) {
    error.clear();
    CXmlDocument doc;
    if (!doc.SetDocument(Utf8ToWide(bytes))) {
        error = "not well-formed XML: " + WideToUtf8(doc.GetResult());
        return std::nullopt;
    }
    SkinDocument skin;
    Reader reader(doc, factory, error);
    if (!reader.ReadWindow(skin)) {
        return std::nullopt;
    }
    return skin;
}
