// Windows under a window manager that frames them, as the desktop's managers do: a window that the
// manager adopts keeps the place it asked for, whatever place the manager's new frame passes through on
// the way, and follows the places that the manager gives it. A window that drags its owner with it (the
// installer's mask over the progress page) takes its owner only where it really goes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "framing_window_manager.h"
#include "gtk_test_support.h"

namespace {

constexpr SkinPoint kAsked{200, 150};

SkinPoint CornerOf(const SkinWindow& window) {
    const SkinRect rect = window.GetWindowRect();
    return {rect.left, rect.top};
}

SkinPoint MovedTo(const WindowMessage& message) {
    return {static_cast<int>(static_cast<std::int32_t>(message.lParam & 0xFFFFFFFF)),
            static_cast<int>(static_cast<std::int32_t>(message.lParam >> 32))};
}

// How often a window's toplevel has had an event ("configure-event", "map-event") since the count began.
class EventCount {
  public:
    EventCount(const SkinWindow& window, const char* signal)
        : toplevel_(GTK_WIDGET(NativeOf(window)->Toplevel())) {
        g_signal_connect(toplevel_, signal, G_CALLBACK(&EventCount::Count), this);
    }
    ~EventCount() { g_signal_handlers_disconnect_by_data(toplevel_, this); }
    EventCount(const EventCount&) = delete;
    EventCount& operator=(const EventCount&) = delete;
    int Value() const { return value_; }

  private:
    static gboolean Count(GtkWidget*, GdkEvent*, gpointer self) {
        ++static_cast<EventCount*>(self)->value_;
        return FALSE;
    }
    GtkWidget* toplevel_;
    int value_ = 0;
};

std::string Text(SkinPoint point) {
    return std::to_string(point.x) + "," + std::to_string(point.y);
}

struct AdoptionCase {
    const char* name;
    SkinPoint placedAt;  // where the manager puts the owned window
};

const AdoptionCase kAdoptions[] = {
    {"placed where it asked", kAsked},
    {"placed elsewhere by the manager", {kAsked.x + 40, kAsked.y + 30}},
};

class GtkWindowManagerTest : public ::testing::Test {
  protected:
    GtkSkin skin_;
    FramingWindowManager manager_;
};

TEST_F(GtkWindowManagerTest, AWindowKeepsItsPlaceWhileTheManagerFramesItAndItsOwnerStaysWithIt) {
    ASSERT_TRUE(manager_.Running()) << "another window manager runs on this display";
    for (const AdoptionCase& test : kAdoptions) {
        SCOPED_TRACE(test.name);
        TestWindow main(u"KIV", u"skin.xml");
        ASSERT_TRUE(main.Create(skin_.ui(), {nullptr, u"main", 0, {}}));
        main.MoveWindow(kAsked);
        const EventCount mainMapped(main, "map-event");
        main.ShowWindow(true, true);
        ASSERT_TRUE(RunUntil([&] {
            manager_.Pump();
            return mainMapped.Value() > 0 && GtkBackend::FramesDrawn(main) > 0;
        }));

        // The owned window drags its owner to wherever it moves, and the owner takes it along.
        TestWindow owned(u"kiv_mask", u"mask.xml");
        // Made where its owner is, as the installer makes its mask.
        const SkinRect mainRect = main.GetWindowRect();
        ASSERT_TRUE(owned.Create(
            skin_.ui(),
            {&main, u"mask", 0, {mainRect.left, mainRect.top, mainRect.left + 600, mainRect.top + 300}}));
        owned.ResizeClient(600, 300);
        std::vector<SkinPoint> ownedMoves;
        owned.onMessage = [&](const WindowMessage& message, std::int64_t&) {
            if (message.message != kSkinMessageMove) {
                return false;
            }
            ownedMoves.push_back(MovedTo(message));
            main.MoveWindow(MovedTo(message));
            return true;
        };
        main.onMessage = [&](const WindowMessage& message, std::int64_t&) {
            if (message.message == kSkinMessageMove) {
                owned.MoveWindow(MovedTo(message));
            }
            return false;
        };
        // The two handlers refer to each other's window: they go before either window does.
        struct Unlink {
            TestWindow& first;
            TestWindow& second;
            ~Unlink() {
                first.onMessage = nullptr;
                second.onMessage = nullptr;
            }
        } unlink{main, owned};
        const EventCount ownedConfigured(owned, "configure-event");
        const EventCount ownedMapped(owned, "map-event");

        // The manager frames the new window at the screen's corner, and the toolkit reads what the server
        // told the window before the manager has moved the frame to its place.
        manager_.HoldPlacement(true);
        owned.ShowWindow(true, false);
        gdk_display_flush(gdk_display_get_default());
        ASSERT_TRUE(manager_.PumpUntil([&] { return manager_.Waiting() == XidOf(owned); }));
        ASSERT_TRUE(RunUntil([&] { return ownedConfigured.Value() > 0; }));
        manager_.HoldPlacement(false);
        manager_.PlaceWaiting(test.placedAt);
        ASSERT_TRUE(RunUntil([&] {
            manager_.Pump();
            // The window hears its place before it hears that it shows.
            return ownedMapped.Value() > 0 && manager_.ScreenPosition(XidOf(main)) == CornerOf(main);
        }));

        for (const SkinPoint moved : ownedMoves) {
            EXPECT_EQ(moved, test.placedAt) << "the owned window said it moved to " << Text(moved);
        }
        EXPECT_EQ(CornerOf(owned), test.placedAt) << Text(CornerOf(owned));
        EXPECT_EQ(CornerOf(main), test.placedAt) << Text(CornerOf(main));
        EXPECT_EQ(manager_.ScreenPosition(XidOf(owned)), test.placedAt)
            << Text(manager_.ScreenPosition(XidOf(owned)));
        EXPECT_EQ(manager_.ScreenPosition(XidOf(main)), test.placedAt)
            << Text(manager_.ScreenPosition(XidOf(main)));

        // The manager moves the owner (the end of the user's drag of its frame): both follow.
        const SkinPoint dragged{test.placedAt.x + 25, test.placedAt.y + 35};
        manager_.MoveFramed(XidOf(main), dragged);
        ASSERT_TRUE(RunUntil([&] {
            manager_.Pump();
            return CornerOf(main) == dragged && manager_.ScreenPosition(XidOf(owned)) == dragged;
        })) << Text(CornerOf(main))
            << " " << Text(manager_.ScreenPosition(XidOf(owned)));
        EXPECT_EQ(CornerOf(owned), dragged);
    }
}

TEST_F(GtkWindowManagerTest, AMinimisedWindowGoesToTheTaskBarAndComesBackWhereTheUserMovedIt) {
    ASSERT_TRUE(manager_.Running()) << "another window manager runs on this display";
    TestWindow main(u"KIV", u"skin.xml");
    ASSERT_TRUE(main.Create(skin_.ui(), {nullptr, u"main", 0, {}}));
    main.MoveWindow(kAsked);
    const EventCount mainMapped(main, "map-event");
    main.ShowWindow(true, true);
    ASSERT_TRUE(RunUntil([&] {
        manager_.Pump();
        return mainMapped.Value() > 0 && GtkBackend::FramesDrawn(main) > 0;
    }));
    // The user drags it elsewhere.
    const SkinPoint dragged{kAsked.x + 70, kAsked.y + 45};
    manager_.MoveFramed(XidOf(main), dragged);
    ASSERT_TRUE(RunUntil([&] {
        manager_.Pump();
        return CornerOf(main) == dragged;
    }));

    GdkWindow* toplevel = gtk_widget_get_window(GTK_WIDGET(NativeOf(main)->Toplevel()));
    const auto iconified = [&] { return (gdk_window_get_state(toplevel) & GDK_WINDOW_STATE_ICONIFIED) != 0; };
    main.Minimize();
    ASSERT_TRUE(RunUntil([&] {
        manager_.Pump();
        return manager_.IsIconic(XidOf(main)) && iconified();
    })) << "iconic for the manager: "
        << manager_.IsIconic(XidOf(main));
    EXPECT_TRUE(main.IsWindowVisible());

    // Restored (the task bar's click, or another start that brings it to the front): where it was.
    main.BringToFront();
    ASSERT_TRUE(RunUntil([&] {
        manager_.Pump();
        return !manager_.IsIconic(XidOf(main)) && !iconified();
    }));
    RunFor(100);
    manager_.Pump();
    EXPECT_EQ(manager_.ScreenPosition(XidOf(main)), dragged) << Text(manager_.ScreenPosition(XidOf(main)));
    EXPECT_EQ(CornerOf(main), dragged) << Text(CornerOf(main));
}

}  // namespace
