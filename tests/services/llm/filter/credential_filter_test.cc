#include "services/llm/filter/credential_filter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace velmarine::llm::filter {
namespace {

// Characters of the classes the vendor formats use, repeated to the wanted length.
std::string Chars(size_t length, std::string_view alphabet = "aB3dE5gH7jK9mN1pQ") {
  std::string s;
  for (size_t i = 0; i < length; ++i) s.push_back(alphabet[i % alphabet.size()]);
  return s;
}

struct CredentialCase {
  std::string text;
  std::string want;
  std::string name;  // the entry expected to match once
};

TEST(CredentialFilter, RedactsEachFormat) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
  const CredentialCase cases[] = {
      {"key AKIAIOSFODNN7EXAMPLE here", "key [REDACTED:aws-access-key-id] here", "aws-access-key-id"},
      {"xASIA" + Chars(16, "Q7Z") + "x", "x[REDACTED:aws-access-key-id]x", "aws-access-key-id"},
      {"A3TX" + Chars(16, "K9"), "[REDACTED:aws-access-key-id]", "aws-access-key-id"},
      {"token ghp_" + Chars(36), "token [REDACTED:github-token]", "github-token"},
      {"github_pat_" + Chars(82, "ab_9"), "[REDACTED:github-token]", "github-token"},
      {"sk-" + Chars(20) + "T3BlbkFJ" + Chars(20), "[REDACTED:openai-api-key]", "openai-api-key"},
      {"OPENAI_KEY=sk-proj-" + Chars(120, "aZ-_9"), "OPENAI_KEY=[REDACTED:openai-api-key]", "openai-api-key"},
      {"sk-ant-api03-" + Chars(95, "x_Y-1"), "[REDACTED:anthropic-api-key]", "anthropic-api-key"},
      {"Authorization: Bearer " + Chars(32) + "==", "Authorization: [REDACTED:bearer-token]", "bearer-token"},
      {"curl -H 'authorization: bearer " + Chars(24, "a.b~c/d+") + "'",
       "curl -H 'authorization: [REDACTED:bearer-token]'", "bearer-token"},
      {"API_KEY: \"" + Chars(20) + "\"", "[REDACTED:generic-api-key]", "generic-api-key"},
      {"x-api-secret=" + Chars(16), "x-[REDACTED:generic-api-key]", "generic-api-key"},
      {"glpat-" + Chars(20, "a_-Z"), "[REDACTED:gitlab-personal-access-token]", "gitlab-personal-access-token"},
      {"SLACK=xoxb-123456789-" + Chars(12), "SLACK=[REDACTED:slack-token]", "slack-token"},
      {"key=AIzaSyDaGmWKa4JsXZ-HjGw7ISLn_3namBGewQe;", "key=[REDACTED:google-api-key];", "google-api-key"},
      {"{\n  \"type\": \"service_account\",\n  \"private_key_id\": \"1\",\n  \"private_key\": \"-----BEGIN PRIVATE "
       "KEY-----\\nMIIE\\n-----END PRIVATE KEY-----\\n\",\n  \"client_email\": \"a@b\"\n}",
       "{\n  [REDACTED:google-service-account],\n  \"client_email\": \"a@b\"\n}", "google-service-account"},
      {"DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=" + Chars(86, "aB+/9") + "==;EndpointSuffix=core",
       "DefaultEndpointsProtocol=https;AccountName=acct;[REDACTED:azure-account-key];EndpointSuffix=core",
       "azure-account-key"},
      {"Cookie: id=" + jwt + "; path=/", "Cookie: id=[REDACTED:jwt]; path=/", "jwt"},
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAK\nabc=\n-----END RSA PRIVATE KEY-----\nafter",
       "[REDACTED:pem-private-key]\nafter", "pem-private-key"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n-----END OPENSSH PRIVATE KEY-----", "[REDACTED:pem-private-key]",
       "pem-private-key"},
      {"password=hunter22 ok", "[REDACTED:password-assignment] ok", "password-assignment"},
      {"export DB_PASSWD: s3cr3t!x;", "export DB[REDACTED:password-assignment];", "password-assignment"},
      {"git clone https://bob:s3cret@example.com/r.git",
       "git clone [REDACTED:connection-string-credentials]example.com/r.git", "connection-string-credentials"},
  };
  for (const auto& c : cases) {
    CredentialFilter filter;
    FilterResult result = filter.Apply(c.text);
    EXPECT_TRUE(result.status.has_value());
    EXPECT_EQ(result.text, c.want) << c.name;
    EXPECT_EQ(filter.MatchCounts(), (std::map<std::string, int>{{c.name, 1}})) << c.want;
  }
}

TEST(CredentialFilter, LeavesLookalikesAlone) {
  const std::string texts[] = {
      "AKIA" + Chars(15, "AB1"),  // one character short
      "ghp_" + Chars(35),         // too short
      "sk-" + Chars(48),          // no legacy infix
      "Bearer short",             // under 20 characters
      "myglpat-" + Chars(20),     // no word boundary before the prefix
      "AIza" + Chars(36, "ab"),   // 36, not 35, characters
      "eyJhbGciOi.eyJz.c2ln",     // segments under 5 characters
      "password=12345",           // five characters
      "mypassword=hunter22",      // keyword inside a word
      "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----",
      "https://example.com/path?user=a:b@c",  // a slash before the @
  };
  for (const auto& text : texts) {
    CredentialFilter filter;
    EXPECT_EQ(filter.Apply(text).text, text);
    EXPECT_TRUE(filter.MatchCounts().empty()) << text;
  }
}

TEST(CredentialFilter, CountsEveryMatchAndStartsAFreshMapEachRun) {
  CredentialFilter filter;
  EXPECT_TRUE(filter.MatchCounts().empty());  // never ran

  FilterResult result = filter.Apply("AKIAIOSFODNN7EXAMPLE AKIAI44QH8DHBEXAMPLE password=hunter22");
  EXPECT_EQ(result.text, "[REDACTED:aws-access-key-id] [REDACTED:aws-access-key-id][REDACTED:password-assignment]");
  const std::map<std::string, int> first = filter.MatchCounts();
  EXPECT_EQ(first, (std::map<std::string, int>{{"aws-access-key-id", 2}, {"password-assignment", 1}}));

  EXPECT_EQ(filter.Apply("").text, "");
  EXPECT_TRUE(filter.MatchCounts().empty());
  EXPECT_EQ(first.at("aws-access-key-id"), 2);  // the earlier map keeps its counts
}

TEST(CredentialFilter, LaterEntriesSeeEarlierMarkers) {
  CredentialFilter filter;
  FilterResult result = filter.Apply("password=Bearer " + Chars(24));
  EXPECT_EQ(result.text, "[REDACTED:password-assignment]");
  EXPECT_EQ(filter.MatchCounts(), (std::map<std::string, int>{{"bearer-token", 1}, {"password-assignment", 1}}));
}

TEST(CredentialFilter, TableIsInApplicationOrder) {
  const std::vector<std::string> want = {"aws-access-key-id",
                                         "github-token",
                                         "openai-api-key",
                                         "anthropic-api-key",
                                         "bearer-token",
                                         "generic-api-key",
                                         "gitlab-personal-access-token",
                                         "slack-token",
                                         "google-api-key",
                                         "google-service-account",
                                         "azure-account-key",
                                         "jwt",
                                         "pem-private-key",
                                         "password-assignment",
                                         "connection-string-credentials",
                                         "aws-secret-access-key",
                                         "env-secret",
                                         "env-password",
                                         "authorization-header",
                                         "url-password"};
  std::vector<std::string> names;
  for (const auto& entry : CredentialPatterns()) names.push_back(entry.name);
  EXPECT_EQ(names, want);
}

// The documented example secret of the AWS credentials file: 40 characters.
constexpr const char kAwsSecret[] = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

TEST(CredentialFilter, RedactsTheValueOfEachAssignmentKind) {
  const std::string aws = kAwsSecret;
  const CredentialCase cases[] = {
      {"aws_secret_access_key = " + aws, "aws_secret_access_key = [REDACTED:aws-secret-access-key]",
       "aws-secret-access-key"},
      {"aws_secret_access_key=" + aws + "\n", "aws_secret_access_key=[REDACTED:aws-secret-access-key]\n",
       "aws-secret-access-key"},
      {"AWS_SECRET_ACCESS_KEY=" + aws + " aws s3 ls",
       "AWS_SECRET_ACCESS_KEY=[REDACTED:aws-secret-access-key] aws s3 ls", "aws-secret-access-key"},
      {"export AWS_SECRET_ACCESS_KEY=\"" + aws + "\"",
       "export AWS_SECRET_ACCESS_KEY=\"[REDACTED:aws-secret-access-key]\"", "aws-secret-access-key"},
      {"        \"SecretAccessKey\": \"" + aws + "\",",
       "        \"SecretAccessKey\": \"[REDACTED:aws-secret-access-key]\",", "aws-secret-access-key"},
      {"AWS Secret Access Key [****************EKEY]: " + aws,
       "AWS Secret Access Key [****************EKEY]: [REDACTED:aws-secret-access-key]", "aws-secret-access-key"},

      {"GITHUB_TOKEN=gho_16C7e42F292c6912E7710c838347Ae178B4a", "GITHUB_TOKEN=[REDACTED:env-secret]", "env-secret"},
      {"DB_PASSWORD='hunter2 with space'", "DB_PASSWORD='[REDACTED:env-secret]'", "env-secret"},
      {"export MAILGUN_API_KEY=key-3ax6xnjp", "export MAILGUN_API_KEY=[REDACTED:env-secret]", "env-secret"},
      {"github_token=abc123def", "github_token=[REDACTED:env-secret]", "env-secret"},
      {"VAULT_TOKEN=hvs.CAESIJlU vault kv get secret/app", "VAULT_TOKEN=[REDACTED:env-secret] vault kv get secret/app",
       "env-secret"},
      {"docker run -e \"API_TOKEN=t0k\" app:1", "docker run -e \"API_TOKEN=[REDACTED:env-secret]\" app:1",
       "env-secret"},
      {"PS C:\\> $env:GITHUB_TOKEN = \"gho_abc\"", "PS C:\\> $env:GITHUB_TOKEN = \"[REDACTED:env-secret]\"",
       "env-secret"},
      {"DJANGO_SECRET='a$b;c'", "DJANGO_SECRET='[REDACTED:env-secret]'", "env-secret"},
      {"DB_PASSWD=\"unterminated", "DB_PASSWD=\"[REDACTED:env-secret]", "env-secret"},

      {"PGPASSWORD=s3cr3t psql -h db -U app", "PGPASSWORD=[REDACTED:env-password] psql -h db -U app", "env-password"},
      {"REDISPASSWORD=\"two words\"", "REDISPASSWORD=\"[REDACTED:env-password]\"", "env-password"},
      {"sudo MYSQLPASSWD=pw ./restore.sh", "sudo MYSQLPASSWD=[REDACTED:env-password] ./restore.sh", "env-password"},

      {"> Authorization: Bearer abc123", "> Authorization: Bearer [REDACTED:authorization-header]",
       "authorization-header"},
      {"curl -H 'Authorization: Basic dXNlcjpwYXNzd29yZA==' https://x",
       "curl -H 'Authorization: Basic [REDACTED:authorization-header]' https://x", "authorization-header"},
      {"authorization: basic YWRtaW46YWRtaW4=", "authorization: basic [REDACTED:authorization-header]",
       "authorization-header"},
      {R"({"Authorization": "Bearer t0k!n"})", R"({"Authorization": "Bearer [REDACTED:authorization-header]"})",
       "authorization-header"},
      {"Proxy-Authorization: Basic Zm9vOmJhcg==", "Proxy-Authorization: Basic [REDACTED:authorization-header]",
       "authorization-header"},

      {"redis-cli -u redis://:s3cret@cache:6379/0", "redis-cli -u redis://:[REDACTED:url-password]@cache:6379/0",
       "url-password"},
      {"HTTPS://deploy:pa%40ss@git.example.com/r.git", "HTTPS://deploy:[REDACTED:url-password]@git.example.com/r.git",
       "url-password"},
      {"AMQP_URL=AMQP://guest:guest@rabbit:5672/", "AMQP_URL=AMQP://guest:[REDACTED:url-password]@rabbit:5672/",
       "url-password"},
  };
  for (const auto& c : cases) {
    CredentialFilter filter;
    EXPECT_EQ(filter.Apply(c.text).text, c.want) << c.name;
    EXPECT_EQ(filter.MatchCounts(), (std::map<std::string, int>{{c.name, 1}})) << c.want;
  }
}

TEST(CredentialFilter, LeavesLinesThatOnlyMentionSecretsAlone) {
  const std::string texts[] = {
      // References, declarations and tests of a variable, not values.
      "echo $GITHUB_TOKEN",
      "export DB_PASSWORD",
      "read -s DB_PASSWORD",
      "unset AWS_SECRET_ACCESS_KEY GITHUB_TOKEN",
      "if [ -z \"$AWS_SECRET_ACCESS_KEY\" ]; then exit 1; fi",
      "if [ \"$DB_PASSWORD\" = \"\" ]; then",
      "echo \"GITHUB_TOKEN=$GITHUB_TOKEN\" >> \"$GITHUB_ENV\"",
      "GITHUB_TOKEN=$(gh auth token) gh release list",
      "      GITHUB_TOKEN: ${{ secrets.GITHUB_TOKEN }}",
      "GITHUB_TOKEN = os.environ[\"GITHUB_TOKEN\"]",
      "if GITHUB_TOKEN == \"\":",
      "grep -rn SLACK_API_KEY deploy/",
      "aws configure get aws_secret_access_key",
      "aws_secret_access_key = YOUR_SECRET_ACCESS_KEY",
      "set PGPASSWORD in the environment",
      // Names that end in something else.
      "PASSWORD_FILE=/run/secrets/x",
      "DB_PASSWORD_FILE=/run/secrets/db",
      "GIT_ASKPASS=/usr/lib/git-core/git-gui--askpass",
      "TOKENIZERS_PARALLELISM=false",
      // Prose and options.
      "the password is stored in the vault",
      "cat ~/.docker/token | docker login --username ci --password-stdin",
      "Authorization: required",
      "WWW-Authenticate: Basic realm=\"admin\"",
      "curl -H \"Authorization: Bearer $TOKEN\" https://api.example.com",
      // Addresses with an @ or a colon but no password.
      "http://example.com/user@host",
      "ssh user@host",
      "git@github.com:org/repo.git",
      "https://host:8443/path",
      "ssh://git@host:22/repo.git",
      "https://registry.npmjs.org:443/@babel/core",
      "http://[::1]:8080/health",
      "scp backup.tar admin@db:/srv/",
  };
  for (const auto& text : texts) {
    CredentialFilter filter;
    EXPECT_EQ(filter.Apply(text).text, text);
    EXPECT_TRUE(filter.MatchCounts().empty()) << text;
  }
}

TEST(CredentialFilter, AnEarlierKindKeepsTheValueItMatched) {
  const CredentialCase cases[] = {
      {"GITHUB_TOKEN=ghp_" + Chars(36), "GITHUB_TOKEN=[REDACTED:github-token]", "github-token"},
      {"export GITHUB_TOKEN=\"ghp_" + Chars(36) + "\"", "export GITHUB_TOKEN=\"[REDACTED:github-token]\"",
       "github-token"},
      {"OPENAI_API_KEY=sk-proj-" + Chars(120), "OPENAI_API_KEY=[REDACTED:openai-api-key]", "openai-api-key"},
      {"export SLACK_API_KEY=xoxb-123456789012-abcdefgh", "export SLACK_[REDACTED:generic-api-key]", "generic-api-key"},
      {"DB_PASSWORD=hunter2hunter2", "DB[REDACTED:password-assignment]", "password-assignment"},
      {"docker run -e \"POSTGRES_PASSWORD=example\" postgres:16",
       "docker run -e \"POSTGRES[REDACTED:password-assignment]\" postgres:16", "password-assignment"},
      {"MY_TOKEN='Bearer " + Chars(24) + "'", "MY_TOKEN='[REDACTED:bearer-token]'", "bearer-token"},
      {"> Authorization: Bearer " + Chars(32), "> Authorization: [REDACTED:bearer-token]", "bearer-token"},
      {"DATABASE_URL=postgres://app:s3cr3t@db:5432/x", "DATABASE_URL=[REDACTED:connection-string-credentials]db:5432/x",
       "connection-string-credentials"},
      {"https://user:pa%40ss@host/", "[REDACTED:connection-string-credentials]host/", "connection-string-credentials"},
  };
  for (const auto& c : cases) {
    CredentialFilter filter;
    EXPECT_EQ(filter.Apply(c.text).text, c.want) << c.name;
    EXPECT_EQ(filter.MatchCounts(), (std::map<std::string, int>{{c.name, 1}})) << c.want;
  }
}

TEST(CredentialFilter, RedactsTheValuesInEnvironmentListings) {
  const std::string listing =
      "$ env | grep -i -e token -e pass -e secret\n"
      "GITHUB_TOKEN=gho_16C7e42F292c6912E7710c838347Ae178B4a\n"
      "PGPASSWORD=s3cr3t\n"
      "DB_PASSWORD=hunter2\n"
      "AWS_SECRET_ACCESS_KEY=" +
      std::string(kAwsSecret) +
      "\n"
      "GIT_ASKPASS=/usr/lib/git-core/git-gui--askpass\n"
      "$ ";
  CredentialFilter filter;
  EXPECT_EQ(filter.Apply(listing).text,
            "$ env | grep -i -e token -e pass -e secret\n"
            "GITHUB_TOKEN=[REDACTED:env-secret]\n"
            "PGPASSWORD=[REDACTED:env-password]\n"
            "DB[REDACTED:password-assignment]\n"
            "AWS_SECRET_ACCESS_KEY=[REDACTED:aws-secret-access-key]\n"
            "GIT_ASKPASS=/usr/lib/git-core/git-gui--askpass\n"
            "$ ");
  EXPECT_EQ(filter.MatchCounts(),
            (std::map<std::string, int>{
                {"aws-secret-access-key", 1}, {"env-password", 1}, {"env-secret", 1}, {"password-assignment", 1}}));
}

struct PemCase {
  std::string text;
  std::string want;
  int blocks;
};

TEST(CredentialFilter, RemovesPemBlocksCutOffByTheWindow) {
  const std::string begin = "-----BEGIN RSA PRIVATE KEY-----\n";
  const std::string end = "-----END RSA PRIVATE KEY-----";
  const std::string body = "MIIEowIBAAKCAQEA0Z3VS5JJcds3xfn\nY1b3p0kQ9vX7s+/z==\n";
  const std::string block = begin + body + end;
  const PemCase cases[] = {
      // The window ends inside the key: from the BEGIN marker to the end of the text.
      {"$ cat ~/.ssh/id_ed25519\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\nQyNTUxOQAAACB",
       "$ cat ~/.ssh/id_ed25519\n[REDACTED:pem-private-key]", 1},
      {"key: " + begin, "key: [REDACTED:pem-private-key]", 1},
      // The window starts inside the key: from the start of the text through the END marker.
      {"kAAAAFGJvYkB3ZWItMDEBAgME\n-----END OPENSSH PRIVATE KEY-----\n$ ls\n", "[REDACTED:pem-private-key]\n$ ls\n", 1},
      {"Y1b3p0kQ9v\n" + end + "\nnext\n" + end + " tail", "[REDACTED:pem-private-key] tail", 1},
      // Complete blocks next to cut-off ones; the text between them stays.
      {block + "\nbetween\n" + begin + "MIIE", "[REDACTED:pem-private-key]\nbetween\n[REDACTED:pem-private-key]", 2},
      {"MIIE\n" + end + "\n$ cat b.pem\n" + block + "\n$ ",
       "[REDACTED:pem-private-key]\n$ cat b.pem\n[REDACTED:pem-private-key]\n$ ", 2},
      {"MIIE\n" + end + "\none\n" + block + "\ntwo\n" + begin + "MIIE",
       "[REDACTED:pem-private-key]\none\n[REDACTED:pem-private-key]\ntwo\n[REDACTED:pem-private-key]", 3},
      {block + "\nbetween\n" + block, "[REDACTED:pem-private-key]\nbetween\n[REDACTED:pem-private-key]", 2},
  };
  for (const auto& c : cases) {
    CredentialFilter filter;
    EXPECT_EQ(filter.Apply(c.text).text, c.want) << c.text;
    EXPECT_EQ(filter.MatchCounts(), (std::map<std::string, int>{{"pem-private-key", c.blocks}})) << c.text;
  }
}

TEST(CredentialFilter, LeavesOtherPemMarkersAlone) {
  const std::string texts[] = {
      "-----BEGIN CERTIFICATE-----\nMIIDdzCCAl+gAwIBAgIE", "AQAB\n-----END PUBLIC KEY-----\n$ ",
      "$ grep -l 'BEGIN RSA PRIVATE KEY' *.pem",
      "-----BEGIN RSA PRIVATE KE",  // the marker itself cut off
  };
  for (const auto& text : texts) {
    CredentialFilter filter;
    EXPECT_EQ(filter.Apply(text).text, text);
    EXPECT_TRUE(filter.MatchCounts().empty()) << text;
  }
}

// The rows a terminal of `width` columns shows `line` in, joined with "\n".
std::string Wrapped(std::string_view line, size_t width) {
  std::string rows;
  for (size_t at = 0; at < line.size(); at += width) {
    if (at > 0) rows.push_back('\n');
    rows.append(line.substr(at, width));
  }
  return rows;
}

// `Wrapped(line, width)` with the `length` characters from `begin` redacted the way a
// filter for screen rows does it: one marker where they start, their line feeds kept.
std::string WrappedRedacted(std::string_view line, size_t width, size_t begin, size_t length, std::string_view marker) {
  std::string rows;
  for (size_t i = 0; i < line.size(); ++i) {
    if (i > 0 && i % width == 0) rows.push_back('\n');
    if (i == begin) rows.append(marker);
    if (i < begin || i >= begin + length) rows.push_back(line[i]);
  }
  return rows;
}

struct WrappedKey {
  std::string before;
  std::string key;
  std::string after;
  std::string name;
};

TEST(CredentialFilter, FindsAKeyTheTerminalWrappedOntoSeveralRows) {
  const WrappedKey keys[] = {
      {"$ export OPENAI_API_KEY=", "sk-proj-" + Chars(156, "aZ-_9xQ"), "", "openai-api-key"},
      {"$ export ANTHROPIC_API_KEY=", "sk-ant-api03-" + Chars(95, "x_Y-1bQ"), "", "anthropic-api-key"},
      {"admin@web-01:~/deploy$ echo -n ", "github_pat_" + Chars(82, "ab_9Z"), " | gh auth login --with-token",
       "github-token"},
  };
  const std::string next = "\n$ echo done\ndone\n";
  for (const auto& key : keys) {
    const std::string line = key.before + key.key + key.after;
    const std::string marker = "[REDACTED:" + key.name + "]";
    for (size_t width : {80, 120}) {
      const std::string screen = Wrapped(line, width) + next;
      const std::string want = WrappedRedacted(line, width, key.before.size(), key.key.size(), marker) + next;
      ASSERT_NE(want.find(marker + "\n"), std::string::npos) << key.name << " fits on one row of " << width;
      for (int given : {static_cast<int>(width), 0}) {
        CredentialFilter filter(ScreenRows{given});
        EXPECT_EQ(filter.Apply(screen).text, want) << key.name << " at " << width << " columns, width " << given;
        EXPECT_EQ(filter.MatchCounts(), (std::map<std::string, int>{{key.name, 1}}));
      }
    }
  }
}

TEST(CredentialFilter, OnlyTheWidthTellsAWrappedKeyFromAWholeKeyOnItsOwnRow) {
  const std::string key = "sk-proj-" + Chars(156, "Qx9_-Za");
  const std::string screen = key.substr(0, 120) + "\n" + key.substr(120) + "\n$ ";
  CredentialFilter given(ScreenRows{120});
  EXPECT_EQ(given.Apply(screen).text, "[REDACTED:openai-api-key]\n\n$ ");
  // Without the width, a first row that is a whole key by itself ends there: the next
  // row could as well be the next line of an `env` listing.
  CredentialFilter unknown(ScreenRows{0});
  EXPECT_EQ(unknown.Apply(screen).text, "[REDACTED:openai-api-key]\n" + key.substr(120) + "\n$ ");
  EXPECT_EQ(unknown.MatchCounts(), (std::map<std::string, int>{{"openai-api-key", 1}}));
}

struct RowsCase {
  int width;
  std::string text;
  std::string want;
  std::map<std::string, int> counts;
};

TEST(CredentialFilter, JoinsOnlyRowsThatMayHaveWrapped) {
  const std::string token = "ghp_" + Chars(36);
  const std::string full_row = "2024-05-01T12:03:44Z INFO worker-3 processed batch 48213 in 56ms queue=12 retrie";
  const RowsCase cases[] = {
      // Two words at a line end are joined for the patterns, then put back as they were.
      {0, "deploy finished\nrestarting nginx", "deploy finished\nrestarting nginx", {}},
      {80, full_row + "\ns=0", full_row + "\ns=0", {}},
      // A row shorter than the width ended there: its line feed is no wrap.
      {80,
       "build " + token.substr(0, 20) + "\n" + token.substr(20) + " ok",
       "build " + token.substr(0, 20) + "\n" + token.substr(20) + " ok",
       {}},
      // Without a width, one after a blank is none either.
      {0,
       "build " + token.substr(0, 20) + " \n" + token.substr(20),
       "build " + token.substr(0, 20) + " \n" + token.substr(20),
       {}},
      // But one between token characters may be.
      {0,
       "build " + token.substr(0, 20) + "\n" + token.substr(20) + " ok",
       "build [REDACTED:github-token]\n ok",
       {{"github-token", 1}}},
      // A credential the joining hides (its pattern wants a word boundary at the line end)
      // is still found in the text as it is.
      {0,
       "key AIzaSyDaGmWKa4JsXZ-HjGw7ISLn_3namBGewQe\nfoo",
       "key [REDACTED:google-api-key]\nfoo",
       {{"google-api-key", 1}}},
      // Credentials that end and start at a line end keep their rows.
      {0,
       "AKIAIOSFODNN7EXAMPLE\n" + token + "\n",
       "[REDACTED:aws-access-key-id]\n[REDACTED:github-token]\n",
       {{"aws-access-key-id", 1}, {"github-token", 1}}},
  };
  for (const auto& c : cases) {
    CredentialFilter filter(ScreenRows{c.width});
    EXPECT_EQ(filter.Apply(c.text).text, c.want) << c.text;
    EXPECT_EQ(filter.MatchCounts(), c.counts) << c.text;
  }
}

TEST(CredentialFilter, ACredentialThatEndsWithItsRowIsRedactedAsInPlainText) {
  const std::string texts[] = {
      "AKIAIOSFODNN7EXAMPLE\npassword=hunter22",
      "token ghp_" + Chars(36) + "\nnext-step done",
      "Cookie: id=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl\nnext",
      "GITHUB_TOKEN=gho_16C7e42F292c6912E7710c838347Ae178B4a\nPGPASSWORD=s3cr3t\nrun",
      "-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAK\nabc-\n-----END RSA PRIVATE KEY-----\nafter",
      "{\n  \"type\": \"service_account\",\n  \"private_key\": \"k\"\n}",
  };
  for (const auto& text : texts) {
    CredentialFilter plain;
    CredentialFilter rows(ScreenRows{0});
    EXPECT_EQ(rows.Apply(text).text, plain.Apply(text).text) << text;
    EXPECT_EQ(rows.MatchCounts(), plain.MatchCounts()) << text;
    EXPECT_FALSE(plain.MatchCounts().empty()) << text;
  }
}

}  // namespace
}  // namespace velmarine::llm::filter
