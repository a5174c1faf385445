// The one bound on redirects that every HTTP client of the installer shares.
#pragma once

// A server that keeps redirecting (a loop, or a chain without end) would otherwise hold the calling
// thread for ever. Ten is far more than any of the maker's services or CDN mirrors use, so a request
// that needs more is broken anyway. Counts redirects followed for one request, not requests sent; the
// download connections count them for a whole run of retries (and the site check for all of its tries),
// so that retries do not follow the same chain again.
inline constexpr int kMaxRedirects = 10;
