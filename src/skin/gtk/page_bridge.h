// The host object that a browser control offers the pages it shows, on WebKitGTK.
//
// A user script in every frame of the control's view defines "window.external" with the control's
// methods. A call sends its text to this process with a synchronous request to the scheme "kiv-bridge",
// whose handler the engine runs on the user-interface thread from its main loop; the handler answers at
// once from the control. So a page's call blocks only the page's web process while it waits, and the
// user-interface thread never waits for a page. A method the control does not answer throws in the page.
// The same script reports each frame's loaded document (the engine itself reports only the top-level
// one's) with a request that nothing waits for.
//
// Only views whose control offers methods get the script, and the scheme answers only requests of such
// views: any other page that names the scheme gets a refusal.
#pragma once

#include <string_view>

class WebKitBrowserView;

// A name that script may use as it is: letters, digits and '_', not empty. Only such names go into a
// script's source.
bool IsScriptName(std::u16string_view name);

// Registers the scheme with the view's web context (once per context) and adds the script to the view;
// the view must be started. Nothing when the control offers no methods.
void InstallPageBridge(WebKitBrowserView& browser);
// The view forgets its control; requests still on their way are refused. Called by the view as it goes.
void RemovePageBridge(WebKitBrowserView& browser);
