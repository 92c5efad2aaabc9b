// The accepting side of GSS-API authentication for test servers, on MIT's mechglue with
// the default acceptor credentials: Kerberos with the keys of the keytab KRB5_KTNAME
// names, and NTLM through the gss-ntlmssp plugin checking passwords from the users file
// NTLM_USER_FILE names (lines DOMAIN:USER:PASSWORD), each either raw or inside SPNEGO,
// whichever the client's first token names. Once established, a context seals
// and unseals messages with its session keys in the two layouts WinRM frames:
//
//   NTLM      header = the 16-byte signature, data = the sealed bytes (gss_wrap's token
//             is exactly signature || sealed data; gss-ntlmssp has no gss_wrap_iov)
//   Kerberos  header = the RFC 4121 wrap token header gss_wrap_iov gives for HEADER,
//             data = the encrypted bytes of DATA (PADDING is empty with AES)
//
// (Naming the files in a cred store for gss_acquire_cred_from instead ended, with
// gss-ntlmssp 1.2, in an invalid free inside gss_accept_sec_context that
// AddressSanitizer caught; the environment is what both mechanisms read reliably.)
//
// Thread safety: a GssAcceptor is used by one thread at a time.
#pragma once

#include <gssapi/gssapi.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmarine::testing {

enum class GssMech { kUnknown, kKerberos, kNtlm };

// "kerberos", "ntlm", "unknown".
std::string_view GssMechName(GssMech mech);

class GssAcceptor {
 public:
  // channel_binding: the application data of the channel bindings the client must have
  // used (RFC 5929, "tls-server-end-point:" + certificate hash); empty for none.
  explicit GssAcceptor(std::string channel_binding = {});
  ~GssAcceptor();
  GssAcceptor(const GssAcceptor&) = delete;
  GssAcceptor& operator=(const GssAcceptor&) = delete;

  enum class State { kContinue, kComplete, kFailed };
  struct Step {
    State state = State::kFailed;
    // The token for the client (sent even with kComplete when the mechanism has a final
    // one, such as Kerberos' AP-REP for mutual authentication).
    std::string output;
  };
  // Feeds the client's next token. After kFailed, error() says why and the acceptor is
  // spent.
  Step Accept(std::string_view token);

  bool established() const { return established_; }
  GssMech mech() const { return mech_; }
  // Whether the client wrapped its mechanism in SPNEGO.
  bool spnego() const { return spnego_; }
  // The client's name as the mechanism shows it ("alice@REALM", "DOMAIN\\user").
  const std::string& peer() const { return peer_; }
  const std::string& error() const { return error_; }

  struct Sealed {
    std::string header;
    std::string data;
  };
  // Encrypts and signs plaintext; nullopt (error() set) when the context cannot.
  std::optional<Sealed> Seal(std::string_view plaintext);
  // Checks and decrypts; nullopt (error() set) when the signature does not verify.
  std::optional<std::string> Unseal(std::string_view header, std::string_view data);

 private:
  std::optional<Sealed> SealKerberos(std::string_view plaintext);
  std::optional<std::string> UnsealKerberos(std::string_view header, std::string_view data);
  void Fail(const char* what, OM_uint32 major, OM_uint32 minor, gss_OID mech);

  std::string channel_binding_;
  gss_ctx_id_t ctx_ = GSS_C_NO_CONTEXT;
  bool established_ = false;
  bool failed_ = false;
  GssMech mech_ = GssMech::kUnknown;
  gss_OID mech_oid_ = GSS_C_NO_OID;
  bool spnego_ = false;
  std::string peer_;
  std::string error_;
};

}  // namespace velmarine::testing
