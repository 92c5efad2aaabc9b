#include "tests/support/gss_acceptor.h"

#include <gssapi/gssapi_krb5.h>
#include <gssapi/gssapi_ntlmssp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velmarine::testing {

namespace {

gss_OID_desc kKerberosOid = {9, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02")};
// The OID Windows clients long sent for Kerberos by mistake, still accepted everywhere.
gss_OID_desc kMsKerberosOid = {9, const_cast<char*>("\x2a\x86\x48\x82\xf7\x12\x01\x02\x02")};
gss_OID_desc kNtlmOid = {GSS_NTLMSSP_OID_LENGTH, const_cast<char*>(GSS_NTLMSSP_OID_STRING)};

bool SameOid(gss_const_OID a, const gss_OID_desc& b) {
  return a != GSS_C_NO_OID && a->length == b.length && std::memcmp(a->elements, b.elements, b.length) == 0;
}

// Whether token is an RFC 2743 initial context token naming SPNEGO: 0x60, a DER
// length, then the OID.
bool IsSpnegoInitialToken(std::string_view token) {
  if (token.size() < 2 || static_cast<unsigned char>(token[0]) != 0x60) return false;
  size_t at = 2;
  const auto first = static_cast<unsigned char>(token[1]);
  if (first & 0x80) at += first & 0x7f;
  const std::string_view oid("\x06\x06\x2b\x06\x01\x05\x05\x02", 8);
  return token.size() >= at + oid.size() && token.substr(at, oid.size()) == oid;
}

std::string StatusText(OM_uint32 code, int type, gss_OID mech) {
  std::string text;
  OM_uint32 context = 0;
  do {
    OM_uint32 minor = 0;
    gss_buffer_desc buffer = GSS_C_EMPTY_BUFFER;
    if (GSS_ERROR(gss_display_status(&minor, code, type, mech, &context, &buffer))) break;
    if (!text.empty()) text += "; ";
    text.append(static_cast<const char*>(buffer.value), buffer.length);
    gss_release_buffer(&minor, &buffer);
  } while (context != 0);
  return text;
}

gss_buffer_desc Buffer(std::string_view bytes) {
  return {bytes.size(), const_cast<char*>(bytes.data())};
}

std::string Take(gss_buffer_t buffer) {
  std::string bytes(static_cast<const char*>(buffer->value), buffer->length);
  OM_uint32 minor = 0;
  gss_release_buffer(&minor, buffer);
  return bytes;
}

}  // namespace

std::string_view GssMechName(GssMech mech) {
  switch (mech) {
    case GssMech::kKerberos: return "kerberos";
    case GssMech::kNtlm: return "ntlm";
    case GssMech::kUnknown: break;
  }
  return "unknown";
}

GssAcceptor::GssAcceptor(std::string channel_binding) : channel_binding_(std::move(channel_binding)) {}

GssAcceptor::~GssAcceptor() {
  OM_uint32 minor = 0;
  if (ctx_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &ctx_, GSS_C_NO_BUFFER);
}

void GssAcceptor::Fail(const char* what, OM_uint32 major, OM_uint32 minor, gss_OID mech) {
  error_ = std::string(what) + ": " + StatusText(major, GSS_C_GSS_CODE, GSS_C_NO_OID);
  const std::string detail = StatusText(minor, GSS_C_MECH_CODE, mech);
  if (!detail.empty()) error_ += ": " + detail;
}

GssAcceptor::Step GssAcceptor::Accept(std::string_view token) {
  if (failed_ || established_) {
    error_ = failed_ ? error_ : "the context is already established";
    return {};
  }
  if (ctx_ == GSS_C_NO_CONTEXT) spnego_ = IsSpnegoInitialToken(token);
  gss_buffer_desc input = Buffer(token);
  gss_channel_bindings_struct bindings{};
  bindings.application_data = Buffer(channel_binding_);
  gss_name_t source = GSS_C_NO_NAME;
  gss_OID mech = GSS_C_NO_OID;
  gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
  OM_uint32 flags = 0;
  OM_uint32 minor = 0;
  const OM_uint32 major = gss_accept_sec_context(&minor, &ctx_, GSS_C_NO_CREDENTIAL, &input,
                                                 channel_binding_.empty() ? GSS_C_NO_CHANNEL_BINDINGS : &bindings,
                                                 &source, &mech, &output, &flags, nullptr, nullptr);
  Step step;
  step.output = Take(&output);
  if (GSS_ERROR(major)) {
    failed_ = true;
    Fail("gss_accept_sec_context", major, minor, mech);
    if (source != GSS_C_NO_NAME) gss_release_name(&minor, &source);
    step.state = State::kFailed;
    return step;
  }
  if (major & GSS_S_CONTINUE_NEEDED) {
    step.state = State::kContinue;
    return step;
  }
  established_ = true;
  mech_oid_ = mech;
  if (SameOid(mech, kKerberosOid) || SameOid(mech, kMsKerberosOid)) {
    mech_ = GssMech::kKerberos;
  } else if (SameOid(mech, kNtlmOid)) {
    mech_ = GssMech::kNtlm;
  }
  gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
  if (source != GSS_C_NO_NAME && !GSS_ERROR(gss_display_name(&minor, source, &name, nullptr))) peer_ = Take(&name);
  // gss-ntlmssp counts the C string's terminator in the name's length.
  while (!peer_.empty() && peer_.back() == '\0') peer_.pop_back();
  if (source != GSS_C_NO_NAME) gss_release_name(&minor, &source);
  step.state = State::kComplete;
  return step;
}

std::optional<GssAcceptor::Sealed> GssAcceptor::Seal(std::string_view plaintext) {
  if (!established_) {
    error_ = "no established context to seal with";
    return std::nullopt;
  }
  if (mech_ == GssMech::kKerberos) return SealKerberos(plaintext);
  gss_buffer_desc input = Buffer(plaintext);
  gss_buffer_desc token = GSS_C_EMPTY_BUFFER;
  int sealed = 0;
  OM_uint32 minor = 0;
  const OM_uint32 major = gss_wrap(&minor, ctx_, 1, GSS_C_QOP_DEFAULT, &input, &sealed, &token);
  if (GSS_ERROR(major) || !sealed) {
    Fail("gss_wrap", major, minor, mech_oid_);
    if (!sealed) error_ = "gss_wrap did not encrypt";
    return std::nullopt;
  }
  std::string bytes = Take(&token);
  constexpr size_t kSignature = 16;
  if (bytes.size() < kSignature) {
    error_ = "gss_wrap token shorter than an NTLM signature";
    return std::nullopt;
  }
  return Sealed{bytes.substr(0, kSignature), bytes.substr(kSignature)};
}

std::optional<std::string> GssAcceptor::Unseal(std::string_view header, std::string_view data) {
  if (!established_) {
    error_ = "no established context to unseal with";
    return std::nullopt;
  }
  if (mech_ == GssMech::kKerberos) return UnsealKerberos(header, data);
  std::string token(header);
  token.append(data);
  gss_buffer_desc input = Buffer(token);
  gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
  int sealed = 0;
  OM_uint32 minor = 0;
  const OM_uint32 major = gss_unwrap(&minor, ctx_, &input, &output, &sealed, nullptr);
  if (GSS_ERROR(major)) {
    Fail("gss_unwrap", major, minor, mech_oid_);
    return std::nullopt;
  }
  std::string plaintext = Take(&output);
  if (!sealed) {
    error_ = "the message was signed but not encrypted";
    return std::nullopt;
  }
  return plaintext;
}

std::optional<GssAcceptor::Sealed> GssAcceptor::SealKerberos(std::string_view plaintext) {
  std::string data(plaintext);
  gss_iov_buffer_desc iov[3] = {};
  iov[0].type = GSS_IOV_BUFFER_TYPE_HEADER | GSS_IOV_BUFFER_FLAG_ALLOCATE;
  iov[1].type = GSS_IOV_BUFFER_TYPE_DATA;
  iov[1].buffer = Buffer(data);
  iov[2].type = GSS_IOV_BUFFER_TYPE_PADDING | GSS_IOV_BUFFER_FLAG_ALLOCATE;
  int sealed = 0;
  OM_uint32 minor = 0;
  const OM_uint32 major = gss_wrap_iov(&minor, ctx_, 1, GSS_C_QOP_DEFAULT, &sealed, iov, 3);
  if (GSS_ERROR(major) || !sealed) {
    Fail("gss_wrap_iov", major, minor, mech_oid_);
    gss_release_iov_buffer(&minor, iov, 3);
    return std::nullopt;
  }
  Sealed out{std::string(static_cast<const char*>(iov[0].buffer.value), iov[0].buffer.length), data};
  // WinRM has no place for padding after the data; AES (the only enctypes the realm
  // hands out) never needs any.
  const size_t padding = iov[2].buffer.length;
  gss_release_iov_buffer(&minor, iov, 3);
  if (padding != 0) {
    error_ = "gss_wrap_iov wanted " + std::to_string(padding) + " bytes of padding";
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> GssAcceptor::UnsealKerberos(std::string_view header, std::string_view data) {
  std::string header_bytes(header);
  std::string bytes(data);
  gss_iov_buffer_desc iov[2] = {};
  iov[0].type = GSS_IOV_BUFFER_TYPE_HEADER;
  iov[0].buffer = Buffer(header_bytes);
  iov[1].type = GSS_IOV_BUFFER_TYPE_DATA;
  iov[1].buffer = Buffer(bytes);
  int sealed = 0;
  OM_uint32 minor = 0;
  const OM_uint32 major = gss_unwrap_iov(&minor, ctx_, &sealed, nullptr, iov, 2);
  if (GSS_ERROR(major)) {
    Fail("gss_unwrap_iov", major, minor, mech_oid_);
    return std::nullopt;
  }
  if (!sealed) {
    error_ = "the message was signed but not encrypted";
    return std::nullopt;
  }
  return std::string(static_cast<const char*>(iov[1].buffer.value), iov[1].buffer.length);
}

}  // namespace velmarine::testing
