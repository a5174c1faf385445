// The framework's own log, "vlskin.log" directly in the private temporary folder, in the process log's
// format and rules. It is opened when the first window is created; lines before that are dropped.
#pragma once

// Opens the log once; false when there is no private temporary folder.
bool OpenSkinLog();
// Ends the log as process exit does (the file is backed up).
void CloseSkinLog();

void SkinLogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SkinLogWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SkinLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
