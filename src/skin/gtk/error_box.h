// A plain error box for failures before any skinned window exists (the installer cannot start): the
// desktop's own dialog with the error icon, no owner, one button.
#pragma once

#include <string>

// Shows the box and waits until the user closes it. False when no display can be opened; the caller
// reports the failure another way then.
bool ShowErrorBox(const std::u16string& title, const std::u16string& text);
