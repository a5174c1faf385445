// The texts of the pages opened after the installation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A page address is valid when IsHttpUrl (foundation/url.h) says so: "http://" or "https://"
// and at least one more character, after the blanks around it are removed (TrimSpaces).
// "client_sign=..&m_nProductID=..&installtime=..&product_version=.."
std::u16string PageQuery(std::u16string_view clientSign, std::u16string_view productId, std::int64_t now,
                         std::u16string_view productVersion);
// url + "&" + query when url already has a '?', else url + "?" + query.
std::u16string WithQuery(std::u16string_view url, std::u16string_view query);
// The entries of a ";"-separated list, empty ones dropped, in order.
std::vector<std::u16string> JumpPages(std::u16string_view list);
// The package URL with every "cbs_down" replaced by "retry".
std::u16string PackagePageUrl(std::u16string_view packageUrl);
