#include "services/terminal/winrm/auth_plan.h"

#include <arpa/inet.h>

#include <algorithm>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/format.h"
#include "base/split.h"

namespace velmarine::services::winrm {

namespace {

bool IsAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool Offered(const AuthFacts& facts, std::string_view scheme) {
  return std::ranges::any_of(facts.offers, [&](const std::string& s) { return EqualsIgnoreAsciiCase(s, scheme); });
}

// Why Kerberos cannot be used for this account and host, or empty when it can.
std::string KerberosObstacle(const AuthFacts& facts) {
  if (IsAddress(facts.host)) {
    return Sprintf("no credentials for %s: Kerberos needs the host's name, not the address %s", facts.user, facts.host);
  }
  if (facts.have_password && !facts.principal) {
    return Sprintf("no credentials for %s: give a domain account (user@REALM or DOMAIN\\user)", facts.user);
  }
  if (!facts.have_password && !facts.have_ticket) {
    return Sprintf("no credentials for %s", facts.principal.value_or(facts.user));
  }
  return "";
}

Result<std::vector<AuthAttempt>> Kerberos(const AuthFacts& facts) {
  const std::string obstacle = KerberosObstacle(facts);
  if (!obstacle.empty()) return Fail("Kerberos: " + obstacle);
  if (Offered(facts, "Negotiate")) return std::vector<AuthAttempt>{{"Negotiate", Mechanism::kKerberos}};
  if (Offered(facts, "Kerberos")) return std::vector<AuthAttempt>{{"Kerberos", Mechanism::kKerberos}};
  return Fail("Kerberos: the server offers neither Negotiate nor Kerberos");
}

Result<std::vector<AuthAttempt>> Ntlm(const AuthFacts& facts) {
  if (!facts.have_password) return Fail(Sprintf("NTLM: no password for %s", facts.user));
  if (Offered(facts, "Negotiate")) return std::vector<AuthAttempt>{{"Negotiate", Mechanism::kNtlm}};
  if (Offered(facts, "NTLM")) return std::vector<AuthAttempt>{{"NTLM", Mechanism::kNtlm}};
  return Fail("NTLM: the server offers neither Negotiate nor NTLM");
}

Result<std::vector<AuthAttempt>> Basic(const AuthFacts& facts) {
  if (!Offered(facts, "Basic")) return Fail("Basic: the server does not offer Basic authentication");
  if (!facts.https && !facts.allow_basic_over_http) {
    return Fail(
        "Basic: it would send the password unencrypted over HTTP; use HTTPS, or allow Basic over HTTP for this "
        "host");
  }
  if (!facts.have_password) return Fail(Sprintf("Basic: no password for %s", facts.user));
  return std::vector<AuthAttempt>{{"Basic", Mechanism::kNtlm}};
}

}  // namespace

Result<std::vector<AuthAttempt>> PlanAuthentication(const AuthFacts& facts) {
  switch (facts.method) {
    case WinRMAuth::kKerberos: return Kerberos(facts);
    case WinRMAuth::kNtlm: return Ntlm(facts);
    case WinRMAuth::kBasic: return Basic(facts);
    case WinRMAuth::kAuto: break;
  }
  const bool negotiate = Offered(facts, "Negotiate");
  if (negotiate || Offered(facts, "Kerberos")) {
    std::vector<AuthAttempt> attempts;
    auto kerberos = Kerberos(facts);
    if (kerberos.has_value()) attempts = *kerberos;
    // Negotiate falls back to NTLM when Kerberos cannot be had (a local account, an
    // address) or fails.
    if (negotiate && facts.have_password) attempts.push_back({"Negotiate", Mechanism::kNtlm});
    if (!attempts.empty()) return attempts;
    if (!negotiate && Offered(facts, "NTLM")) return Ntlm(facts);
    if (!kerberos.has_value() && !negotiate) {
      return Fail(kerberos.error().message() + " (the server offers only Kerberos)");
    }
    return Fail(std::move(kerberos).error());
  }
  if (Offered(facts, "NTLM")) return Ntlm(facts);
  if (Offered(facts, "Basic")) return Basic(facts);
  std::string offers;
  for (const std::string& s : facts.offers) offers += (offers.empty() ? "" : ", ") + s;
  return Fail(Sprintf("the server offers no authentication this client speaks (%s)",
                      offers.empty() ? std::string("none") : offers));
}

std::vector<std::string> OfferedSchemes(const std::vector<std::string>& www_authenticate) {
  std::vector<std::string> schemes;
  for (const std::string& value : www_authenticate) {
    // "Negotiate, NTLM" in one header as well as one header per scheme.
    for (std::string_view piece : SplitString(value, ',')) {
      piece = TrimAsciiWhitespace(piece);
      const std::string_view name = piece.substr(0, piece.find(' '));
      if (name.empty() || name.find('=') != std::string_view::npos) continue;
      if (std::ranges::none_of(schemes, [&](const std::string& s) { return EqualsIgnoreAsciiCase(s, name); })) {
        schemes.emplace_back(name);
      }
    }
  }
  return schemes;
}

std::string ServerToken(const std::vector<std::string>& www_authenticate, std::string_view scheme) {
  for (const std::string& value : www_authenticate) {
    const std::string_view v = TrimAsciiWhitespace(value);
    if (v.size() > scheme.size() + 1 && EqualsIgnoreAsciiCase(v.substr(0, scheme.size()), scheme) &&
        v[scheme.size()] == ' ') {
      return Base64Decode(TrimAsciiWhitespace(v.substr(scheme.size() + 1))).value_or("");
    }
  }
  return "";
}

}  // namespace velmarine::services::winrm
