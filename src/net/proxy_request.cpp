#include "net/proxy_request.h"

namespace {

std::string CredentialsLine(const ProxyServer& proxy) {
    return proxy.HasCredentials() ? "Proxy-Authorization: " + proxy.BasicCredentials() + "\r\n"
                                  : std::string();
}

}  // namespace

std::string ProxyRequestForm(std::string_view request, std::string_view origin, const ProxyServer& proxy) {
    const std::size_t space = request.find(' ');
    const std::size_t lineEnd = request.find("\r\n");
    if (space == std::string_view::npos || lineEnd == std::string_view::npos || space > lineEnd ||
        request.substr(space + 1, 1) != "/") {
        return std::string(request);
    }
    std::string form(request.substr(0, space + 1));
    form += origin;
    form += request.substr(space + 1, lineEnd + 2 - (space + 1));
    form += CredentialsLine(proxy);
    form += request.substr(lineEnd + 2);
    return form;
}

std::string ProxyConnectRequest(std::string_view host, std::uint16_t port, const ProxyServer& proxy) {
    const std::string authority = std::string(host) + ":" + std::to_string(port);
    return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n" + CredentialsLine(proxy) +
           "\r\n";
}
