// Comparing texts without regard to case, by the system's Unicode table.
#include "platform/case_fold.h"
#include "platform/system_queries.h"

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && UpperCase(a) == UpperCase(b);
}
