// The checks browser mode makes on every request before anything else: the Host and
// Origin headers must name this machine's loopback (so a page of another site, or one
// reached through DNS rebinding, cannot use the server), and the request must carry the
// run's token in a header or in the session cookie.
#pragma once

#include <string>
#include <string_view>

namespace velmarine::platform {

// True for a Host header of 127.0.0.1, localhost or [::1], with or without a port.
bool IsLoopbackHost(std::string_view host);

// True for an Origin of http:// and one of those hosts, with or without a port.
bool IsLoopbackOrigin(std::string_view origin);

// The value of cookie name in a Cookie header, or empty.
std::string CookieValue(std::string_view header, std::string_view name);

// Compares two secrets in time independent of where they differ.
bool SecretsEqual(std::string_view a, std::string_view b);

}  // namespace velmarine::platform
