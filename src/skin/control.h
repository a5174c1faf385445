// The control tree of a skinned window. Controls are built by the skin reader from a skin file (or by a
// window's control factory for type names the framework does not know), found by name, and changed by the
// window logic; a backend draws them and feeds input back through the window. All geometry is in pixels,
// relative to the window's client area: every control is placed absolutely, layouts only group.
//
// Controls belong to the user-interface thread. Every operation checks that in a debug build and aborts
// with a message naming the control when another thread calls it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skin/skin_types.h"

class SkinWindow;

class Control {
  public:
    // The kinds the framework knows; kCustom is what a window's control factory built.
    enum class Kind {
        kContainer,
        kVerticalLayout,
        kHorizontalLayout,
        kLabel,
        kButton,
        kCheckBox,
        kEdit,
        kRichEdit,
        kCombo,
        kListLabel,
        kProgress,
        kBrowser,
        kCustom,
    };

    explicit Control(Kind kind);
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    Kind GetKind() const { return kind_; }
    // The element name the skin used ("Button", "WebBrowserEx", ...).
    const std::u16string& TypeName() const { return typeName_; }
    const std::u16string& Name() const { return name_; }
    SkinWindow* Window() const { return window_; }
    Control* Parent() const { return parent_; }
    const std::vector<std::unique_ptr<Control>>& Children() const { return children_; }

    const std::u16string& GetText() const;
    void SetText(std::u16string_view text);

    // The control's own flag; IsShown() also asks every parent.
    bool IsVisible() const;
    bool IsShown() const;
    void SetVisible(bool visible);
    bool IsEnabled() const;
    void SetEnabled(bool enabled);

    // Sets one skin attribute from its text form, as a skin file would. Known names change the typed state
    // below ("pos", "text", "visible", "enabled", "font", "textcolor", "bkimage", "showhtml", "wordbreak",
    // "align", "tooltip", ...); others are kept as text for the backend. False, with the control
    // unchanged, when the value does not parse or names an image the skin archive lacks.
    bool SetAttribute(std::u16string_view name, std::u16string_view value);
    // The text form of an attribute as last set; empty when never set.
    std::u16string GetAttribute(std::u16string_view name) const;
    const std::map<std::u16string, std::u16string, std::less<>>& Attributes() const { return attributes_; }

    // Position and size: "pos" is left,top,right,bottom; the fixed position is its top-left corner.
    SkinRect GetPos() const;
    SkinPoint GetFixedXY() const;
    void SetFixedXY(SkinPoint point);
    int GetFixedWidth() const;
    void SetFixedWidth(int width);
    int GetFixedHeight() const;
    void SetFixedHeight(int height);

    // A font id of the window's font table; 0 means the window's default font.
    int GetFont() const;
    void SetFont(int fontId);
    SkinArgb GetTextColor() const;
    // The background image in the image attribute form ("warn.png", "file='a.png' corner='5,5,5,5'",
    // "res='136' restype='PNG'"); false, unchanged, when the image is not available.
    bool SetBkImage(std::u16string_view image);
    std::u16string GetBkImage() const { return GetAttribute(u"bkimage"); }
    TextAlign GetAlign() const;
    // Whether the text's brace markup is interpreted ("showhtml") or shown literally.
    bool ShowsMarkup() const;
    bool WordBreaks() const;
    // False for a control that the mouse passes through ("mouse" = "false").
    bool TakesMouse() const;
    const std::u16string& GetToolTip() const;
    void SetToolTip(std::u16string_view text);

    // The deepest shown, mouse-taking control at a point, this one included; null when none.
    Control* ControlAt(SkinPoint point);
    // This control or a descendant with the name; null when none.
    Control* FindByName(std::u16string_view name);

    // Tree building (the skin reader and the controls that own entries).
    void SetTypeName(std::u16string_view typeName) { typeName_ = typeName; }
    Control* AddChild(std::unique_ptr<Control> child);
    std::unique_ptr<Control> RemoveChild(const Control* child);
    // Ties the subtree to its window; the framework calls it once the tree is complete.
    void AttachTo(SkinWindow* window);

  protected:
    // Checks the calling thread and tells the window's backend that the control changed.
    void AssertUiThread() const;
    void Changed();
    // A kind's own attributes; true when the name was one of them (result in accepted).
    virtual bool SetOwnAttribute(std::u16string_view name, std::u16string_view value, bool& accepted);

  private:
    void StoreAttribute(std::u16string_view name, std::u16string_view value);

    Kind kind_;
    std::u16string typeName_;
    std::u16string name_;
    std::u16string text_;
    std::u16string toolTip_;
    SkinRect pos_;
    int font_ = 0;
    SkinArgb textColor_ = 0xFF000000;
    TextAlign align_ = TextAlign::kLeft;
    bool visible_ = true;
    bool enabled_ = true;
    bool showMarkup_ = false;
    bool wordBreak_ = false;
    bool takesMouse_ = true;
    std::map<std::u16string, std::u16string, std::less<>> attributes_;
    SkinWindow* window_ = nullptr;
    Control* parent_ = nullptr;
    std::vector<std::unique_ptr<Control>> children_;
};

// A button; clicks arrive as "click" notifications.
class ButtonControl : public Control {
  public:
    ButtonControl() : Control(Kind::kButton) {}

  protected:
    explicit ButtonControl(Kind kind) : Control(kind) {}
};

class CheckBoxControl : public ButtonControl {
  public:
    CheckBoxControl() : ButtonControl(Kind::kCheckBox) {}
    bool IsTicked() const;
    void SetTicked(bool ticked);

  protected:
    bool SetOwnAttribute(std::u16string_view name, std::u16string_view value, bool& accepted) override;

  private:
    bool ticked_ = false;
};

// A one-line edit, or a rich edit (several lines) when built from "RichEdit".
class EditControl : public Control {
  public:
    explicit EditControl(bool rich = false) : Control(rich ? Kind::kRichEdit : Kind::kEdit) {}
    bool IsReadOnly() const;
    // Shown while the text is empty.
    const std::u16string& GetPlaceholder() const;
    void SetPlaceholder(std::u16string_view text);

  protected:
    bool SetOwnAttribute(std::u16string_view name, std::u16string_view value, bool& accepted) override;

  private:
    bool readOnly_ = false;
    std::u16string placeholder_;
};

// One entry of a drop-down list.
class ListLabelElement : public Control {
  public:
    ListLabelElement() : Control(Kind::kListLabel) {}
};

class ComboControl : public Control {
  public:
    ComboControl() : Control(Kind::kCombo) {}

    void RemoveAll();
    // Appends an entry; false (and the entry dropped) when null.
    bool Add(std::unique_ptr<ListLabelElement> entry);
    int GetCount() const;
    // Null for an index out of range.
    ListLabelElement* GetItemAt(int index) const;
    bool RemoveAt(int index);
    // Selects without a notification; takeFocus asks the backend to focus the control too. False for an
    // index out of range (the selection stays).
    bool SelectItem(int index, bool takeFocus = false);
    // -1 when nothing is selected.
    int GetCurSel() const;
    // The selected entry's text; empty when nothing is selected.
    std::u16string GetSelectedText() const;
    int GetWidth() const { return GetPos().Width(); }
    SkinSize GetDropBoxSize() const;
    void SetDropBoxSize(SkinSize size);
    SkinArgb GetSelectedItemBkColor() const;
    void SetSelectedItemBkColor(SkinArgb color);
    SkinArgb GetHotItemBkColor() const;
    void SetHotItemBkColor(SkinArgb color);

  protected:
    bool SetOwnAttribute(std::u16string_view name, std::u16string_view value, bool& accepted) override;

  private:
    std::vector<ListLabelElement*> entries_;  // the combo's children, in order
    int selected_ = -1;
    SkinSize dropBox_;
    SkinArgb selectedBk_ = 0xFF1398F0;
    SkinArgb hotBk_ = 0xFFAFDCFA;
};

class ProgressControl : public Control {
  public:
    ProgressControl() : Control(Kind::kProgress) {}
    int GetValue() const;
    // Clamped to the range of the skin ("min", "max"; 0..100 by default).
    void SetValue(int value);
    int GetMin() const { return min_; }
    int GetMax() const { return max_; }

  protected:
    bool SetOwnAttribute(std::u16string_view name, std::u16string_view value, bool& accepted) override;

  private:
    int min_ = 0;
    int max_ = 100;
    int value_ = 0;
};

// Finds a control of a given class by name: null when the window has no such name or the control is of
// another class. The window logic skips what it does not find.
template <typename T>
T* ControlAs(Control* control) {
    return dynamic_cast<T*>(control);
}
