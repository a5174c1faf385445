// The demo's banner and licence pages, at the addresses of the demo runtime document. The banner page
// asks the installer to open a page through "window.external.VLClientFunction" (a button) and shows that
// the installer called its "VLAppInvoke"; the licence page has the sections "#license" and "#privacy"
// that the start page's licence and privacy views show.
#pragma once

#include <string_view>

inline constexpr std::string_view kDemoBannerPath = "/lumio/banner.html";
inline constexpr std::string_view kDemoLicencePath = "/legal/license.html";

std::string_view DemoBannerPage();
std::string_view DemoLicencePage();
