/*
 * Tests binding member functions and plain functions into a bridge registry under dotted names,
 * then calling them with a JSON array of arguments. Host, with its to_json and from_json, is the
 * value type. Hosts provides one method of each shape: Result-returning, Status-returning, plain
 * value and void. The fixture binds all four in SetUp, and Call looks a name up and invokes it
 * with parsed JSON. The tests cover how results are encoded, null for operations with no value,
 * error texts, lenient decoding and the rules for names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bind_method.h"
#include "platform/bridge_registry.h"

namespace velmarine::platform {
namespace {

struct Host {
  std::string name;
  int port = 0;
  bool use_tls = false;
  std::vector<std::string> tags;
};

void to_json(Json& j, const Host& h) {
  // The keys appear in the encoded result in this order, which the tests compare byte for byte.
  j = Json{{"Name", h.name}, {"Port", h.port}, {"UseTLS", h.use_tls}, {"Tags", h.tags}};
}

void from_json(const Json& j, Host& h) {
  // The tests expect a missing key or a null to leave the field at its default.
  ReadField(j, "Name", h.name);
  ReadField(j, "Port", h.port);
  ReadField(j, "UseTLS", h.use_tls);
  ReadField(j, "Tags", h.tags);
}

class Hosts {
 public:
  Result<Host> Save(Host host, std::string password) {
    // An empty name takes the failure path of Result, which the argument-decoding tests never
    // reach.
    if (host.name.empty()) return Fail("host name is required");
    last_password_ = password;
    return host;
  }
  Status Forget(const std::string& id) {
    // %q quotes the id, as the expected text Forget("gone") shows.
    if (id != "known") return Fail(Sprintf("Forget(%q): no such host", id));
    forgotten_ = id;
    return Ok();
  }
  std::string Product() const { return "velmarine"; }
  void Touch(int64_t when) { touched_ = when; }

  std::string last_password_;
  std::string forgotten_;
  int64_t touched_ = 0;
};

class BridgeBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    // A bind fails on a duplicate or malformed name, so each one is asserted.
    ASSERT_TRUE(BindMethod(registry_, "services.RemoteService.Save", &hosts_, &Hosts::Save).has_value());
    ASSERT_TRUE(BindMethod(registry_, "services.RemoteService.Forget", &hosts_, &Hosts::Forget).has_value());
    ASSERT_TRUE(BindMethod(registry_, "services.RemoteService.Product", &hosts_, &Hosts::Product).has_value());
    ASSERT_TRUE(BindMethod(registry_, "services.RemoteService.Touch", &hosts_, &Hosts::Touch).has_value());
  }

  Result<Json> Call(const std::string& name, const std::string& args) {
    const BoundMethod* method = registry_.Find(name);
    // An unbound name becomes an ordinary failure rather than a call through a null pointer.
    if (method == nullptr) return Fail("not bound");
    return method->invoke(Json::parse(args));
  }

  BridgeRegistry registry_;
  Hosts hosts_;
};

TEST_F(BridgeBinding, ValueResultIsEncodedInDeclaredKeyOrder) {
  auto result = Call("services.RemoteService.Save", R"([{"Port": 22, "Name": "web"}, "pw"])");
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // The input gives its keys out of order and omits UseTLS and Tags. The result still follows
  // to_json's order and fills in the defaults.
  EXPECT_EQ(DumpJson(*result), R"({"Name":"web","Port":22,"UseTLS":false,"Tags":[]})");
  EXPECT_EQ(hosts_.last_password_, "pw");
}

TEST_F(BridgeBinding, NoValueOperationsSettleWithNull) {
  auto forget = Call("services.RemoteService.Forget", R"(["known"])");
  ASSERT_TRUE(forget.has_value());
  EXPECT_TRUE(forget->is_null());
  EXPECT_EQ(hosts_.forgotten_, "known");
  auto touch = Call("services.RemoteService.Touch", "[1700000000000]");
  ASSERT_TRUE(touch.has_value());
  EXPECT_TRUE(touch->is_null());
  // 1700000000000 does not fit in 32 bits, so this checks that the argument reaches the int64_t
  // intact.
  EXPECT_EQ(hosts_.touched_, 1700000000000);
}

TEST_F(BridgeBinding, ValueOnlyOperationAlwaysSucceeds) {
  auto result = Call("services.RemoteService.Product", "[]");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "velmarine");
}

TEST_F(BridgeBinding, FailureCarriesTheOperationsTextWithoutPrefix) {
  auto result = Call("services.RemoteService.Forget", R"(["gone"])");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), R"(Forget("gone"): no such host)");
}

TEST_F(BridgeBinding, MissingKeysAndNullsLeaveZeroValuesAndUnknownKeysAreIgnored) {
  auto result = Call("services.RemoteService.Save",
                     R"([{"Name": "db", "Tags": null, "Extra": {"deep": 1}, "UseTLS": null}, null])");
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(DumpJson(*result), R"({"Name":"db","Port":0,"UseTLS":false,"Tags":[]})");
  // The null password decoded to an empty string.
  EXPECT_EQ(hosts_.last_password_, "");
}

TEST_F(BridgeBinding, UndecodableArgumentsSayWhichArgument) {
  struct Case {
    std::string args;
    std::string error;
  };
  // Arguments are numbered from 1. A count mismatch states the expected count, and a type error
  // adds the decoder's text after the argument number.
  const Case cases[] = {
      {R"([{"Name": "x"}])", "services.RemoteService.Save: argument 2 is missing (expects 2)"},
      {R"([{"Name": "x"}, "pw", 3])", "services.RemoteService.Save: argument 3 is one too many (expects 2)"},
      {R"([{"Name": 5}, "pw"])", "services.RemoteService.Save: argument 1: type must be string, but is number"},
      {R"([{"Name": "x"}, false])", "services.RemoteService.Save: argument 2: type must be string, but is boolean"},
      {R"(["web", "pw"])", "services.RemoteService.Save: argument 1: type must be object, but is string"},
  };
  for (const Case& c : cases) {
    auto result = Call("services.RemoteService.Save", c.args);
    ASSERT_FALSE(result.has_value()) << c.args;
    EXPECT_EQ(result.error().message(), c.error) << c.args;
  }
}

TEST(BridgeRegistry, ListsNamesAndRefusesDuplicatesAndBadNames) {
  BridgeRegistry registry;
  auto noop = std::function<void()>([] {});
  EXPECT_TRUE(BindFunction(registry, "main.App.B", noop).has_value());
  EXPECT_TRUE(BindFunction(registry, "main.App.A", noop).has_value());
  EXPECT_FALSE(BindFunction(registry, "main.App.A", noop).has_value());
  // A valid name has exactly three non-empty parts separated by dots, and each of these names
  // breaks that rule.
  for (const char* bad : {"App.A", "main..A", ".App.A", "main.App.", "a.b.c.d"}) {
    EXPECT_FALSE(BindFunction(registry, bad, noop).has_value()) << bad;
  }
  // B was bound before A, yet the names come back sorted.
  EXPECT_EQ(registry.Names(), (std::vector<std::string>{"main.App.A", "main.App.B"}));
}

}  // namespace
}  // namespace velmarine::platform
