/*
 * Runs an install session with no window on a SessionLoop. NoView answers the session's view calls
 * at once: questions come back closed, folders empty and banners as failed, and showing or hiding
 * does nothing. The channel is opened and its handle handed out before the session exists, and
 * until then its messages are dropped. SIGINT and SIGTERM interrupt the session, and EndRun closes
 * it and quits the loop.
 */
#include "session/session_without_view.h"

#include <glib-unix.h>

#include <csignal>
#include <optional>
#include <vector>

#include "foundation/log.h"
#include "install/kiv_mgr.h"
#include "session/session_loop.h"

namespace {

class NoView final : public SessionView {
  public:
    explicit NoView(SessionLoop& loop) : loop_(loop) {}

    void Attach(InstallSession& session) { session_ = &session; }

    void OnMainContext(std::function<void()> work) override { loop_.Post(std::move(work)); }
    void OnMainContextAfter(std::chrono::milliseconds delay, std::function<void()> work) override {
        loop_.PostAfter(delay, std::move(work));
    }
    void Ask(const SessionQuestion&, std::function<void(Answer)> reply) override { reply(Answer::kClosed); }
    void PickFolder(const std::u16string&, std::function<void(std::u16string)> reply) override { reply({}); }
    void StateChanged(const SessionState&) override {}
    void LoadBanner(const std::u16string&) override {
        // Nothing shows a banner: its load ends at once, as a failed one does.
        session_->OnBannerFailed();
        session_->OnBannerLoaded();
    }
    void BannerReady() override {}
    void Hide() override {}
    void Reveal() override {}
    // The close runs from the queue, not inside the caller, and closed_ keeps a second EndRun from
    // closing the session again.
    void EndRun() override {
        loop_.Post([this] {
            if (!closed_) {
                closed_ = true;
                session_->Close();
                loop_.Quit();
            }
        });
    }

  private:
    SessionLoop& loop_;
    InstallSession* session_ = nullptr;
    bool closed_ = false;
};

// Keeping the source lets a later signal interrupt again.
gboolean OnSignal(gpointer session) {
    LogInfo("interrupted, the run closes.");
    static_cast<InstallSession*>(session)->Interrupt();
    return G_SOURCE_CONTINUE;
}

}  // namespace

bool RunSessionWithoutView(KivMgr& manager, LangCatalog& catalogue, SessionServices services,
                           const std::function<void(std::uint32_t handle)>& announced) {
    SessionLoop loop;
    NoView view(loop);
    // Empty until emplaced below, so channel messages that arrive before the session is made are
    // ignored.
    std::optional<InstallSession> session;
    if (!loop.OpenChannel("KIV", [&session](const WindowMessage& message) {
            if (session) {
                session->HandleWindowMessage(message);
            }
        })) {
        return false;
    }
    manager.SetMainWindow(loop.Handle());
    if (announced) {
        announced(loop.Handle());
    }
    session.emplace(manager, catalogue, view, std::move(services));
    view.Attach(*session);
    // Ended from outside (the main instance's session, a kill), the run closes as interrupted.
    std::vector<GSource*> signals;
    for (const int signal : {SIGINT, SIGTERM}) {
        GSource* source = g_unix_signal_source_new(signal);
        // Nothing frees the session pointer: the sources are destroyed after Run returns, while
        // the session still lives.
        g_source_set_callback(source, &OnSignal, &*session, nullptr);
        g_source_attach(source, loop.Context());
        signals.push_back(source);
    }
    session->OpenLanguages();
    session->Begin();
    loop.Run();
    for (GSource* source : signals) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    // Comes after the signal sources are gone, so no signal reaches a detached session.
    session->Detach();
    return true;
}
