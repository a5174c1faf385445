#include "foundation/sha256.h"
