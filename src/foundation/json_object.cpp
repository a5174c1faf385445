#include "foundation/json_object.h"
