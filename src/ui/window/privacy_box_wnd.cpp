/*
 * Shows a modal box asking the user to agree before installing, with privacy policy and licence
 * links, laid out by measuring its texts. InitWindow reports the view, styles and fills the
 * controls, then calls Layout, which must come after the texts are set because it sizes every row
 * from their widths. Layout stacks the title, the content, the links in one to three rows and an
 * optional tail, then sizes the window and places the two buttons from its bottom. Button clicks
 * close the box with an answer; link clicks open a URL.
 */
#include "ui/window/privacy_box_wnd.h"
#include "ui/window/control_placement.h"

#include "catalog/lang_catalog.h"
#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "install/kiv_mgr.h"
#include "skin/markup.h"
#include "telemetry/installer_events.h"
#include "ui/window/message_box_wnd.h"
#include "ui/window/window_messages.h"

namespace {

constexpr char kPage[] = "Privacy_Policy";
// Texts wrap in 200-pixel columns; 195 leaves room for the word break.
constexpr int kWrapWidth = 195;
constexpr int kRow = 20;

}  // namespace

CPrivacyBoxWnd::CPrivacyBoxWnd(KivMgr& manager, const LangCatalog& catalogue, std::u16string title,
                               std::u16string content, std::u16string agreeText, std::u16string notAgreeText)
    : manager_(manager),
      catalogue_(catalogue),
      title_(std::move(title)),
      content_(std::move(content)),
      agreeText_(std::move(agreeText)),
      notAgreeText_(std::move(notAgreeText)) {
    LogInfo("wstrTitle = %s", WideToAnsi(title_).c_str());
    LogInfo("wstrContent = %s", WideToAnsi(content_).c_str());
    LogInfo("m_wstrBtnAgreeInstall = %s", WideToAnsi(agreeText_).c_str());
    LogInfo("m_wstrBtnNotAgree = %s", WideToAnsi(notAgreeText_).c_str());
}

bool CPrivacyBoxWnd::Create(SkinUi& ui, SkinWindow* owner) {
    return SkinWindow::Create(ui, {.owner = owner, .title = u"privacybox", .style = 0, .bounds = {}});
}

void CPrivacyBoxWnd::InitWindow() {
    ReportPopView(kPage);
    for (const char16_t* name :
         {u"lbl_content", u"box_btn_privacy", u"box_lbl_and", u"box_btn_eula", u"box_lbl_tail"}) {
        if (Control* control = FindControl(name); control != nullptr) {
            control->SetAttribute(u"textcolor", u"#3c3c3c");
        }
    }
    const auto setText = [this](const char16_t* name, const std::u16string& text) {
        if (Control* control = FindControl(name); control != nullptr) {
            control->SetText(text);
        }
    };
    for (const char16_t* name : {u"btn_agree_install", u"btn_not_agree"}) {
        if (Control* control = FindControl(name); control != nullptr) {
            control->SetFont(3);
        }
    }
    setText(u"lbl_title", title_);
    setText(u"lbl_content", content_);
    setText(u"btn_agree_install", agreeText_);
    setText(u"btn_not_agree", notAgreeText_);
    setText(u"box_btn_privacy", catalogue_.GetTextOrEmpty(u"privacy_wnd_privacy"));
    setText(u"box_lbl_and", catalogue_.GetTextOrEmpty(u"privacy_wnd_and"));
    setText(u"box_btn_eula", catalogue_.GetText(u"privacy_wnd_eula"));
    setText(u"box_lbl_tail", catalogue_.GetTextOrEmpty(u"privacy_wnd_tip_tail"));
    Layout();
}

int CPrivacyBoxWnd::TextWidth(const Control* control) const {
    // A null control measures 0, which Layout treats like an empty text.
    if (control == nullptr) {
        return 0;
    }
    // A text shown with its markup is as wide as what it shows: its braces take no room.
    const std::u16string& text = control->GetText();
    return MeasureText(control->GetFont(), control->ShowsMarkup() ? StripMarkup(text) : text).width;
}

void CPrivacyBoxWnd::Layout() {
    Control* title = FindControl(u"lbl_title");
    Control* content = FindControl(u"lbl_content");
    Control* privacy = FindControl(u"box_btn_privacy");
    Control* conjunction = FindControl(u"box_lbl_and");
    Control* eula = FindControl(u"box_btn_eula");
    Control* tail = FindControl(u"box_lbl_tail");
    const int wT = TextWidth(title);
    const int wC = TextWidth(content);
    const int wP = TextWidth(privacy);
    const int wN = TextWidth(conjunction);
    const int wE = TextWidth(eula);
    const int wX = TextWidth(tail);

    // Every line count is width / 195 + 1, so even an empty text takes one row. Example: a title
    // 400 pixels wide gives 3 lines, 60 pixels tall, and the content starts at y = 60 + 44 = 104,
    // 8 pixels below the title, which starts at 36.
    const int titleLines = wT / kWrapWidth + 1;
    PlaceControl(title, 24, 36, 200, titleLines * kRow);
    int y = titleLines * kRow + 44;

    const int contentLines = wC / kWrapWidth + 1;
    PlaceControl(content, 24, y, 200, contentLines * kRow);
    y += contentLines * kRow;

    // The 10 pays for the two 5-pixel gaps between the three links.
    const int otherLines = (wE + wN + wP + 10) / kWrapWidth + 1;
    // Each link is sized to its text plus 2 pixels; where it sits is chosen below by how many rows
    // the links need.
    PlaceControl(privacy, 0, 0, wP + 2, kRow);
    PlaceControl(conjunction, 0, 0, wN + 2, kRow);
    PlaceControl(eula, 0, 0, wE + 2, kRow);
    const auto at = [](Control* control, int x, int top) {
        if (control != nullptr) {
            control->SetFixedXY({x, top});
        }
    };
    if (otherLines == 1) {
        // One row, centred in 190 pixels from x = 24. Example: widths 60, 20 and 70 give (150 +
        // 10) / 195 = 0, so one row; x = (190 - 150) / 2 + 24 = 44, then 109 and 134.
        const int x = (190 - wP - wN - wE) / 2 + 24;
        at(privacy, x, y);
        at(conjunction, x + wP + 5, y);
        at(eula, x + wP + 5 + wN + 5, y);
    } else if (otherLines == 2) {
        // Two rows: the privacy link alone and centred, then the other two centred together on the
        // next row.
        at(privacy, (200 - wP) / 2 + 24, y);
        y += kRow;
        const int x = (195 - wN - wE) / 2 + 24;
        at(conjunction, x, y);
        at(eula, x + wN + 5, y);
    } else {
        // Three or more rows: each link centred on a row of its own; y ends on the last link row.
        at(privacy, (200 - wP) / 2 + 24, y);
        at(conjunction, (200 - wN) / 2 + 24, y + kRow);
        y += 2 * kRow;
        at(eula, (200 - wE) / 2 + 24, y);
    }

    const int tailLines = wX / kWrapWidth + 1;
    LogInfo("TitleLineNum = %d, agreeLineNum = %d,otherLineNum = %d, TailLineNum = %d", titleLines,
            contentLines, otherLines, tailLines);
    // An empty tail is hidden and y stays on the last link row; otherwise y steps past that row to
    // the tail's top.
    if (wX < 1) {
        if (tail != nullptr) {
            tail->SetVisible(false);
        }
    } else {
        y += kRow;
        PlaceControl(tail, 24, y, 200, tailLines * kRow);
        if (tail != nullptr) {
            tail->SetAttribute(u"wordbreak", u"true");
        }
    }

    // A hidden tail still keeps its row, so the buttons sit as far below the links either way.
    const int height = y + tailLines * kRow + 128;
    ResizeClient(kWidth, height);
    // The agree button sits 24 pixels below the last text row and the other 40 pixels lower, its
    // top 64 pixels above the window's bottom.
    at(FindControl(u"btn_agree_install"), 24, height - 104);
    at(FindControl(u"btn_not_agree"), 24, height - 64);
}

void CPrivacyBoxWnd::Notify(const Notification& notification) {
    if (notification.type == "click") {
        OnClick(notification);
    }
}

void CPrivacyBoxWnd::OpenLink(const std::u16string& url, const char* what) {
    LogInfo("%s = %s", what, WideToAnsi(url).c_str());
    // An empty URL is only logged.
    if (!url.empty()) {
        manager_.OpenURL(url, false);
    }
}

void CPrivacyBoxWnd::OnClick(const Notification& notification) {
    // Each click is reported under kPage before its action; link clicks leave the box open.
    const std::u16string& name = notification.sender->Name();
    if (name == u"btn_agree_install") {
        ReportPopClick(kPage, "agree_to_install");
        Close(kAnswerFirst);
    } else if (name == u"btn_not_agree") {
        ReportPopClick(kPage, "disagree");
        Close(kAnswerSecond);
    } else if (name == u"box_btn_privacy") {
        ReportPopClick(kPage, "privacy_policy");
        OpenLink(manager_.PrivacyAgreementUrl(), "PrivacyAgreementUrl");
    } else if (name == u"box_btn_eula") {
        ReportPopClick(kPage, "user_agreement");
        OpenLink(manager_.UserAgreementUrl(), "UserAgreementUrl");
    }
}

HitArea CPrivacyBoxWnd::HitTest(SkinPoint, Control* topmost) {
    return DragOnMainLayout(topmost);
}
