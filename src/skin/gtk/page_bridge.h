// The host object that a browser control offers the pages it shows, on WebKitGTK.
//
// A user script in the top-level document of the control's view defines "window.external" with the
// control's methods. A call sends its text to this process with a synchronous request to the scheme
// "kiv-bridge", whose handler the engine runs on the user-interface thread from its main loop; the
// handler answers at once from the control. So a page's call blocks only the page's web process while it
// waits, and the user-interface thread never waits for a page. A method the control does not answer
// throws in the page.
//
// The call's text travels in the request's address (percent-encoded, at most kLongestCallText bytes of
// it), never in a body: the engine's reading of request bodies fails on some bodies (a Blob's) in this
// process. The handler answers only the calls of the document that the view was sent to: the request must
// carry the view's secret (which only the script of the top-level document holds), come from the origin
// (scheme, host and port) of the address that the view was last given, while the view's top-level
// document is still of that origin. Only that origin may read the answer. Any other request to the
// scheme, a frame's included, gets a refusal.
//
// Only views whose control offers methods get the script. The engine's own load events of the
// top-level document are the only completions that a view reports (webkit_view.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class WebKitBrowserView;

// The longest text that a call carries (UTF-8 bytes, before percent-encoding).
inline constexpr std::size_t kLongestCallText = 32768;

// A name that script may use as it is: letters, digits and '_', not empty. Only such names go into a
// script's source.
bool IsScriptName(std::u16string_view name);

// "scheme://host[:port]" of an address as a page's origin is written (lower case, no default port);
// empty when the address has no host of a web origin.
std::string WebOriginOf(std::string_view address);

// Registers the scheme with the view's web context (once per context) and adds the script to the view;
// the view must be started. Nothing when the control offers no methods.
void InstallPageBridge(WebKitBrowserView& browser);
// The view forgets its control; requests still on their way are refused. Called by the view as it goes.
void RemovePageBridge(WebKitBrowserView& browser);
