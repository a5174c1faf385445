#include "foundation/text_convert.h"
