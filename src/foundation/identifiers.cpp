#include "foundation/identifiers.h"
