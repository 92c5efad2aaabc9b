#include "services/terminal/winrm/gss_session.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <profile.h>

#include <vector>

#include "base/ascii.h"
#include "base/format.h"

namespace velmarine::services::winrm {

namespace {

// SPNEGO (1.3.6.1.5.5.2) and gss-ntlmssp's NTLM (1.3.6.1.4.1.311.2.2.10), DER-encoded.
gss_OID_desc kSpnegoOid{6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_desc kNtlmOid{10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

constexpr OM_uint32 kRequestFlags =
    GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG | GSS_C_SEQUENCE_FLAG | GSS_C_CONF_FLAG | GSS_C_INTEG_FLAG;

gss_buffer_desc Buffer(std::string_view bytes) {
  return gss_buffer_desc{bytes.size(), const_cast<char*>(bytes.data())};
}

std::string Take(gss_buffer_desc& buffer) {
  OM_uint32 minor = 0;
  std::string out(static_cast<const char*>(buffer.value), buffer.length);
  gss_release_buffer(&minor, &buffer);
  return out;
}

// The text of one GSSAPI status code of type (GSS_C_GSS_CODE or GSS_C_MECH_CODE).
std::string StatusText(OM_uint32 code, int type, gss_OID mech) {
  std::string text;
  OM_uint32 context = 0;
  do {
    OM_uint32 minor = 0;
    gss_buffer_desc message = GSS_C_EMPTY_BUFFER;
    if (GSS_ERROR(gss_display_status(&minor, code, type, mech, &context, &message))) break;
    if (!text.empty()) text += "; ";
    text += Take(message);
  } while (context != 0);
  return text;
}

// The realms the system's Kerberos configuration names: the default realm first, then
// every [realms] section.
std::vector<std::string> ConfiguredRealms() {
  std::vector<std::string> realms;
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) return realms;
  if (char* realm = nullptr; krb5_get_default_realm(ctx, &realm) == 0) {
    realms.emplace_back(realm);
    krb5_free_default_realm(ctx, realm);
  }
  if (profile_t profile = nullptr; krb5_get_profile(ctx, &profile) == 0) {
    const char* path[] = {"realms", nullptr};
    if (char** names = nullptr; profile_get_subsection_names(profile, path, &names) == 0) {
      for (char** n = names; *n != nullptr; ++n) realms.emplace_back(*n);
      profile_free_list(names);
    }
    profile_release(profile);
  }
  krb5_free_context(ctx);
  return realms;
}

// The configured realm for a domain name: the realm itself, or the one whose first label
// is a NetBIOS domain ("CORP" for "CORP.EXAMPLE.COM").
std::optional<std::string> RealmFor(std::string_view domain) {
  const std::string upper = AsciiUpper(domain);
  for (const std::string& realm : ConfiguredRealms()) {
    if (realm == upper || realm.starts_with(upper + ".")) return realm;
  }
  if (upper.find('.') != std::string::npos) return upper;  // a DNS domain is its realm
  return std::nullopt;
}

std::string Krb5Message(krb5_context ctx, krb5_error_code code) {
  const char* text = krb5_get_error_message(ctx, code);
  std::string out = text != nullptr ? text : Sprintf("error %d", code);
  krb5_free_error_message(ctx, text);
  return out;
}

}  // namespace

std::string_view MechanismName(Mechanism m) {
  return m == Mechanism::kKerberos ? "Kerberos" : "NTLM";
}

std::optional<std::string> KerberosPrincipal(std::string_view user, std::string_view realm_setting) {
  if (const size_t at = user.rfind('@'); at != std::string_view::npos) {
    if (at == 0 || at + 1 == user.size()) return std::nullopt;
    return std::string(user.substr(0, at)) + "@" + AsciiUpper(user.substr(at + 1));
  }
  std::string_view domain = realm_setting;
  if (const size_t slash = user.find('\\'); slash != std::string_view::npos) {
    if (domain.empty()) domain = user.substr(0, slash);
    user = user.substr(slash + 1);
  }
  if (user.empty() || domain.empty()) return std::nullopt;
  std::optional<std::string> realm = RealmFor(domain);
  if (!realm) return std::nullopt;
  return std::string(user) + "@" + *realm;
}

bool HaveKerberosTicket() {
  OM_uint32 minor = 0;
  gss_OID_set_desc mechs{1, const_cast<gss_OID>(gss_mech_krb5)};
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  OM_uint32 lifetime = 0;
  const OM_uint32 major =
      gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE, &cred, nullptr, &lifetime);
  if (GSS_ERROR(major)) return false;
  gss_release_cred(&minor, &cred);
  return lifetime > 0;
}

struct GssSession::Handles {
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  gss_name_t target = GSS_C_NO_NAME;
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  gss_OID mech = GSS_C_NO_OID;
  std::string binding;
  gss_channel_bindings_struct bindings{};
  // A password logon's ticket lives in a memory cache of its own, never the user's.
  krb5_context krb5 = nullptr;
  krb5_ccache ccache = nullptr;

  ~Handles() {
    OM_uint32 minor = 0;
    if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    if (target != GSS_C_NO_NAME) gss_release_name(&minor, &target);
    if (cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred);
    if (ccache != nullptr) krb5_cc_destroy(krb5, ccache);
    if (krb5 != nullptr) krb5_free_context(krb5);
  }

  gss_channel_bindings_t Bindings() {
    if (binding.empty()) return GSS_C_NO_CHANNEL_BINDINGS;
    bindings.initiator_addrtype = GSS_C_AF_UNSPEC;
    bindings.acceptor_addrtype = GSS_C_AF_UNSPEC;
    bindings.application_data = Buffer(binding);
    return &bindings;
  }
};

GssSession::GssSession(Mechanism mechanism, std::unique_ptr<Handles> handles)
    : mechanism_(mechanism), handles_(std::move(handles)) {}

GssSession::~GssSession() = default;

Error GssSession::MechError(std::string_view what, uint32_t major, uint32_t minor) const {
  std::string detail = minor != 0 ? StatusText(minor, GSS_C_MECH_CODE, handles_->mech) : "";
  if (detail.empty() || detail.starts_with("Unknown error")) detail = StatusText(major, GSS_C_GSS_CODE, GSS_C_NO_OID);
  return Error(Sprintf("%s: %s: %s", MechanismName(mechanism_), what, detail));
}

namespace {

// The name of the service the context authenticates to.
Result<gss_name_t> ImportTarget(const GssTarget& target) {
  OM_uint32 minor = 0;
  gss_name_t name = GSS_C_NO_NAME;
  const bool explicit_spn = !target.spn.empty();
  const std::string text = explicit_spn ? target.spn : "HTTP@" + target.host;
  gss_buffer_desc buffer = Buffer(text);
  const OM_uint32 major =
      gss_import_name(&minor, &buffer, explicit_spn ? GSS_KRB5_NT_PRINCIPAL_NAME : GSS_C_NT_HOSTBASED_SERVICE, &name);
  if (GSS_ERROR(major)) return Fail(Sprintf("the service principal %q is not a valid name", text));
  return name;
}

}  // namespace

Result<std::unique_ptr<GssSession>> GssSession::Kerberos(const GssTarget& target, const std::string& principal,
                                                         const std::string& password, bool spnego) {
  auto handles = std::make_unique<Handles>();
  handles->binding = target.channel_binding;
  handles->mech = spnego ? &kSpnegoOid : const_cast<gss_OID>(gss_mech_krb5);
  const std::string who = principal.empty() ? "the ticket cache's principal" : principal;
  ASSIGN_OR_RETURN(handles->target, ImportTarget(target));

  OM_uint32 minor = 0;
  gss_name_t name = GSS_C_NO_NAME;
  if (!principal.empty()) {
    gss_buffer_desc buffer = Buffer(principal);
    if (GSS_ERROR(gss_import_name(&minor, &buffer, GSS_KRB5_NT_PRINCIPAL_NAME, &name))) {
      return Fail(Sprintf("Kerberos: %q is not a principal name", principal));
    }
  }
  std::vector<gss_key_value_element_desc> store;
  std::string ccache_name;
  if (!password.empty()) {
    // Fetch a ticket with the password into a memory cache that dies with the session.
    krb5_context ctx = nullptr;
    if (krb5_init_context(&ctx) != 0) return Fail("Kerberos: the Kerberos library cannot start");
    handles->krb5 = ctx;
    krb5_principal client = nullptr;
    if (krb5_error_code rc = krb5_parse_name(ctx, principal.c_str(), &client); rc != 0) {
      return Fail(Sprintf("Kerberos: %q is not a principal name: %s", principal, Krb5Message(ctx, rc)));
    }
    krb5_creds creds{};
    krb5_error_code rc =
        krb5_get_init_creds_password(ctx, &creds, client, password.c_str(), nullptr, nullptr, 0, nullptr, nullptr);
    if (rc == 0) rc = krb5_cc_new_unique(ctx, "MEMORY", nullptr, &handles->ccache);
    if (rc == 0) rc = krb5_cc_initialize(ctx, handles->ccache, client);
    if (rc == 0) rc = krb5_cc_store_cred(ctx, handles->ccache, &creds);
    krb5_free_cred_contents(ctx, &creds);
    krb5_free_principal(ctx, client);
    if (rc != 0) {
      if (name != GSS_C_NO_NAME) gss_release_name(&minor, &name);
      return Fail(Sprintf("Kerberos: cannot get a ticket for %s: %s", principal, Krb5Message(ctx, rc)));
    }
    ccache_name = Sprintf("MEMORY:%s", krb5_cc_get_name(ctx, handles->ccache));
    store.push_back({"ccache", ccache_name.c_str()});
  }
  gss_OID_set_desc mechs{1, handles->mech};
  gss_key_value_set_desc cred_store{static_cast<OM_uint32>(store.size()), store.data()};
  const OM_uint32 major =
      gss_acquire_cred_from(&minor, name, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE,
                            store.empty() ? GSS_C_NO_CRED_STORE : &cred_store, &handles->cred, nullptr, nullptr);
  if (name != GSS_C_NO_NAME) gss_release_name(&minor, &name);
  if (GSS_ERROR(major)) return Fail(Sprintf("Kerberos: no credentials for %s", who));
  if (spnego) {
    // Negotiate only Kerberos here: NTLM is a separate, explicit fallback.
    gss_OID_set_desc krb5_only{1, const_cast<gss_OID>(gss_mech_krb5)};
    (void)gss_set_neg_mechs(&minor, handles->cred, &krb5_only);
  }
  return std::unique_ptr<GssSession>(new GssSession(Mechanism::kKerberos, std::move(handles)));
}

Result<std::unique_ptr<GssSession>> GssSession::Ntlm(const GssTarget& target, const LogonCredentials& logon) {
  auto handles = std::make_unique<Handles>();
  handles->binding = target.channel_binding;
  handles->mech = &kNtlmOid;
  ASSIGN_OR_RETURN(handles->target, ImportTarget(GssTarget{.host = target.host, .spn = "", .channel_binding = ""}));
  OM_uint32 minor = 0;
  gss_name_t name = GSS_C_NO_NAME;
  gss_buffer_desc user = Buffer(logon.user);
  if (GSS_ERROR(gss_import_name(&minor, &user, GSS_C_NT_USER_NAME, &name))) {
    return Fail(Sprintf("NTLM: %q is not a user name", logon.user));
  }
  gss_OID_set_desc mechs{1, &kNtlmOid};
  gss_buffer_desc password = Buffer(logon.password);
  const OM_uint32 major = gss_acquire_cred_with_password(&minor, name, &password, GSS_C_INDEFINITE, &mechs,
                                                         GSS_C_INITIATE, &handles->cred, nullptr, nullptr);
  gss_release_name(&minor, &name);
  if (GSS_ERROR(major)) {
    return Fail(Sprintf("NTLM: no credentials for %s (is the gss-ntlmssp mechanism installed?)", logon.user));
  }
  return std::unique_ptr<GssSession>(new GssSession(Mechanism::kNtlm, std::move(handles)));
}

Result<std::string> GssSession::Step(std::string_view server_token) {
  OM_uint32 minor = 0;
  gss_buffer_desc input = Buffer(server_token);
  gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
  OM_uint32 flags = 0;
  const OM_uint32 major = gss_init_sec_context(
      &minor, handles_->cred, &handles_->context, handles_->target, handles_->mech, kRequestFlags, 0,
      handles_->Bindings(), server_token.empty() ? GSS_C_NO_BUFFER : &input, nullptr, &output, &flags, nullptr);
  std::string token = output.length > 0 ? Take(output) : std::string();
  if (GSS_ERROR(major)) return Fail(MechError("the handshake failed", major, minor));
  if (major == GSS_S_COMPLETE) {
    if ((flags & GSS_C_CONF_FLAG) == 0 || (flags & GSS_C_INTEG_FLAG) == 0) {
      return Fail(Sprintf("%s: the session cannot encrypt messages", MechanismName(mechanism_)));
    }
    established_ = true;
  }
  return token;
}

Result<SealedPart> GssSession::Seal(std::string_view plain) {
  OM_uint32 minor = 0;
  int conf_state = 0;
  if (mechanism_ == Mechanism::kNtlm) {
    // The NTLM wrap token is the 16-byte signature followed by the sealed bytes.
    gss_buffer_desc input = Buffer(plain);
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    const OM_uint32 major = gss_wrap(&minor, handles_->context, 1, GSS_C_QOP_DEFAULT, &input, &conf_state, &output);
    if (GSS_ERROR(major)) return Fail(MechError("cannot seal a message", major, minor));
    std::string token = Take(output);
    constexpr size_t kSignature = 16;
    if (token.size() < kSignature || conf_state == 0) return Fail("NTLM: the message could not be sealed");
    return SealedPart{
        .header = token.substr(0, kSignature), .sealed = token.substr(kSignature), .plain_length = plain.size()};
  }
  std::string data(plain);
  gss_iov_buffer_desc iov[3] = {
      {GSS_IOV_BUFFER_TYPE_HEADER | GSS_IOV_BUFFER_FLAG_ALLOCATE, GSS_C_EMPTY_BUFFER},
      {GSS_IOV_BUFFER_TYPE_DATA, Buffer(data)},
      {GSS_IOV_BUFFER_TYPE_PADDING | GSS_IOV_BUFFER_FLAG_ALLOCATE, GSS_C_EMPTY_BUFFER},
  };
  const OM_uint32 major = gss_wrap_iov(&minor, handles_->context, 1, GSS_C_QOP_DEFAULT, &conf_state, iov, 3);
  if (GSS_ERROR(major)) return Fail(MechError("cannot seal a message", major, minor));
  SealedPart part{.header = std::string(static_cast<const char*>(iov[0].buffer.value), iov[0].buffer.length),
                  .sealed = data + std::string(static_cast<const char*>(iov[2].buffer.value), iov[2].buffer.length),
                  .plain_length = plain.size()};
  gss_release_iov_buffer(&minor, iov, 3);
  if (conf_state == 0) return Fail("Kerberos: the message could not be sealed");
  return part;
}

Result<std::string> GssSession::Unseal(const SealedPart& part) {
  OM_uint32 minor = 0;
  int conf_state = 0;
  std::string plain;
  if (mechanism_ == Mechanism::kNtlm) {
    const std::string token = part.header + part.sealed;
    gss_buffer_desc input = Buffer(token);
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    const OM_uint32 major = gss_unwrap(&minor, handles_->context, &input, &output, &conf_state, nullptr);
    if (GSS_ERROR(major)) return Fail(MechError("a response failed its integrity check", major, minor));
    plain = Take(output);
  } else {
    std::string header = part.header;
    plain = part.sealed;
    gss_iov_buffer_desc iov[2] = {{GSS_IOV_BUFFER_TYPE_HEADER, Buffer(header)},
                                  {GSS_IOV_BUFFER_TYPE_DATA, Buffer(plain)}};
    const OM_uint32 major = gss_unwrap_iov(&minor, handles_->context, &conf_state, nullptr, iov, 2);
    if (GSS_ERROR(major)) return Fail(MechError("a response failed its integrity check", major, minor));
    plain.resize(iov[1].buffer.length);
  }
  if (conf_state == 0) return Fail(Sprintf("%s: a response was signed but not encrypted", MechanismName(mechanism_)));
  if (plain.size() != part.plain_length) {
    return Fail(Sprintf("%s: a response's length does not match its declared length", MechanismName(mechanism_)));
  }
  return plain;
}

Result<std::string> TlsServerEndPointBinding(std::string_view certificate_pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!cert) return Fail("the server certificate cannot be read");
  int md_nid = NID_undef;
  if (OBJ_find_sigid_algs(X509_get_signature_nid(cert.get()), &md_nid, nullptr) == 0) md_nid = NID_undef;
  const EVP_MD* md =
      md_nid == NID_md5 || md_nid == NID_sha1 || md_nid == NID_undef ? EVP_sha256() : EVP_get_digestbynid(md_nid);
  if (md == nullptr) md = EVP_sha256();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(cert.get(), md, digest, &length) != 1) return Fail("the server certificate cannot be hashed");
  return "tls-server-end-point:" + std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace velmarine::services::winrm
