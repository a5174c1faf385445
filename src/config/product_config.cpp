/*
 * Derives the brand and the expected installation time from the embedded configuration's text
 * values.
 */
#include "config/product_config.h"

#include "foundation/text_number.h"

std::u16string EffectiveBrand(std::u16string_view productBrand) {
    return productBrand.empty() ? std::u16string(u"Velmora") : std::u16string(productBrand);
}

int InstallTimeSeconds(std::u16string_view installTime) {
    constexpr int kDefault = 240;
    const int seconds = LeadingInteger(installTime);
    // A parsed 90 is below 120 and yields 240.
    return seconds >= 120 && seconds <= 600 ? seconds : kDefault;
}
