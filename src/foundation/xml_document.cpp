#include "foundation/xml_document.h"
