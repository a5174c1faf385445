// The icon group of the executable (resource ICON 101: an .ico container whose entries are PNG images)
// read into one pixbuf per size. Debian 12's gdk-pixbuf cannot open an .ico with PNG entries, so the
// container's small index is read here and each entry goes to gdk-pixbuf's PNG loader.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <string_view>
#include <vector>

#include "skin/gtk/gobject_ref.h"

// Every entry that is a PNG inside the container's bounds, in the container's order (smallest first in
// ours). Empty, with error set, when the bytes are not an icon container or hold no readable entry; an
// entry that is not a PNG or lies outside the bytes is skipped.
std::vector<GObjectRef<GdkPixbuf>> ReadIconGroup(std::string_view ico, std::string& error);
