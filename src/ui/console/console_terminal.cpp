#include "ui/console/console_terminal.h"

#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "foundation/log.h"
#include "foundation/printable_text.h"
#include "foundation/safe_file.h"

ConsoleTerminal::ConsoleTerminal(GMainContext* context, int inFd, int outFd)
    : context_(context),
      inFd_(inFd),
      outFd_(outFd),
      terminal_(::isatty(outFd) == 1),
      inputTerminal_(::isatty(inFd) == 1) {}

ConsoleTerminal::~ConsoleTerminal() {
    StopListening();
}

void ConsoleTerminal::StopListening() {
    handler_ = nullptr;
    if (source_ != nullptr) {
        g_source_destroy(source_);
        g_source_unref(source_);
        source_ = nullptr;
    }
}

void ConsoleTerminal::Write(std::string_view bytes) {
    // A reader that went away (a closed pipe, a hung-up terminal) takes nothing more, and the run goes on
    // to its orderly end all the same: the write's SIGPIPE, which would end the process halfway, is held
    // back on this thread and taken off again, so that the write only fails.
    if (outputGone_) {
        return;
    }
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    if (!WriteAll(outFd_, bytes)) {
        outputGone_ = true;
        LogWarn("console: output closed (errno %d), the run goes on without it.", errno);
    }
    sigpending(&pending);
    if (!alreadyPending && sigismember(&pending, SIGPIPE) == 1) {
        const timespec now{};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The texts shown come from the product's files, the server and the user's folders: their control
// characters are written out, so that only this terminal's own line ends and sequences reach it.
void ConsoleTerminal::Line(std::string_view text) {
    EndStatus();
    Write(PrintableText(text) + "\n");
}

void ConsoleTerminal::Prompt(std::string_view text) {
    EndStatus();
    Write(PrintableText(text));
}

void ConsoleTerminal::Status(std::string_view text) {
    if (!terminal_) {
        Write(PrintableText(text) + "\n");
        return;
    }
    // Back to the line's start, the new text, and the rest of the old one cleared.
    Write("\r" + PrintableText(text) + "\x1b[K");
    statusInPlace_ = true;
}

void ConsoleTerminal::EndStatus() {
    if (statusInPlace_) {
        statusInPlace_ = false;
        Write("\n");
    }
}

void ConsoleTerminal::Listen(LineHandler handler) {
    handler_ = std::move(handler);
    if (source_ != nullptr || inputEnded_) {
        return;
    }
    source_ = g_unix_fd_source_new(inFd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    // A descriptor source calls a GUnixFDSourceFunc through the generic callback slot.
    g_source_set_callback(source_, G_SOURCE_FUNC(&ConsoleTerminal::OnReadable), this, nullptr);
    g_source_attach(source_, context_);
}

gboolean ConsoleTerminal::OnReadable(gint, GIOCondition, gpointer self) {
    auto* terminal = static_cast<ConsoleTerminal*>(self);
    if (terminal->ReadSome()) {
        return G_SOURCE_CONTINUE;
    }
    g_source_unref(terminal->source_);
    terminal->source_ = nullptr;
    return G_SOURCE_REMOVE;
}

bool ConsoleTerminal::ReadSome() {
    char buffer[4096];
    const ssize_t got = ::read(inFd_, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    if (got > 0) {
        pending_.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (handler_) {
                handler_(std::move(line));
            }
        }
        return true;
    }
    // The end of input (Ctrl-D, a closed terminal or pipe) or an error that will not pass: a last line
    // without its line end counts, then the end.
    inputEnded_ = true;
    if (!pending_.empty() && handler_) {
        handler_(std::exchange(pending_, {}));
    }
    if (handler_) {
        handler_(std::nullopt);
    }
    return false;
}
