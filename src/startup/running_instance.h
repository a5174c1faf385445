// One running installer per product and mode, and the way a later start reaches the running one.
#pragma once

#include <string>
#include <string_view>

// The single-instance name: the product name followed by "_kiv", and by "_fork" for the fork instance,
// so that a normal and a fork instance of one product run side by side but never two of a kind.
std::u16string InstanceName(std::u16string_view productName, bool forkMode);

// Asks the main window of the process that holds name to come to the front (restored from the tray or
// from being minimised, with the question it waits for on top). False when that process published no
// window or the message could not be posted.
bool ActivateRunningInstance(std::u16string_view name);
