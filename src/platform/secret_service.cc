/*
 * Stores, looks up, removes and lists binary secrets in the desktop Secret Service, using
 * libsecret for single entries and plain D-Bus for listing, with every entry keyed by a "service"
 * and a "key" attribute under one schema. Connect pings the service's bus name and returns an
 * instance only if it answers. Each later call builds its own Deadline, a cancellable that a
 * watchdog thread cancels once the call's timeout passes, and hands it to every blocking call it
 * makes. Failures become Errors prefixed with the step that failed; an unreachable service Is
 * kNoSecretService, and a missing entry is kSecretNotFound.
 */
#include "platform/secret_service.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/format.h"

namespace velmarine::platform {

// Callers compare against these with Is; NoService attaches kNoSecretService as the cause, so its
// longer message still matches.
const Sentinel kNoSecretService("no Secret Service available");
const Sentinel kSecretNotFound("secret not found");

namespace {

const SecretSchema* Schema() {
  // Built once on first use. The entry with a nullptr name ends the attribute list, and Lookup,
  // Store and Clear all match on both attributes.
  static const SecretSchema schema = {"org.velmarine.Secret",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// A cancellable that cancels itself when the time is up, so a synchronous libsecret call
// (which may wait on D-Bus or on a prompt) returns by then.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    // The predicate is always false, so wait_for returns false both on timeout and on a stop
    // request; checking stop_requested tells the two apart, so the cancellable is cancelled only
    // when the time really ran out.
    watchdog_ = std::jthread([this, timeout](std::stop_token stop) {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, stop, timeout, [] { return false; }) && !stop.stop_requested()) {
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  ~Deadline() {
    // The watchdog must be stopped and joined before the unref, or it could cancel a freed
    // cancellable; condition_variable_any wakes the wait on the stop request.
    watchdog_.request_stop();
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* get() const { return cancellable_; }
  // True only after the watchdog has fired, which lets CallError report a timeout instead of
  // whatever GError the cancellation produced.
  bool expired() const { return g_cancellable_is_cancelled(cancellable_) != 0; }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread watchdog_;
};

// The error of a failed call, consuming the GError.
Error CallError(std::string_view what, GError* error, const Deadline& deadline) {
  // For example, a lookup that times out yields "look up secret: the Secret Service did not answer
  // in time", and a null error without a timeout yields "unknown error".
  std::string text = deadline.expired() ? std::string("the Secret Service did not answer in time")
                                        : (error != nullptr ? std::string(error->message) : "unknown error");
  if (error != nullptr) g_error_free(error);
  return Error(Sprintf("%s: %s", what, text));
}

// "no Secret Service available: what: reason", which Is kNoSecretService.
Error NoService(std::string_view what, GError* error, const Deadline& deadline) {
  // For example, "no Secret Service available: session bus: <system text>".
  return Error::WithCause(Sprintf("%s: %s", kNoSecretService().message(), CallError(what, error, deadline).message()),
                          kNoSecretService());
}

}  // namespace

SecretService::SecretService(std::chrono::milliseconds call_timeout) : call_timeout_(call_timeout) {}
SecretService::~SecretService() = default;

Result<std::unique_ptr<SecretService>> SecretService::Connect(std::chrono::milliseconds timeout) {
  // One deadline covers both getting the bus and the ping, so Connect as a whole is bounded by
  // timeout.
  Deadline deadline(timeout);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.get(), &error);
  if (bus == nullptr) return Fail(NoService("session bus", error, deadline));
  // Ping the service's well-known name: the bus starts an activatable service, and the
  // time-out bounds a bus that has none.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), deadline.get(), &error);
  // The bus reference is released before the reply is checked, so both the failure path and the
  // success path drop it.
  g_object_unref(bus);
  if (reply == nullptr) {
    return Fail(NoService("org.freedesktop.secrets", error, deadline));
  }
  g_variant_unref(reply);
  // Calls may start a prompt (unlocking a collection); give them longer than the ping.
  return std::unique_ptr<SecretService>(new SecretService(timeout * 4));
}

Result<std::string> SecretService::Lookup(std::string_view service, std::string_view key) {
  Deadline deadline(call_timeout_);
  GError* error = nullptr;
  std::string service_text(service);
  std::string key_text(key);
  SecretValue* value = secret_password_lookup_binary_sync(Schema(), deadline.get(), &error, "service",
                                                          service_text.c_str(), "key", key_text.c_str(), nullptr);
  // An error is checked before a null value, because a null value without an error means only that
  // nothing matched.
  if (error != nullptr) return Fail(CallError("look up secret", error, deadline));
  if (value == nullptr) return Fail(kSecretNotFound);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // The bytes belong to value, so they are copied before the unref.
  std::string secret(bytes, length);
  secret_value_unref(value);
  return secret;
}

Status SecretService::Store(std::string_view service, std::string_view key, std::string_view label,
                            std::string_view secret) {
  Deadline deadline(call_timeout_);
  GError* error = nullptr;
  std::string service_text(service);
  std::string key_text(key);
  std::string label_text(label);
  // The content type is "text/plain" whatever bytes the secret holds.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  gboolean stored =
      secret_password_store_binary_sync(Schema(), SECRET_COLLECTION_DEFAULT, label_text.c_str(), value, deadline.get(),
                                        &error, "service", service_text.c_str(), "key", key_text.c_str(), nullptr);
  secret_value_unref(value);
  if (stored == 0) return Fail(CallError("store secret", error, deadline));
  return Ok();
}

Status SecretService::Clear(std::string_view service, std::string_view key) {
  Deadline deadline(call_timeout_);
  GError* error = nullptr;
  std::string service_text(service);
  std::string key_text(key);
  gboolean removed = secret_password_clear_sync(Schema(), deadline.get(), &error, "service", service_text.c_str(),
                                                "key", key_text.c_str(), nullptr);
  // A false result without an error means no entry matched, reported as kSecretNotFound.
  if (error != nullptr) return Fail(CallError("remove secret", error, deadline));
  if (removed == 0) return Fail(kSecretNotFound);
  return Ok();
}

Result<std::vector<std::string>> SecretService::Keys(std::string_view service) {
  // Straight over D-Bus: libsecret's search builds an item object per result, more than
  // listing needs. Item attributes are readable whether or not their collection is locked.
  Deadline deadline(call_timeout_);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.get(), &error);
  if (bus == nullptr) return Fail(CallError("search secrets", error, deadline));
  // The calls share bus, error and deadline, so the search and every attribute read draw on one
  // time budget. Passing reply_type makes GDBus reject a reply of any other type.
  auto call = [&](const char* path, const char* interface, const char* method, GVariant* args, const char* reply_type) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, args,
                                       G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                       static_cast<int>(call_timeout_.count()), deadline.get(), &error);
  };
  std::string service_text(service);
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", service_text.c_str());
  GVariant* found = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                         g_variant_new("(a{ss})", &attributes), "(aoao)");
  if (found == nullptr) {
    g_object_unref(bus);
    return Fail(CallError("search secrets", error, deadline));
  }
  std::vector<std::string> keys;
  Status status = Ok();
  // SearchItems answers with two lists of object paths (unlocked items, then locked ones); both
  // are read, and the loops stop at the first failed read.
  for (int list = 0; list < 2 && status; ++list) {
    GVariant* paths = g_variant_get_child_value(found, list);
    for (gsize i = 0; i < g_variant_n_children(paths) && status; ++i) {
      const char* path = nullptr;
      g_variant_get_child(paths, i, "&o", &path);
      GVariant* reply = call(path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), "(v)");
      if (reply == nullptr) {
        status = Fail(CallError("read secret attributes", error, deadline));
        break;
      }
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      const char* key = nullptr;
      // Items whose attributes are not a string map, or that have no "key" attribute, are skipped
      // rather than failing the listing.
      if (g_variant_is_of_type(value, G_VARIANT_TYPE("a{ss}")) != 0 &&
          g_variant_lookup(value, "key", "&s", &key) != 0) {
        keys.emplace_back(key);
      }
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    g_variant_unref(paths);
  }
  g_variant_unref(found);
  g_object_unref(bus);
  // On failure the keys gathered so far are dropped, and only the error is returned.
  if (!status) return Fail(status.error());
  return keys;
}

}  // namespace velmarine::platform
