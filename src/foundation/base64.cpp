#include "foundation/base64.h"
