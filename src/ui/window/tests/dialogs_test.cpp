// The message box, the privacy box and the mask window on the headless backend with the embedded skins:
// their layout from measured texts, their answers and their moves.
#include <gtest/gtest.h>

#include <string>

#include "install/kiv_mgr.h"
#include "skin/markup.h"
#include "telemetry/statistics_store.h"
#include "ui/window/mask_wnd.h"
#include "ui/window/message_box_wnd.h"
#include "ui/window/privacy_box_wnd.h"
#include "ui/window/tests/window_test_support.h"
#include "ui/window/window_messages.h"

namespace {

// About 450 pixels on one line in the message box's 14-pixel font.
constexpr char16_t kLongText[] = u"Impossibile completare l'installazione: controllare lo spazio sul disco";
// Less than two widths of the box's text on one line, but three lines once broken at its words.
constexpr char16_t kBrokenText[] = u"L'installazione non è stata completata. Vuoi davvero uscire?";

class DialogTest : public ::testing::Test {
  protected:
    DialogTest() { LoadCatalogue(catalogue_); }

    // Runs a message box and answers it inside its modal loop with answer(box); the box's state as it
    // stood then is handed to inspect first.
    int Ask(int kind, const std::u16string& title, const std::u16string& text, const std::u16string& first,
            const std::u16string& second, const std::function<void(SkinWindow&)>& inspect,
            const char16_t* press) {
        windows_.driver().OnModal([&](SkinWindow& box) {
            inspect(box);
            EXPECT_TRUE(windows_.driver().Click(box, press));
        });
        return RunMessageBox(windows_.ui(), nullptr, catalogue_, kind, title, text, first, second, false);
    }

    LoggedMachine machine_;
    HeadlessWindows windows_;
    LangCatalog catalogue_{0, 0x0410};
};

SkinRect PosOf(SkinWindow& window, const char16_t* name) {
    Control* control = window.FindControl(name);
    return control == nullptr ? SkinRect{-1, -1, -1, -1} : control->GetPos();
}

TEST_F(DialogTest, MessageBoxGrowsWithItsTextAndButtons) {
    struct Case {
        const char16_t* text;
        const char16_t* first;
        const char16_t* second;
        int contentHeight;
        int okTop;
        int cancelTop;  // -1: hidden
        int boxHeight;
    };
    const Case cases[] = {
        // One line: two rows of text; the first button keeps its place (84 + 52 + 24 < 180).
        {u"Installazione completata.", u"OK", u"Annulla", 52, 180, 220, 284},
        // Two lines and a bit: three rows; both buttons move down.
        {kLongText, u"OK", u"Annulla", 78, 186, 226, 290},
        // No buttons: the box keeps its least height.
        {u"Installazione completata.", u"", u"", 52, -1, -1, 250},
        {kLongText, u"OK", u"", 78, 186, -1, 250},
        // Its words leave the lines short: the rows the broken text needs, not its width.
        {kBrokenText, u"OK", u"Annulla", 78, 186, 226, 290},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + 10));
        const int answer = Ask(
            0, u"", c.text, c.first, c.second,
            [&](SkinWindow& box) {
                if (c.text == kLongText) {
                    const int width = box.MeasureText(1, c.text).width;
                    ASSERT_GE(width, 404);
                    ASSERT_LT(width, 606);
                }
                if (c.text == kBrokenText) {
                    ASSERT_LT(box.MeasureText(1, c.text).width, 404);
                    ASSERT_GT(box.MeasureWrappedText(1, c.text, 202).height, 2 * 26);
                }
                EXPECT_EQ(box.GetWindowRect().Width(), 250);
                EXPECT_EQ(box.GetWindowRect().Height(), c.boxHeight);
                EXPECT_EQ(PosOf(box, u"edit_content").Height(), c.contentHeight);
                EXPECT_EQ(box.FindControl(u"btn_ok")->IsVisible(), c.okTop >= 0);
                EXPECT_EQ(box.FindControl(u"btn_cancel")->IsVisible(), c.cancelTop >= 0);
                if (c.okTop >= 0) {
                    EXPECT_EQ(PosOf(box, u"btn_ok").top, c.okTop);
                    EXPECT_EQ(box.FindControl(u"btn_ok")->GetText(), c.first);
                }
                if (c.cancelTop >= 0) {
                    EXPECT_EQ(PosOf(box, u"btn_cancel").top, c.cancelTop);
                }
            },
            u"btn_close");
        EXPECT_EQ(answer, kAnswerClosed);
    }
}

TEST_F(DialogTest, MessageBoxAnswersByButtonAndTitlesByKind) {
    struct Case {
        int kind;
        const char16_t* title;
        const char16_t* press;
        int answer;
        std::u16string shownTitle;
        const char16_t* icon;
    };
    const Case cases[] = {
        {0, u"", u"btn_ok", 1, catalogue_.GetText(u"information"), u"success.png"},
        {1, u"", u"btn_cancel", 2, catalogue_.GetText(u"warning"), u"warn.png"},
        {2, u"", u"btn_close", 8, catalogue_.GetText(u"error"), u"warn.png"},
        {1, u"Errore di installazione", u"btn_ok", 1, u"Errore di installazione", u"warn.png"},
        // Another kind keeps the skin's icon and an empty title.
        {3, u"", u"btn_ok", 1, u"", u"warn.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const int answer = Ask(
            c.kind, c.title, u"Testo", u"OK", u"Annulla",
            [&](SkinWindow& box) {
                EXPECT_EQ(box.FindControl(u"lbl_title")->GetText(), c.shownTitle);
                EXPECT_EQ(box.FindControl(u"lab_icon")->GetBkImage(), c.icon);
                EXPECT_EQ(box.Title(), u"messagebox");
                EXPECT_EQ(box.GetWindowClassName(), u"kiv_messagebox");
            },
            c.press);
        EXPECT_EQ(answer, c.answer);
    }
}

TEST_F(DialogTest, MessageBoxWithoutButtonsEndsOnlyByItsCloseButton) {
    windows_.driver().OnModal([&](SkinWindow& box) {
        EXPECT_FALSE(windows_.driver().Click(box, u"btn_ok"));
        EXPECT_FALSE(windows_.driver().Click(box, u"btn_cancel"));
        // Escape closes nothing.
        EXPECT_TRUE(windows_.driver().PressKey(box, SkinKey::kEscape));
        EXPECT_TRUE(box.IsModal());
        EXPECT_TRUE(windows_.driver().Click(box, u"btn_close"));
    });
    EXPECT_EQ(RunMessageBox(windows_.ui(), nullptr, catalogue_, 1, u"", u"Testo", u"", u"", false),
              kAnswerClosed);
}

KivMgrServices MakeServices(StatStore& statistics) {
    KivMgrServices services;
    services.statistics = &statistics;
    return services;
}

class PrivacyBoxTest : public DialogTest {
  protected:
    // Opens the box with the given link texts and answers it with press; the box as it stood is
    // handed to inspect.
    int Open(const std::string& extraItems, const std::function<void(SkinWindow&)>& inspect,
             const char16_t* press = u"btn_not_agree") {
        LangCatalog catalogue(0, 0x0410);
        LoadCatalogue(catalogue, extraItems);
        CPrivacyBoxWnd box(manager_, catalogue, u"Informativa", u"Accetta i termini.", u"Accetta",
                           u"Rifiuta");
        EXPECT_TRUE(box.Create(windows_.ui(), nullptr));
        windows_.driver().OnModal([&](SkinWindow& shown) {
            inspect(shown);
            EXPECT_TRUE(windows_.driver().Click(shown, press));
        });
        box.CenterWindow();
        return box.ShowModal();
    }

    StatStore statistics_;
    KivMgr manager_{MakeServices(statistics_)};
};

TEST_F(PrivacyBoxTest, LinksTakeMoreLinesAsTheyGrowAndTheBoxGrowsWithThem) {
    const std::string shortLinks =
        "<item name=\"privacy_wnd_privacy\">Privacy</item><item name=\"privacy_wnd_and\">e</item>"
        "<item name=\"privacy_wnd_eula\">Licenza</item>";
    struct Case {
        std::string items;
        int otherLines;
        int tailLines;  // 0: hidden
        int height;
    };
    // Title and content take one line each: the links start at y 84.
    const Case cases[] = {
        {shortLinks + "<item name=\"privacy_wnd_tip_tail\"></item>", 1, 0, 84 + 20 + 128},
        {shortLinks + "<item name=\"privacy_wnd_tip_tail\">fine</item>", 1, 1, 84 + 20 + 20 + 128},
        {shortLinks + "<item name=\"privacy_wnd_eula\">Contratto di licenza con l'utente finale</item>"
                      "<item name=\"privacy_wnd_tip_tail\"></item>",
         2, 0, 84 + 20 + 20 + 128},
        {shortLinks + "<item name=\"privacy_wnd_eula\">Contratto di licenza con l'utente finale del prodotto "
                      "e dei suoi servizi</item><item name=\"privacy_wnd_tip_tail\"></item>",
         3, 0, 84 + 40 + 20 + 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        const int answer = Open(c.items, [&](SkinWindow& box) {
            EXPECT_EQ(box.GetWindowRect().Width(), 248);
            EXPECT_EQ(box.GetWindowRect().Height(), c.height);
            EXPECT_EQ(PosOf(box, u"lbl_title"), (SkinRect{24, 36, 224, 56}));
            EXPECT_EQ(PosOf(box, u"lbl_content"), (SkinRect{24, 64, 224, 84}));
            EXPECT_EQ(PosOf(box, u"box_btn_privacy").top, 84);
            EXPECT_EQ(PosOf(box, u"box_btn_eula").top, 84 + 20 * (c.otherLines - 1));
            EXPECT_EQ(PosOf(box, u"box_lbl_and").top, c.otherLines == 1 ? 84 : 104);
            EXPECT_EQ(box.FindControl(u"box_lbl_tail")->IsVisible(), c.tailLines > 0);
            if (c.tailLines > 0) {
                EXPECT_EQ(PosOf(box, u"box_lbl_tail").top, 84 + 20 * c.otherLines);
            }
            EXPECT_EQ(PosOf(box, u"btn_agree_install").top, c.height - 104);
            EXPECT_EQ(PosOf(box, u"btn_not_agree").top, c.height - 64);
        });
        EXPECT_EQ(answer, kAnswerSecond);
        const std::string lines = "otherLineNum = " + std::to_string(c.otherLines) +
                                  ", TailLineNum = " + std::to_string(c.tailLines == 0 ? 1 : c.tailLines);
        EXPECT_NE(machine_.Log().Text().find(lines), std::string::npos) << lines;
    }
}

TEST_F(PrivacyBoxTest, ALinkWithMarkupIsCentredOnWhatItShows) {
    // The embedded catalogue's privacy link is underlined by markup and has a row of its own.
    Open("", [&](SkinWindow& box) {
        Control* privacy = box.FindControl(u"box_btn_privacy");
        const std::u16string shown = StripMarkup(privacy->GetText());
        ASSERT_NE(shown, privacy->GetText());
        ASSERT_NE(PosOf(box, u"box_lbl_and").top, PosOf(box, u"box_btn_privacy").top);
        const int width = box.MeasureText(privacy->GetFont(), shown).width;
        EXPECT_EQ(PosOf(box, u"box_btn_privacy").Width(), width + 2);
        EXPECT_EQ(PosOf(box, u"box_btn_privacy").left, (200 - width) / 2 + 24);
    });
}

TEST_F(PrivacyBoxTest, OnlyTheTwoButtonsEndIt) {
    EXPECT_EQ(Open(
                  "", [](SkinWindow&) {}, u"btn_agree_install"),
              kAnswerFirst);
    const int answer = Open("", [&](SkinWindow& box) {
        // Without a configured address the links open nothing and the box stays.
        EXPECT_TRUE(windows_.driver().Click(box, u"box_btn_eula"));
        EXPECT_TRUE(windows_.driver().Click(box, u"box_btn_privacy"));
        EXPECT_TRUE(windows_.driver().PressKey(box, SkinKey::kEscape));
        EXPECT_TRUE(box.IsModal());
    });
    EXPECT_EQ(answer, kAnswerSecond);
    EXPECT_NE(machine_.Log().Text().find("UserAgreementUrl = "), std::string::npos);
}

// A main window stand-in: records the mask's messages and follows its moves as the main window does.
class OwnerWindow : public SkinWindow {
  public:
    ~OwnerWindow() override { Destroy(); }
    std::u16string GetWindowClassName() const override { return u"KIV"; }
    std::u16string GetSkinFile() const override { return u"messagebox.xml"; }
    bool HandleMessage(const WindowMessage& message, std::int64_t&) override {
        messages.push_back(message.message);
        return true;
    }
    std::vector<std::uint32_t> messages;
};

TEST_F(DialogTest, MaskWindowCoversTheBannerReportsItsButtonsAndDragsTheMainWindow) {
    OwnerWindow owner;
    ASSERT_TRUE(owner.Create(windows_.ui(), {.owner = nullptr, .title = u"owner", .style = 0, .bounds = {}}));
    owner.MoveWindow({100, 50});
    CMaskWnd mask;
    ASSERT_TRUE(mask.Create(windows_.ui(), &owner, {100, 50}));
    mask.SetMainWindow(owner.Handle());
    mask.FindControl(u"btn_minimal")->SetFixedXY(CMaskWnd::kMinimiseAt);
    mask.ShowWindow();
    EXPECT_EQ(mask.GetWindowRect(), (SkinRect{100, 50, 700, 350}));

    owner.messages.clear();
    EXPECT_TRUE(windows_.driver().Click(mask, u"btn_minimal"));
    EXPECT_TRUE(windows_.driver().Click(mask, u"btn_close"));
    EXPECT_EQ(owner.messages, (std::vector<std::uint32_t>{kMsgMinimizeToTray, kMsgMaskClose}));

    mask.Moved({300, 200});
    windows_.driver().Settle();
    EXPECT_EQ(owner.GetWindowRect().left, 300);
    EXPECT_EQ(owner.GetWindowRect().top, 200);
    // The mask's background drags; its buttons do not.
    EXPECT_EQ(mask.HitTestAt({300, 100}), HitArea::kCaption);
    EXPECT_EQ(mask.HitTestAt({575, 10}), HitArea::kClient);
}

// The boxes from the keyboard: Tab walks their buttons and links in order, and Enter or Space on the
// focused one answers as its click does; Escape answers nothing.
std::vector<std::u16string> FocusWalk(HeadlessDriver& driver, SkinWindow& box, int presses) {
    std::vector<std::u16string> walk;
    for (int i = 0; i < presses; ++i) {
        EXPECT_TRUE(driver.PressKey(box, SkinKey::kTab));
        walk.push_back(box.FocusedControl() != nullptr ? box.FocusedControl()->Name() : u"(none)");
    }
    return walk;
}

TEST_F(DialogTest, MessageBoxButtonsTakeTheFocusInOrderAndEnterAnswers) {
    struct Case {
        const char* name;
        std::u16string second;  // empty: one button
        std::vector<std::u16string> order;
        int tabs;  // presses before the answering key
        SkinKey key;
        int answer;
    };
    const Case cases[] = {
        {"two buttons, Enter on the first",
         u"Annulla",
         {u"btn_close", u"btn_ok", u"btn_cancel"},
         2,
         SkinKey::kEnter,
         1},
        {"two buttons, Space on the second",
         u"Annulla",
         {u"btn_close", u"btn_ok", u"btn_cancel"},
         3,
         SkinKey::kSpace,
         2},
        {"one button", u"", {u"btn_close", u"btn_ok"}, 2, SkinKey::kEnter, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        windows_.driver().OnModal([&](SkinWindow& box) {
            std::vector<std::u16string> twice = test.order;
            twice.insert(twice.end(), test.order.begin(), test.order.end());
            EXPECT_EQ(FocusWalk(windows_.driver(), box, static_cast<int>(twice.size())), twice);
            FocusWalk(windows_.driver(), box, test.tabs);
            EXPECT_TRUE(windows_.driver().PressKey(box, SkinKey::kEscape));
            EXPECT_TRUE(box.IsModal());
            EXPECT_TRUE(windows_.driver().PressKey(box, test.key));
            if (box.IsModal()) {
                windows_.driver().CloseTopModal(-1);  // the key did not answer: the test fails, not hangs
            }
        });
        EXPECT_EQ(
            RunMessageBox(windows_.ui(), nullptr, catalogue_, 1, u"", u"Testo", u"OK", test.second, false),
            test.answer);
    }
}

TEST_F(PrivacyBoxTest, TabReachesTheLinksAndTheButtonsAndEnterAnswers) {
    CPrivacyBoxWnd box(manager_, catalogue_, u"Informativa", u"Accetta i termini.", u"Accetta", u"Rifiuta");
    ASSERT_TRUE(box.Create(windows_.ui(), nullptr));
    windows_.driver().OnModal([&](SkinWindow& shown) {
        const std::vector<std::u16string> order{u"box_btn_privacy", u"box_btn_eula", u"btn_agree_install",
                                                u"btn_not_agree"};
        EXPECT_EQ(FocusWalk(windows_.driver(), shown, 4), order);
        EXPECT_EQ(FocusWalk(windows_.driver(), shown, 1), std::vector<std::u16string>{u"box_btn_privacy"});
        // Enter on a link opens it as a click would (without an address: nothing) and the box stays.
        EXPECT_TRUE(windows_.driver().PressKey(shown, SkinKey::kEnter));
        EXPECT_TRUE(shown.IsModal());
        EXPECT_TRUE(windows_.driver().PressKey(shown, SkinKey::kBackTab));
        EXPECT_TRUE(windows_.driver().PressKey(shown, SkinKey::kBackTab));
        const Control* focused = shown.FocusedControl();
        EXPECT_EQ(focused != nullptr ? focused->Name() : u"(none)", u"btn_agree_install");
        EXPECT_TRUE(windows_.driver().PressKey(shown, SkinKey::kEnter));
        if (shown.IsModal()) {
            windows_.driver().CloseTopModal(-1);
        }
    });
    box.CenterWindow();
    EXPECT_EQ(box.ShowModal(), kAnswerFirst);
    EXPECT_NE(machine_.Log().Text().find("PrivacyAgreementUrl = "), std::string::npos);
}

}  // namespace
