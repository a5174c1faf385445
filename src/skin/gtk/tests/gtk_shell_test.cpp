// The desktop services on a real session bus (the test runs under dbus-run-session) with the desktop's
// side played by peers on that bus: a StatusNotifierWatcher with a host, a notification server, a
// launcher listening for progress. The virtual X server has no tray manager, so without a watcher the
// tray icon is refused, as on a desktop without a notification area.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "foundation/text_convert.h"
#include "gtk_test_support.h"
#include "skin/gtk/gtk_shell.h"

namespace {

// The callback message carried by every icon request; the click test expects to get it back
// unchanged as the message posted to the window.
constexpr std::uint32_t kTrayMessage = 0x87C0;

// A peer on the session bus: a connection of its own that owns a name and serves one object, on a thread
// of its own (as another process would), so that the shell's blocking calls get their answers.
class BusPeer {
  public:
    // Blocks until the peer's thread has opened its connection, registered its object and asked
    // for its name, so the name is on the bus (or Ready reports false) before a test calls the
    // shell.
    BusPeer(const char* name, const char* path, const char* introspection, GDBusInterfaceVTable vtable)
        : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        std::promise<bool> ready;
        auto started = ready.get_future();
        // The promise is captured by reference. This holds because the constructor waits on its
        // future before returning, and the thread touches it only once, before its loop starts.
        thread_ = std::thread([&, name, path, introspection, vtable] {
            // With context_ as this thread's default, the connection and the registered object
            // dispatch on this thread's loop. The peer therefore answers while the shell blocks
            // the main thread in a synchronous call.
            g_main_context_push_thread_default(context_);
            ready.set_value(Open(name, path, introspection, vtable));
            g_main_loop_run(loop_);
            // Runs on the peer's thread once the loop has quit, so the object is unregistered and
            // the connection closed in the context they were made in.
            Close();
            g_main_context_pop_thread_default(context_);
        });
        owned_ = started.get();
    }
    ~BusPeer() {
        // The quit is queued into the peer's own context rather than called from the test's
        // thread; join then waits for Close to finish.
        g_main_context_invoke(
            context_,
            +[](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        // Each tuple was referenced in Record and is released only here, so pointers handed out by
        // Arguments stay valid for the peer's whole lifetime.
        for (GVariant* arguments : arguments_) {
            g_variant_unref(arguments);
        }
    }
    bool Ready() const { return owned_; }
    GDBusConnection* Connection() const { return connection_.get(); }

    // The methods called so far, and the arguments of the nth call.
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }
    // The pointer is borrowed, not referenced; at throws std::out_of_range when fewer than n + 1
    // calls have been recorded.
    GVariant* Arguments(std::size_t n) const {
        std::lock_guard<std::mutex> guard(lock_);
        return arguments_.at(n);
    }
    // Called from RecordCall on the peer's thread while tests read Calls on the main thread; the
    // mutex guards both vectors together.
    void Record(const char* method, GVariant* arguments) {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(method);
        arguments_.push_back(g_variant_ref(arguments));
    }

  private:
    bool Open(const char* name, const char* path, const char* introspection, GDBusInterfaceVTable vtable) {
        vtable_ = vtable;
        // A connection of its own, opened from the bus address, so the peer's name and traffic are
        // kept apart from the connection the shell uses in this process.
        connection_ = GObjectRef<GDBusConnection>::Adopt(g_dbus_connection_new_for_address_sync(
            g_getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        if (!connection_) {
            return false;
        }
        // Only the first interface of the XML is registered; each XML in this file declares
        // exactly one.
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        registration_ = g_dbus_connection_register_object(connection_.get(), path, node->interfaces[0],
                                                          &vtable_, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        // Any reply within two seconds counts as success. Ready is false only when the call fails
        // or times out.
        GVariant* reply = g_dbus_connection_call_sync(connection_.get(), "org.freedesktop.DBus",
                                                      "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                      "RequestName", g_variant_new("(su)", name, 4u), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply == nullptr) {
            return false;
        }
        g_variant_unref(reply);
        return true;
    }
    void Close() {
        // A registration of 0 means the object was never registered, so there is nothing to
        // unregister.
        if (registration_ != 0) {
            g_dbus_connection_unregister_object(connection_.get(), registration_);
        }
        if (connection_) {
            g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
        }
        connection_.Reset();
    }

    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
    GDBusInterfaceVTable vtable_{};
    GObjectRef<GDBusConnection> connection_;
    guint registration_ = 0;
    bool owned_ = false;
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    std::vector<GVariant*> arguments_;
};

// Callers can use only what is declared here; RecordCall answers both Register methods with an
// empty reply.
const char* const kWatcherXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)";

const char* const kNotificationsXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>)";

// A single handler serves every peer. It records each call, answers Notify with notice id 42 (the
// ActionInvoked signal below names the same id) and reports the "actions" capability.
void RecordCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<BusPeer*>(self)->Record(method, parameters);
    if (g_strcmp0(method, "Notify") == 0) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 42u));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
        const gchar* capabilities[] = {"actions", "body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "kiv", "1", "1.2"));
    } else {
        // Passing nullptr sends an empty reply, which fits the declared methods that have no out
        // arguments.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

// Whether the watcher peers of the tests have a host registered (read on the peer's thread).
std::atomic<bool> watcherHasHost{true};

// RegisteredStatusNotifierItems falls through to the last branch, so the watcher always reports an
// empty item list.
GVariant* WatcherProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError**, gpointer) {
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
        return g_variant_new_boolean(watcherHasHost.load());
    }
    if (g_strcmp0(property, "ProtocolVersion") == 0) {
        return g_variant_new_int32(0);
    }
    return g_variant_new_strv(nullptr, 0);
}

class GtkShellTest : public ::testing::Test {
  protected:
    // Requires a session bus address and creates the window that receives the tray messages the
    // tests expect.
    void SetUp() override {
        ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        ASSERT_TRUE(window_.Create(skin_.ui(), {}));
    }
    // Cast to GtkShell to reach TrayKind and LauncherAppUri, which the tests check beyond the
    // shared interface.
    GtkShell& shell() { return static_cast<GtkShell&>(skin_.backend().Shell()); }
    // The tests look the icon up by id 101 and expect that id back as the wParam of a click.
    TrayIconRequest IconRequest() const {
        TrayIconRequest request;
        request.id = 101;
        request.iconResourceId = 101;
        request.tip = u"Velmora";
        request.callbackMessage = kTrayMessage;
        request.menu = {{520, u"Esci"}};
        return request;
    }

    GtkSkin skin_;
    TestWindow window_{u"KIV", u"skin.xml"};
};

// An icon that was refused leaves no entry: TrayKind gives an empty string, and the tip and
// removal calls for that id report false.
TEST_F(GtkShellTest, WithoutAHostOrATrayManagerTheIconIsRefused) {
    EXPECT_FALSE(shell().ShowTrayIcon(window_, IconRequest()));
    EXPECT_EQ(shell().TrayKind(101), "");
    EXPECT_FALSE(shell().SetTrayTip(101, u"tip"));
    EXPECT_FALSE(shell().RemoveTrayIcon(101));
    // Nobody shows notices on this bus.
    EXPECT_FALSE(shell().ShowNotice(101, u"title", u"text"));
}

TEST_F(GtkShellTest, AWatcherWithoutAHostDoesNotTakeTheIcon) {
    // The flag is global and read by each watcher peer on its own thread; it is set back to true
    // below so that later tests see a host.
    watcherHasHost = false;
    BusPeer watcher("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml,
                    {RecordCall, WatcherProperty, nullptr, {}});
    ASSERT_TRUE(watcher.Ready());
    EXPECT_FALSE(shell().ShowTrayIcon(window_, IconRequest()));
    EXPECT_EQ(shell().TrayKind(101), "");
    watcherHasHost = true;
}

TEST_F(GtkShellTest, AStatusNotifierHostTakesTheIconAndItsNoticesReportClicks) {
    BusPeer watcher("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml,
                    {RecordCall, WatcherProperty, nullptr, {}});
    ASSERT_TRUE(watcher.Ready());
    BusPeer notifications("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                          kNotificationsXml, {RecordCall, nullptr, nullptr, {}});
    ASSERT_TRUE(notifications.Ready());

    ASSERT_TRUE(shell().ShowTrayIcon(window_, IconRequest()));
    EXPECT_EQ(shell().TrayKind(101), "sni");
    // The indicator registers itself with the watcher.
    ASSERT_TRUE(RunUntil([&] {
        const auto calls = watcher.Calls();
        return std::find(calls.begin(), calls.end(), "RegisterStatusNotifierItem") != calls.end();
    }));

    ASSERT_TRUE(shell().ShowNotice(101, u"Velmora", u"Il download continua"));
    ASSERT_TRUE(RunUntil([&] { return !notifications.Calls().empty(); }));
    ASSERT_EQ(notifications.Calls()[0], "Notify");
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    // Children 3 and 4 of Notify's tuple are the summary and the body; "&s" borrows the strings
    // from the tuple that the peer holds.
    g_variant_get_child(notifications.Arguments(0), 3, "&s", &summary);
    g_variant_get_child(notifications.Arguments(0), 4, "&s", &body);
    EXPECT_STREQ(summary, "Velmora");
    EXPECT_STREQ(body, "Il download continua");
    // The server answered the call (the notice's id) before it sends the signal below, on the same
    // connection: the shell hears the answer first.

    // A click on the notice is a click on the icon, for the icon's owner.
    g_dbus_connection_emit_signal(notifications.Connection(), nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", 42u, "default"), nullptr);
    // The signal names notice 42, the id the server returned for Notify. The shell maps it back to
    // icon 101 and posts the click to the window.
    ASSERT_TRUE(RunUntil([&] { return !window_.messages.empty(); }));
    EXPECT_EQ(window_.messages[0].message, kTrayMessage);
    EXPECT_EQ(window_.messages[0].wParam, 101u);
    EXPECT_EQ(window_.messages[0].lParam, kTrayActivated);

    // Both calls succeed only while the icon is registered; after removal, TrayKind reports no
    // icon for the id.
    EXPECT_TRUE(shell().SetTrayTip(101, u"50%"));
    EXPECT_TRUE(shell().RemoveTrayIcon(101));
    EXPECT_EQ(shell().TrayKind(101), "");
}

TEST_F(GtkShellTest, TheLauncherEntryHearsTheProgress) {
    // A separate connection observes the Update signals the shell emits, just as a launcher in
    // another process would.
    GObjectRef<GDBusConnection> listener =
        GObjectRef<GDBusConnection>::Adopt(g_dbus_connection_new_for_address_sync(
            g_getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
    ASSERT_TRUE(listener);
    std::vector<GVariant*> updates;
    const guint subscription = g_dbus_connection_signal_subscribe(
        listener.get(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            // Each signal's parameters are referenced here and released in the check loop below.
            static_cast<std::vector<GVariant*>*>(data)->push_back(g_variant_ref(parameters));
        },
        &updates, nullptr);
    // The bus has the subscription's match rule once it answers a later call of the same connection.
    GVariant* busId = g_dbus_connection_call_sync(
        listener.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
        nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(busId, nullptr);
    g_variant_unref(busId);

    // A value of 40 is expected as progress 0.4. The error state keeps the bar visible and adds
    // urgent; the none state hides it with progress 0.
    shell().SetTaskbarProgress(window_, TaskbarState::kNormal, 40);
    shell().SetTaskbarProgress(window_, TaskbarState::kError, 40);
    shell().SetTaskbarProgress(window_, TaskbarState::kNone, 0);
    ASSERT_TRUE(RunUntil([&] { return updates.size() == 3; }));
    const struct {
        double progress;
        bool visible;
        bool urgent;
    } expected[] = {{0.4, true, false}, {0.4, true, true}, {0.0, false, false}};
    for (std::size_t i = 0; i < 3; ++i) {
        const gchar* uri = nullptr;
        GVariant* properties = nullptr;
        // "@a{sv}" gives a new reference to the properties dictionary, released at the end of each
        // pass.
        g_variant_get(updates[i], "(&s@a{sv})", &uri, &properties);
        EXPECT_EQ(uri, GtkShell::LauncherAppUri());
        double progress = -1;
        gboolean visible = FALSE;
        gboolean urgent = FALSE;
        // A missing key leaves the default in place, so a missing progress value stays at -1 and
        // fails the comparison.
        g_variant_lookup(properties, "progress", "d", &progress);
        g_variant_lookup(properties, "progress-visible", "b", &visible);
        g_variant_lookup(properties, "urgent", "b", &urgent);
        EXPECT_DOUBLE_EQ(progress, expected[i].progress) << i;
        EXPECT_EQ(visible != FALSE, expected[i].visible) << i;
        EXPECT_EQ(urgent != FALSE, expected[i].urgent) << i;
        g_variant_unref(properties);
        g_variant_unref(updates[i]);
    }
    g_dbus_connection_signal_unsubscribe(listener.get(), subscription);
}

TEST_F(GtkShellTest, WithoutASessionBusNoticesAndProgressDoNothing) {
    // With an empty bus address and the runtime folder pointed at the skin's folder, the freshly
    // made GtkShell has no bus to reach.
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "");
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", skin_.Folder());
    GtkShell shell;
    EXPECT_FALSE(shell.ShowNotice(101, u"title", u"text"));
    shell.SetTaskbarProgress(window_, TaskbarState::kNormal, 50);  // nothing to check but that it returns
}

// The folder picker's dialog, answered as a user would: a folder chosen, or cancelled.
struct FolderAnswer {
    bool accept = false;
    // The chooser reads its starting folder in the background: a user sees it before accepting, and so
    // the answer waits for it (on a busy machine the dialog shows well before its folder is read).
    std::string startFolder;
    std::string title;
    GtkWindow* parent = nullptr;
};

// A timeout source on the main loop, polled while PickFolder runs its dialog. It keeps returning
// G_SOURCE_CONTINUE until a visible file chooser exists and, when startFolder is set, shows that
// folder.
gboolean AnswerFolderPicker(gpointer data) {
    auto* answer = static_cast<FolderAnswer*>(data);
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* dialog = nullptr;
    // If several choosers are visible, the last one in the list is answered.
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            dialog = GTK_WIDGET(item->data);
        }
    }
    g_list_free(toplevels);
    if (dialog == nullptr) {
        return G_SOURCE_CONTINUE;  // not shown yet
    }
    // An empty startFolder skips the wait; otherwise the answer is held back until the chooser's
    // current folder equals it exactly.
    if (!answer->startFolder.empty()) {
        gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
        const bool there = current != nullptr && answer->startFolder == current;
        g_free(current);
        if (!there) {
            return G_SOURCE_CONTINUE;
        }
    }
    // The title and the transient parent are read before the response, while the dialog is still
    // open.
    answer->title = gtk_window_get_title(GTK_WINDOW(dialog));
    answer->parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    gtk_dialog_response(GTK_DIALOG(dialog), answer->accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
}

TEST_F(GtkShellTest, TheFolderPickerAsksWithItsTitleAndGivesTheFolder) {
    window_.ShowWindow();
    const std::string folder = skin_.Folder() + "/Product";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);

    // Accepted at once: the folder it started in.
    FolderAnswer chosen{true, folder, {}, nullptr};
    // The timeout is added before PickFolder because PickFolder does not return until the dialog
    // is answered. chosen outlives the source, which removes itself once it answers.
    g_timeout_add(100, AnswerFolderPicker, &chosen);
    const auto picked = shell().PickFolder(&window_, u"Scegli la cartella", Utf8ToWide(folder));
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(*picked, Utf8ToWide(folder));
    EXPECT_EQ(chosen.title, "Scegli la cartella");
    EXPECT_EQ(chosen.parent, NativeOf(window_)->Toplevel());

    // Cancelled without a starting folder, so the answer does not wait for a folder; the pick is
    // expected to give nullopt.
    FolderAnswer cancelled{false, {}, {}, nullptr};
    g_timeout_add(100, AnswerFolderPicker, &cancelled);
    EXPECT_EQ(shell().PickFolder(&window_, u"Scegli la cartella", u""), std::nullopt);
}

}  // namespace
