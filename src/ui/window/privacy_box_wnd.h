// The privacy box: asks for the acceptance of the privacy policy and the licence before the install,
// with links to both. Answers 1 (agree) or 2 (do not agree); it has no close button.
#pragma once

#include <string>

#include "skin/skin_window.h"

class KivMgr;
class LangCatalog;

class CPrivacyBoxWnd : public SkinWindow {
  public:
    static constexpr int kWidth = 248;

    CPrivacyBoxWnd(KivMgr& manager, const LangCatalog& catalogue, std::u16string title,
                   std::u16string content, std::u16string agreeText, std::u16string notAgreeText);
    ~CPrivacyBoxWnd() override { Destroy(); }

    bool Create(SkinUi& ui, SkinWindow* owner);

    std::u16string GetWindowClassName() const override { return u"kiv_privacybox"; }
    std::u16string GetSkinFile() const override { return u"privacybox.xml"; }
    void InitWindow() override;
    // Only clicks count; focus and the other notifications are ignored.
    void Notify(const Notification& notification) override;
    void OnClick(const Notification& notification) override;
    HitArea HitTest(SkinPoint point, Control* topmost) override;

  private:
    void Layout();
    int TextWidth(const Control* control) const;
    void OpenLink(const std::u16string& url, const char* what);

    KivMgr& manager_;
    const LangCatalog& catalogue_;
    std::u16string title_;
    std::u16string content_;
    std::u16string agreeText_;
    std::u16string notAgreeText_;
};
