// The terminal of the console front end: lines and a status line out, answer lines in.
//
// Input is read on the user-interface thread's main context: the descriptor is watched there, and each
// readiness is one read(), which does not block, so the workers' and the download engine's work keeps
// flowing while a question waits. The descriptor's mode is left alone (it is the shell's terminal too).
#pragma once

#include <glib.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class ConsoleTerminal {
  public:
    // A line the user typed (without its line end), or nothing when the input ended.
    using LineHandler = std::function<void(std::optional<std::string> line)>;

    ConsoleTerminal(GMainContext* context, int inFd, int outFd);
    ~ConsoleTerminal();
    ConsoleTerminal(const ConsoleTerminal&) = delete;
    ConsoleTerminal& operator=(const ConsoleTerminal&) = delete;

    // Output is a terminal: the status line is redrawn in place there.
    bool IsTerminal() const { return terminal_; }
    // Input comes from a terminal, which echoes what is typed.
    bool InputIsTerminal() const { return inputTerminal_; }

    // Writes text and a line end (after ending a status line in place).
    void Line(std::string_view text);
    // Writes text without a line end: a question waiting for its answer.
    void Prompt(std::string_view text);
    // The status line: redrawn in place on a terminal, a line of its own elsewhere.
    void Status(std::string_view text);
    // Ends a status line drawn in place, so that the next output starts on a line of its own.
    void EndStatus();

    // Starts watching the input; each line (and once the end of input) goes to handler on the
    // user-interface thread. The handler must not run a nested main loop.
    void Listen(LineHandler handler);
    bool InputEnded() const { return inputEnded_; }
    // Stops watching the input; what it would bring is left unread.
    void StopListening();

  private:
    static gboolean OnReadable(gint fd, GIOCondition condition, gpointer self);
    bool ReadSome();
    void Write(std::string_view bytes);

    GMainContext* context_;
    int inFd_;
    int outFd_;
    bool terminal_;
    bool inputTerminal_;
    bool statusInPlace_ = false;
    bool outputGone_ = false;
    bool inputEnded_ = false;
    std::string pending_;
    LineHandler handler_;
    GSource* source_ = nullptr;
};
