// The one place that includes cpp-httplib, with the same feature switches the Debian library was built
// with (the pkg-config flags carry them), so every object file sees the same class layouts.
#pragma once

#include <httplib.h>
