// The X server as a user's hands and eyes for a test: finding another process's window and clicking on
// the screen (XTest), and the screen's picture.
#pragma once

#include <string>

#include "skin/skin_types.h"

class XDesktop {
  public:
    XDesktop();
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;
    bool ok() const { return display_ != nullptr; }

    // The top-level window with that title, shown, and where its client area (clientWidth wide, centred
    // in the toplevel's margin for its shadow) begins on the screen.
    bool FindWindow(const std::string& title, int clientWidth, SkinPoint& clientOrigin);
    void Click(SkinPoint screen);
    // The whole screen as a PNG file (its folder is made when missing).
    bool SaveScreen(const std::string& path);

  private:
    void* display_;
};
