// Which authentication a WinRM connection tries, in order, given what the server offers
// (its WWW-Authenticate schemes), the account and the host's settings. Pure: the caller
// looks up the Kerberos facts (principal, ticket cache) beforehand.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "services/terminal/winrm/gss_session.h"
#include "services/terminal/winrm/winrm_client.h"

namespace velmarine::services::winrm {

struct AuthAttempt {
  // The HTTP scheme the tokens travel under: "Negotiate", "Kerberos", "NTLM" or "Basic".
  std::string scheme;
  // The mechanism for the three GSSAPI schemes; ignored for Basic.
  Mechanism mechanism = Mechanism::kNtlm;

  bool operator==(const AuthAttempt&) const = default;
};

struct AuthFacts {
  WinRMAuth method = WinRMAuth::kAuto;
  // The schemes the server offered, as OfferedSchemes returns them.
  std::vector<std::string> offers;
  std::string user;
  bool have_password = false;
  std::string host;
  bool https = false;
  bool allow_basic_over_http = false;
  // The Kerberos principal the account names (KerberosPrincipal), if any.
  std::optional<std::string> principal;
  // Whether the ticket cache holds a ticket (used when there is no password).
  bool have_ticket = false;
};

// The attempts, best first; fails with the reason when nothing the server offers can be
// used ("Kerberos: no credentials for ...", "Basic: ...").
Result<std::vector<AuthAttempt>> PlanAuthentication(const AuthFacts& facts);

// The scheme names of WWW-Authenticate values ("Negotiate", "NTLM abc=" -> "NTLM"), in
// the server's order, each once.
std::vector<std::string> OfferedSchemes(const std::vector<std::string>& www_authenticate);

// The base64 token a WWW-Authenticate value carries for scheme, decoded; empty when none.
std::string ServerToken(const std::vector<std::string>& www_authenticate, std::string_view scheme);

}  // namespace velmarine::services::winrm
