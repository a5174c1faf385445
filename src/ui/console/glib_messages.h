// GLib's own messages in a terminal run: the warnings of GLib and of the libraries built on it (GIO,
// Pango) go to the process's log instead of standard error, which the shell shares with the terminal's
// questions, so that none lands between a prompt and its answer.
#pragma once

// Takes GLib's messages for the log from now on, for the rest of the process (GLib takes one writer for
// its whole life, so later calls change nothing). Messages that GLib would drop (debug messages without
// G_MESSAGES_DEBUG) stay dropped.
void SendGLibMessagesToLog();
