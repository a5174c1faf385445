// The headless desktop services: what the window logic asks of the desktop is recorded, and the user's
// side (a click on the tray icon, a menu choice, a folder answer) reaches the owning window as it would on
// a desktop. Linked with the executable's resources, so that the icon group 101 exists.
#include <gtest/gtest.h>

#include "skin_test_support.h"

namespace {

constexpr std::uint32_t kTrayMessage = 0x87C0;

TrayIconRequest IconRequest(int iconGroup) {
    TrayIconRequest request;
    request.id = 101;
    request.iconResourceId = iconGroup;
    request.tip = u"tip";
    request.callbackMessage = kTrayMessage;
    return request;
}

class DesktopShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        skin_.ui().SetResourceZip(MakeZip({{"test.xml", SkinText("")}}));
        ASSERT_TRUE(window_.Create(skin_.ui(), {}));
    }
    HeadlessShell& shell() { return skin_.backend().Shell(); }

    HeadlessSkin skin_;
    RecordingWindow window_{u"test_window", u"test.xml"};
};

TEST_F(DesktopShellTest, TrayIconActionsReachTheOwnerAsItsCallbackMessage) {
    TrayIconRequest request = IconRequest(101);
    request.menu = {{520, u"Esci"}};
    ASSERT_TRUE(shell().ShowTrayIcon(window_, request));
    EXPECT_TRUE(shell().SetTrayTip(101, u"50%"));
    EXPECT_EQ(shell().TrayIcons().at(101).request.tip, u"50%");

    EXPECT_TRUE(shell().ClickTrayIcon(skin_.ui(), 101));
    EXPECT_TRUE(shell().ChooseTrayCommand(skin_.ui(), 101, 520));
    // A command the menu does not offer, or an icon that is not shown, reaches nobody.
    EXPECT_FALSE(shell().ChooseTrayCommand(skin_.ui(), 101, 521));
    EXPECT_FALSE(shell().ClickTrayIcon(skin_.ui(), 7));
    skin_.driver().Settle();
    ASSERT_EQ(window_.messages.size(), 2u);
    EXPECT_EQ(window_.messages[0].message, kTrayMessage);
    EXPECT_EQ(window_.messages[0].wParam, 101u);
    EXPECT_EQ(window_.messages[0].lParam, kTrayActivated);
    EXPECT_EQ(window_.messages[1].lParam, 520);

    EXPECT_TRUE(shell().RemoveTrayIcon(101));
    EXPECT_FALSE(shell().RemoveTrayIcon(101));
    EXPECT_FALSE(shell().SetTrayTip(101, u"gone"));
}

TEST_F(DesktopShellTest, ADesktopWithoutANotificationAreaRefusesTheIcon) {
    TrayIconRequest request = IconRequest(999);
    EXPECT_FALSE(shell().ShowTrayIcon(window_, request));  // no such icon group
    request.iconResourceId = 101;
    shell().SetAcceptsTrayIcons(false);
    EXPECT_FALSE(shell().ShowTrayIcon(window_, request));
    EXPECT_TRUE(shell().TrayIcons().empty());

    EXPECT_TRUE(shell().ShowNotice(101, u"title", u"text"));
    shell().SetShowsNotices(false);
    EXPECT_FALSE(shell().ShowNotice(101, u"title", u"again"));
    ASSERT_EQ(shell().Notices().size(), 1u);
    EXPECT_EQ(shell().Notices()[0].text, u"text");
}

TEST_F(DesktopShellTest, LauncherProgressAndFolderPicker) {
    EXPECT_EQ(shell().TaskbarOf(window_.Handle()).state, TaskbarState::kNone);
    shell().SetTaskbarProgress(window_, TaskbarState::kNormal, 140);
    EXPECT_EQ(shell().TaskbarOf(window_.Handle()).percent, 100);
    shell().SetTaskbarProgress(window_, TaskbarState::kError, 40);
    EXPECT_EQ(shell().TaskbarOf(window_.Handle()).state, TaskbarState::kError);

    shell().QueueFolderAnswer(u"/opt/product");
    EXPECT_EQ(shell().PickFolder(&window_, u"Choose", u"/opt"), u"/opt/product");
    EXPECT_EQ(shell().PickFolder(nullptr, u"Choose", u""), std::nullopt);  // nothing queued: cancelled
    ASSERT_EQ(shell().FolderRequests().size(), 2u);
    EXPECT_EQ(shell().FolderRequests()[0].ownerHandle, window_.Handle());
    EXPECT_EQ(shell().FolderRequests()[0].title, u"Choose");
    EXPECT_EQ(shell().FolderRequests()[0].start, u"/opt");
}

}  // namespace
