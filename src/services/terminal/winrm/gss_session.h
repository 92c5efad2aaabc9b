// The client side of one GSSAPI security context for WinRM: Kerberos (under SPNEGO when
// the server offers Negotiate, raw under the Kerberos scheme) or NTLM through the
// gss-ntlmssp mechanism (raw NTLMSSP tokens, as Windows accepts them under Negotiate and
// NTLM), and the sealing of message bodies once the context is established.
//
// Errors name the mechanism ("Kerberos: ...", "NTLM: ...") and never carry the password.
//
// Thread safety: none; a context belongs to one HTTP connection, used by one request at
// a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "services/terminal/winrm/encrypted_envelope.h"

namespace velmarine::services::winrm {

enum class Mechanism { kKerberos, kNtlm };

// "Kerberos" or "NTLM", as errors name them.
std::string_view MechanismName(Mechanism mechanism);

// Who logs on: the name as the user typed it ("alice@CORP.EXAMPLE.COM", "CORP\alice",
// "Administrator") and the password, empty to use the Kerberos ticket cache.
struct LogonCredentials {
  std::string user;
  std::string password;
};

// The Kerberos client principal a logon names, or nullopt when it names none a realm
// can be found for: "user@realm" (the realm upper-cased), "DOMAIN\user" when the realm
// setting or the system's Kerberos configuration knows a realm for DOMAIN, a bare user
// with a realm setting. realm_setting may be a realm or a NetBIOS domain.
std::optional<std::string> KerberosPrincipal(std::string_view user, std::string_view realm_setting);

// True when the default Kerberos ticket cache holds a usable ticket-granting ticket.
bool HaveKerberosTicket();

// What the context authenticates to.
struct GssTarget {
  std::string host;
  // A service principal overriding "HTTP/<host>" ("HTTP/web01.corp.example.com" or with
  // "@REALM").
  std::string spn;
  // The TLS server certificate's "tls-server-end-point:" binding, empty over HTTP.
  std::string channel_binding;
};

class GssSession {
 public:
  ~GssSession();
  GssSession(const GssSession&) = delete;
  GssSession& operator=(const GssSession&) = delete;

  // A Kerberos context for principal (from KerberosPrincipal, or empty for the ticket
  // cache's own); a password fetches a fresh ticket without touching the user's cache.
  // spnego wraps the tokens for the Negotiate scheme.
  static Result<std::unique_ptr<GssSession>> Kerberos(const GssTarget& target, const std::string& principal,
                                                      const std::string& password, bool spnego);
  static Result<std::unique_ptr<GssSession>> Ntlm(const GssTarget& target, const LogonCredentials& logon);

  // One round of the handshake: the server's token (empty at first) in, the token to send
  // out (empty when there is none). established() tells when the context is complete.
  Result<std::string> Step(std::string_view server_token);
  bool established() const { return established_; }
  Mechanism mechanism() const { return mechanism_; }

  // Seals a message body, and unseals a part, checking its integrity and length.
  Result<SealedPart> Seal(std::string_view plain);
  Result<std::string> Unseal(const SealedPart& part);

 private:
  struct Handles;
  GssSession(Mechanism mechanism, std::unique_ptr<Handles> handles);
  Error MechError(std::string_view what, uint32_t major, uint32_t minor) const;

  const Mechanism mechanism_;
  std::unique_ptr<Handles> handles_;
  bool established_ = false;
};

// The "tls-server-end-point:" channel binding (RFC 5929) of a PEM server certificate: its
// hash with the certificate's signature hash, SHA-256 for MD5 and SHA-1.
Result<std::string> TlsServerEndPointBinding(std::string_view certificate_pem);

}  // namespace velmarine::services::winrm
