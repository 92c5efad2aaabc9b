#include "services/terminal/ssh/ssh_config.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/process.h"
#include "services/terminal/ssh/ssh_pattern.h"
#include "tests/support/temp_home.h"

namespace velmarine::services {
namespace {

using std::chrono_literals::operator""s;

// The local account as ssh sees it: "~" and %d come from the password database, not
// from $HOME, so the context the results are compared under must say the same.
struct Account {
  std::string home;
  std::string user;
};

Account LocalAccount() {
  const passwd* pw = getpwuid(getuid());
  if (pw == nullptr) return {};
  return {pw->pw_dir, pw->pw_name};
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string Join(const std::vector<std::string>& items, std::string_view separator) {
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += separator;
    joined += item;
  }
  return joined;
}

// Every test gets its own HOME (ssh resolves relative Include paths in $HOME/.ssh), so
// neither ssh nor the reader ever sees the real user's files.
class SshConfigTest : public ::testing::Test {
 protected:
  // Writes text (after "@HOME@" becomes the test's home and "@USER@" the local user) to
  // relative_path under the test's home; returns the absolute path.
  std::string Write(const std::string& relative_path, const std::string& text, mode_t mode = 0644) {
    const std::filesystem::path path = std::filesystem::path(home_.path()) / relative_path;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << ReplaceAll(ReplaceAll(text, "@HOME@", home_.path()), "@USER@", account_.user);
    chmod(path.c_str(), mode);
    return path.string();
  }

  SshConfigContext Ctx() const {
    return {.home = account_.home, .local_user = account_.user, .ssh_dir = home_.path() + "/.ssh"};
  }

  std::string Path(const std::string& relative_path) const { return home_.path() + "/" + relative_path; }

  testing::TempHome home_;
  const Account account_ = LocalAccount();
};

// ---- Compared with OpenSSH: `ssh -G` prints what a config resolves to, connecting nowhere.

// What `ssh -G -F config [-l user] alias` prints: each lower-case key with its values.
std::multimap<std::string, std::string> SshDashG(const std::string& config, const std::string& alias,
                                                 const std::string& user) {
  std::vector<std::string> argv = {"/usr/bin/ssh", "-G", "-F", config};
  if (!user.empty()) argv.insert(argv.end(), {"-l", user});
  argv.push_back(alias);
  auto run = RunProcess(Context::WithTimeout(Context::Background(), 20s), argv);
  std::multimap<std::string, std::string> printed;
  if (!run.has_value()) {
    ADD_FAILURE() << run.error().message();
    return printed;
  }
  EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
  size_t start = 0;
  while (start < run->stdout_text.size()) {
    size_t end = run->stdout_text.find('\n', start);
    if (end == std::string::npos) end = run->stdout_text.size();
    const std::string line = run->stdout_text.substr(start, end - start);
    const size_t space = line.find(' ');
    if (space != std::string::npos) printed.emplace(line.substr(0, space), line.substr(space + 1));
    start = end + 1;
  }
  return printed;
}

std::string One(const std::multimap<std::string, std::string>& printed, const std::string& key) {
  auto it = printed.find(key);
  return it == printed.end() ? "" : it->second;
}

std::vector<std::string> All(const std::multimap<std::string, std::string>& printed, const std::string& key) {
  std::vector<std::string> values;
  for (auto [it, end] = printed.equal_range(key); it != end; ++it) values.push_back(it->second);
  return values;
}

struct Lookup {
  std::string alias;
  std::string remote_user;  // as with "ssh -l USER"
};

struct OracleCase {
  std::string name;
  // Files under the test's home; "config" is the one given to ssh and Load.
  std::map<std::string, std::string> files;
  std::vector<Lookup> lookups;
};

const std::vector<OracleCase>& OracleCases() {
  static const std::vector<OracleCase> cases = {
      {"PatternsAndNegation",
       {{"config",
         "Host !web-99 web-??\n"
         "  HostName %h.internal.example\n"
         "  User deploy\n"
         "Host *.prod\n"
         "  Port 2201\n"
         "Host db1 db2\n"
         "  User dba\n"
         "Host *\n"
         "  User fallback\n"
         "  Port 2222\n"}},
       {{"web-01", ""}, {"web-99", ""}, {"WEB-01", ""}, {"app.prod", ""}, {"db2", ""}, {"other", ""}}},
      {"FirstValueWinsAndIdentityFilesAddUp",
       {{"config",
         "Port 2000\n"
         "Host alpha\n"
         "  User first\n"
         "  IdentityFile ~/.ssh/alpha_key\n"
         "Host alpha beta\n"
         "  User second\n"
         "  Port 2002\n"
         "  IdentityFile ~/.ssh/shared_key\n"
         "  IdentityFile ~/.ssh/alpha_key\n"
         "Host *\n"
         "  HostName %h.example.net\n"
         "  IdentityFile %d/keys/%u-%r@%h:%p-%n-100%%\n"
         "  ProxyJump jump@bastion.example:2200\n"}},
       {{"alpha", ""}, {"beta", ""}, {"beta", "carol"}, {"Gamma", ""}}},
      {"KeyEqualsValueQuotesAndComments",
       {{"config",
         "# a comment\n"
         "\n"
         "Host=quoted\n"
         "  HostName = \"quoted.example\"   # trailing comment\n"
         "  User=\"first last\"\n"
         "  IdentityFile \"~/.ssh/key with space\"\n"
         "  Port=  2022\n"
         "  IDENTITYFILE '/etc/ssh/%h key'\n"
         "  IdentityFile /keys/back\\\"slash\n"
         "\tidentitiesonly yes\n"
         "  ServerAliveInterval 1m30s\n"
         "  ServerAliveCountMax=5\n"
         "  ConnectTimeout none\n"
         "  ConnectTimeout 7\n"
         "Host \"two words\" plain\n"
         "  User two\n"}},
       {{"quoted", ""}, {"plain", ""}}},
      {"IncludeGlobRelativeAndInsideHost",
       {{"config",
         "Include @HOME@/abs/*.conf\n"
         "Host staging\n"
         "  Include conf.d/*.conf missing.conf\n"
         "Host *\n"
         "  User everyone\n"},
        {"abs/top.conf",
         "Host top-level-include\n"
         "  HostName included.example\n"},
        {".ssh/conf.d/10-a.conf",
         "User staged\n"
         "Host other-in-include\n"
         "  Port 4000\n"},
        {".ssh/conf.d/20-b.conf",
         "Port 3000\n"
         "HostName staging.internal\n"}},
       {{"staging", ""}, {"other-in-include", ""}, {"top-level-include", ""}}},
      {"MatchCriteria",
       {{"config",
         "Match originalhost m-*\n"
         "  User matched\n"
         "Host m-host\n"
         "  HostName real-%h.example\n"
         "Match host real-m-host.example\n"
         "  Port 2345\n"
         "Match user alice,!bob\n"
         "  IdentityFile ~/.ssh/for-alice\n"
         "Match !localuser @USER@\n"
         "  Port 9\n"
         "Match localuser @USER@ host !*.example,*\n"
         "  ServerAliveCountMax 7\n"
         "Match all\n"
         "  ServerAliveInterval 15\n"}},
       {{"m-host", ""}, {"m-other", "alice"}, {"plain", "alice"}, {"plain", "bob"}}},
      {"ProxyJumpAndProxyCommandShareOneSlot",
       {{"config",
         "Host jump-first\n"
         "  ProxyJump hop1,hop2\n"
         "  ProxyCommand /bin/false %h\n"
         "Host cmd-first\n"
         "  ProxyCommand /bin/false %h\n"
         "  ProxyJump hop1\n"
         "Host none-first\n"
         "  ProxyCommand none\n"
         "  ProxyJump hop1\n"
         "Host jump-none\n"
         "  ProxyJump none\n"
         "Host *\n"
         "  ProxyJump fallback-hop\n"}},
       {{"jump-first", ""}, {"cmd-first", ""}, {"none-first", ""}, {"jump-none", ""}, {"elsewhere", ""}}},
  };
  return cases;
}

void PrintTo(const OracleCase& test_case, std::ostream* out) {
  *out << test_case.name;
}

class SshConfigMatchesOpenSsh : public SshConfigTest, public ::testing::WithParamInterface<OracleCase> {
 protected:
  // The identity files ssh would open: ssh -G prints them as written, so they are handed
  // back to it as UserKnownHostsFile, which it prints expanded with the same tokens.
  std::string ExpandedBySsh(const std::string& config_text, const Lookup& lookup,
                            const std::vector<std::string>& identity_files) {
    std::string probe = "UserKnownHostsFile";
    for (const std::string& file : identity_files) probe += " \"" + ReplaceAll(file, "\"", "\\\"") + "\"";
    const std::string path = Write("probe-config", probe + "\n" + config_text);
    return One(SshDashG(path, lookup.alias, lookup.remote_user), "userknownhostsfile");
  }
};

TEST_P(SshConfigMatchesOpenSsh, ResolvesAsSshDashG) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/ssh")) << "install openssh-client";
  const OracleCase& test_case = GetParam();
  for (const auto& [relative_path, text] : test_case.files) Write(relative_path, text);
  const std::string config = Path("config");
  auto loaded = SshConfig::Load(config, Ctx());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  std::ifstream config_stream(config);
  const std::string config_text((std::istreambuf_iterator<char>(config_stream)), std::istreambuf_iterator<char>());

  for (const Lookup& lookup : test_case.lookups) {
    SCOPED_TRACE("alias " + lookup.alias + " user " + lookup.remote_user);
    const SshHostConfig ours = loaded->Resolve(lookup.alias, lookup.remote_user);
    const auto ssh = SshDashG(config, lookup.alias, lookup.remote_user);
    ASSERT_FALSE(ssh.empty());

    EXPECT_EQ(ours.alias, lookup.alias);
    EXPECT_EQ(ours.host_name, One(ssh, "hostname"));
    EXPECT_EQ(ours.user.empty() ? account_.user : ours.user, One(ssh, "user"));
    EXPECT_EQ(std::to_string(ours.port == 0 ? 22 : ours.port), One(ssh, "port"));
    EXPECT_EQ(ours.proxy_jump, One(ssh, "proxyjump"));
    EXPECT_EQ(ours.identities_only.value_or(false) ? "yes" : "no", One(ssh, "identitiesonly"));
    EXPECT_EQ(std::to_string(ours.server_alive_interval.value_or(0)), One(ssh, "serveraliveinterval"));
    EXPECT_EQ(std::to_string(ours.server_alive_count_max.value_or(3)), One(ssh, "serveralivecountmax"));
    EXPECT_EQ(ours.connect_timeout.has_value() ? std::to_string(*ours.connect_timeout) : "none",
              One(ssh, "connecttimeout"));
    const bool refuses_proxy_command =
        std::ranges::find(ours.refused_commands, "ProxyCommand") != ours.refused_commands.end();
    EXPECT_EQ(refuses_proxy_command, ssh.contains("proxycommand"));

    const std::vector<std::string> ssh_identity_files = All(ssh, "identityfile");
    if (ours.identity_files.empty()) {
      // None configured: ssh lists its default keys.
      for (const std::string& file : ssh_identity_files) EXPECT_TRUE(file.starts_with("~/.ssh/id_")) << file;
    } else {
      EXPECT_EQ(Join(ours.identity_files, " "), ExpandedBySsh(config_text, lookup, ssh_identity_files));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Configs, SshConfigMatchesOpenSsh, ::testing::ValuesIn(OracleCases()),
                         [](const ::testing::TestParamInfo<OracleCase>& info) { return info.param.name; });

// ---- Without the oracle: what ssh would do differently on purpose, and failures.

TEST_F(SshConfigTest, CommandsAreRecordedAndNeverRun) {
  // Each command would leave a marker file named after where it is in the config.
  const std::string config = Write("config",
                                   "Host proxied\n"
                                   "  ProxyCommand touch @HOME@/ran-proxy\n"
                                   "Host everything\n"
                                   "  KnownHostsCommand touch @HOME@/ran-known\n"
                                   "  PermitLocalCommand yes\n"
                                   "  LocalCommand touch @HOME@/ran-local\n"
                                   "  ProxyCommand sh -c 'touch @HOME@/ran-proxy2'\n"
                                   "Match host everything exec \"touch @HOME@/ran-exec\"\n"
                                   "  User from-exec\n"
                                   "Host not-permitted\n"
                                   "  LocalCommand touch @HOME@/ran-local2\n"
                                   "Match host nothing-here exec \"touch @HOME@/ran-exec2\"\n"
                                   "  User never\n");
  auto loaded = SshConfig::Load(config, Ctx());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();

  const SshHostConfig proxied = loaded->Resolve("proxied");
  EXPECT_EQ(proxied.refused_commands, std::vector<std::string>{"ProxyCommand"});
  EXPECT_EQ(CommandRefusal(proxied),
            "this host's ~/.ssh/config entry runs a command (ProxyCommand); Velmarine does not run commands from ssh "
            "config");

  const SshHostConfig everything = loaded->Resolve("everything");
  EXPECT_EQ(everything.refused_commands,
            (std::vector<std::string>{"ProxyCommand", "LocalCommand", "KnownHostsCommand", "Match exec"}));
  EXPECT_EQ(everything.user, "");  // the block behind the exec does not apply
  EXPECT_EQ(everything.warnings, std::vector<std::string>{config + " line 8: Match exec is not run, so its block does "
                                                                   "not apply"});

  // LocalCommand without PermitLocalCommand, and an exec whose host criterion fails,
  // would not run under ssh either.
  const SshHostConfig not_permitted = loaded->Resolve("not-permitted");
  EXPECT_TRUE(not_permitted.refused_commands.empty());
  EXPECT_EQ(CommandRefusal(not_permitted), std::nullopt);

  for (const char* marker :
       {"ran-proxy", "ran-proxy2", "ran-known", "ran-local", "ran-local2", "ran-exec", "ran-exec2"}) {
    EXPECT_FALSE(std::filesystem::exists(Path(marker))) << "a command ran: " << marker;
  }
}

TEST_F(SshConfigTest, IncludeCycleStopsWithTheLineThatNestsTooDeep) {
  const std::string a = Write("a.conf", "Include @HOME@/b.conf\nHost x\n");
  Write("b.conf", "Include @HOME@/a.conf\n");
  auto loaded = SshConfig::Load(a, Ctx());
  ASSERT_FALSE(loaded.has_value());
  // a.conf is read at even depths; at 16 its include would go one deeper.
  EXPECT_EQ(loaded.error().message(), a + " line 1: Include nested more than 16 deep");
}

TEST_F(SshConfigTest, MalformedLinesNameFileAndLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"Host a\n  Port abc\n", "~/.ssh/config line 2: bad Port \"abc\""},
      {"Host never-used\n\n  Port 0\n", "~/.ssh/config line 3: bad Port \"0\""},
      {"Port 65536\n", "~/.ssh/config line 1: bad Port \"65536\""},
      {"User \"unterminated\n", "~/.ssh/config line 1: unbalanced quotes"},
      {"User a b\n", "~/.ssh/config line 1: User takes one value, got 2"},
      {"User \"\"\n", "~/.ssh/config line 1: User needs a value"},
      {"HostName\n", "~/.ssh/config line 1: no argument after keyword \"HostName\""},
      {"IdentitiesOnly maybe\n", "~/.ssh/config line 1: bad IdentitiesOnly \"maybe\" (want yes or no)"},
      {"ConnectTimeout 5x\n", "~/.ssh/config line 1: bad ConnectTimeout \"5x\""},
      {"ServerAliveInterval 99999999999\n", "~/.ssh/config line 1: bad ServerAliveInterval \"99999999999\""},
      {"ServerAliveCountMax -1\n", "~/.ssh/config line 1: bad ServerAliveCountMax \"-1\""},
      {"Host \"\"\n", "~/.ssh/config line 1: empty Host pattern"},
      {"Match host\n", "~/.ssh/config line 1: Match host needs an argument"},
      {"Match all host x\n", "~/.ssh/config line 1: Match all cannot be combined with other criteria"},
      {"Match # nothing\n", "~/.ssh/config line 1: Match needs a criterion"},
  };
  for (const Case& c : cases) {
    auto parsed = SshConfig::Parse(c.text, Ctx(), "~/.ssh/config");
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().message(), c.error);
  }

  // In an included file the error names that file.
  const std::string included = Write(".ssh/bad.conf", "Host a\n\n  Port=x\n");
  auto parsed = SshConfig::Parse("Host a\n  Include bad.conf\n", Ctx(), "~/.ssh/config");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().message(), included + " line 3: bad Port \"x\"");
}

TEST_F(SshConfigTest, RefusesFilesOthersCanWriteAndOversizedOnes) {
  const std::string writable = Write("writable.conf", "Host a\n", 0664);
  auto loaded = SshConfig::Load(writable, Ctx());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "bad owner or permissions on " + writable);

  const std::string big = Write("big.conf", "# " + std::string(size_t{1} << 20, 'x') + "\n");
  auto included = SshConfig::Parse("Include " + big + "\n", Ctx());
  ASSERT_FALSE(included.has_value());
  EXPECT_EQ(included.error().message(), big + " is larger than 1 MiB");
}

TEST_F(SshConfigTest, MissingAndSpecialFilesReadAsNothing) {
  auto missing = SshConfig::Load(Path("no-such-config"), Ctx());
  ASSERT_TRUE(missing.has_value()) << missing.error().message();
  EXPECT_TRUE(missing->ConcreteAliases().empty());
  EXPECT_EQ(missing->Resolve("Host1").host_name, "host1");

  // A FIFO would block a plain open; a directory has no lines. Both are skipped.
  ASSERT_EQ(mkfifo(Path("fifo.conf").c_str(), 0600), 0);
  std::filesystem::create_directories(Path("dir.conf"));
  const std::string config = Write("config", "Include @HOME@/*.conf\nHost a\n  User after\n");
  auto loaded = SshConfig::Load(config, Ctx());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(loaded->Resolve("a").user, "after");
}

TEST_F(SshConfigTest, ConcreteAliasesInFileOrderOnce) {
  Write(".ssh/conf.d/one.conf", "Host included web1\n");
  auto parsed = SshConfig::Parse(
      "Host web1 web2 !web3 *.example db?\n"
      "Host web2\n"
      "Match host matched-only\n"
      "Host Web1\n"
      "  Include conf.d/*.conf\n",
      Ctx());
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->ConcreteAliases(), (std::vector<std::string>{"web1", "web2", "Web1", "included"}));
}

TEST_F(SshConfigTest, WhatCannotBeFollowedIsAWarning) {
  auto parsed = SshConfig::Parse(
      "Match localnetwork 10.0.0.0/8\n"
      "  User in-network\n"
      "Match canonical\n"
      "  User canonical\n"
      "Host a\n"
      "  HostName %l.example\n"
      "  IdentityFile ~/.ssh/%C\n",
      Ctx(), "cfg");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  const SshHostConfig a = parsed->Resolve("a");
  EXPECT_EQ(a.user, "");
  EXPECT_EQ(a.host_name, "%l.example");
  EXPECT_EQ(a.identity_files, std::vector<std::string>{account_.home + "/.ssh/%C"});
  EXPECT_EQ(a.warnings, (std::vector<std::string>{
                            "cfg line 1: Match localnetwork is not supported, so its block does not apply",
                            "cfg line 3: Match canonical is not supported, so its block does not apply",
                            "cfg line 6: HostName \"%l.example\" keeps %l as written",
                            "cfg line 7: IdentityFile \"~/.ssh/%C\" keeps %C as written",
                        }));
}

TEST(SshConfigPattern, StarsBacktrackWithoutBlowingUp) {
  struct Case {
    std::string_view text, pattern;
    bool matches;
  };
  const std::string many_a(200, 'a');
  const std::string many_a_then_b = many_a + "b";
  const std::string stars = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
  const std::vector<Case> cases = {
      {"web-01", "web-??", true},
      {"web-001", "web-??", false},
      {"a.b.example", "*.example", true},
      {"example", "*.example", false},
      {"abcbc", "a*bc", true},
      {"", "*", true},
      {"x", "", false},
      {many_a, stars, false},
      {many_a_then_b, stars, true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesSshPattern(c.text, c.pattern), c.matches) << c.pattern;

  EXPECT_TRUE(MatchesSshPatternList("db1", "web*,db?"));
  EXPECT_FALSE(MatchesSshPatternList("db1", "*,!db1"));
  EXPECT_FALSE(MatchesSshPatternList("db1", "!web*"));  // a negation alone accepts nothing
}

}  // namespace
}  // namespace velmarine::services
