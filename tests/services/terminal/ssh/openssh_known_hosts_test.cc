#include "services/terminal/ssh/openssh_known_hosts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "tests/support/temp_home.h"

namespace velmarine::services {
namespace {

std::string RunText(const std::vector<std::string>& argv) {
  auto ran = RunProcess(Context::Background(), argv);
  EXPECT_TRUE(ran.has_value()) << argv[0];
  return ran.has_value() ? ran->stdout_text : "";
}

// A known_hosts file with one fresh key per line, written as ssh writes such files, so
// ssh-keygen -F can say which lines name a host.
class KnownHostsFile : public ::testing::Test {
 protected:
  // "type base64" of a new ed25519 key, with its fingerprint remembered by line.
  std::string NewKey(int line) {
    const std::string path = Sprintf("%s/key%d", home_.path(), line);
    RunText({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", path});
    fingerprint_line_[FingerprintOf(path + ".pub")] = line;
    auto pub = ReadFile(path + ".pub");
    std::string text = pub.value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  static std::string FingerprintOf(const std::string& pub_path) {
    std::smatch m;
    const std::string listed = RunText({"ssh-keygen", "-l", "-E", "sha256", "-f", pub_path});
    return std::regex_search(listed, m, std::regex("SHA256:\\S+")) ? m.str() : "";
  }

  // The host field as HashKnownHosts writes it for name.
  std::string Hashed(const std::string& name) {
    const std::string path = home_.path() + "/to_hash";
    EXPECT_TRUE(WriteFileAtomic(path, name + " " + NewKey(0) + "\n", 0600).has_value());
    RunText({"ssh-keygen", "-H", "-f", path});
    std::string text = ReadFile(path).value_or("");
    return text.substr(0, text.find(' '));
  }

  // The lines ssh-keygen -F reports for the name ssh looks up.
  std::set<int> OracleLines(const std::string& host, int port) {
    const std::string name = port == 22 ? host : Sprintf("[%s]:%d", host, port);
    const std::string found = RunText({"ssh-keygen", "-F", name, "-f", path_});
    std::set<int> lines;
    const std::regex line_re("# Host \\S+ found: line (\\d+)");
    for (std::sregex_iterator it(found.begin(), found.end(), line_re), end; it != end; ++it) {
      lines.insert(std::stoi((*it)[1]));
    }
    return lines;
  }

  // The lines our reader takes as naming the host: its keys by fingerprint, its notes by
  // the line number they quote.
  std::set<int> OurLines(const OpenSshHostKeys& keys) {
    std::set<int> lines;
    for (const auto* list : {&keys.trusted, &keys.revoked}) {
      for (const OpenSshKnownKey& key : *list) lines.insert(fingerprint_line_.at(key.fingerprint));
    }
    const std::regex note_re("^~/\\.ssh/known_hosts:(\\d+): @cert-authority");
    for (const std::string& note : keys.notes) {
      std::smatch m;
      if (std::regex_search(note, m, note_re)) lines.insert(std::stoi(m[1]));
    }
    return lines;
  }

  testing::TempHome home_;
  std::string path_ = home_.path() + "/known_hosts";
  std::map<std::string, int> fingerprint_line_;
};

TEST_F(KnownHostsFile, NamesTheSameLinesAsSshKeygen) {
  // Line numbers are the file's; each line gets its own key.
  std::vector<std::string> host_fields = {
      "web01,web02",                      // 1
      "*.prod.example,!db.prod.example",  // 2
      "[bastion.example]:2222",           // 3
      Hashed("alpha.example"),            // 4
      Hashed("[alpha.example]:2200"),     // 5
      "@revoked *",                       // 6
      "@cert-authority *.prod.example",   // 7
      "web0?",                            // 8
      "[10.0.0.*]:2222",                  // 9
  };
  std::string text;
  for (size_t i = 0; i < host_fields.size(); ++i) text += host_fields[i] + " " + NewKey(static_cast<int>(i + 1)) + "\n";
  text += "# a comment\n\nnot a key line\n@unknown-marker * ssh-ed25519 AAAA\n";
  ASSERT_TRUE(WriteFileAtomic(path_, text, 0600).has_value());
  const OpenSshKnownHosts file = OpenSshKnownHosts::Parse(text, "~/.ssh/known_hosts");

  const std::vector<std::pair<std::string, int>> queries = {
      {"web01", 22},           {"web03", 22},
      {"web01", 2222},         {"api.prod.example", 22},
      {"db.prod.example", 22}, {"bastion.example", 2222},
      {"bastion.example", 22}, {"alpha.example", 22},
      {"alpha.example", 2200}, {"beta.example", 22},
      {"10.0.0.5", 2222},      {"10.0.0.5", 22},
  };
  size_t lines_named = 0;
  for (const auto& [host, port] : queries) {
    const std::set<int> oracle = OracleLines(host, port);
    EXPECT_EQ(OurLines(file.Find(host, port)), oracle) << host << ":" << port;
    lines_named += oracle.size();
  }
  // Each key line is named by some query and "@revoked *" by all twelve: 22 in all.
  EXPECT_EQ(lines_named, 22u);
}

TEST_F(KnownHostsFile, MarkersAndCaseAsSshUsesThem) {
  const std::string plain = NewKey(1);
  const std::string revoked = NewKey(2);
  const std::string authority = NewKey(3);
  const std::string text = "Web01.Example " + plain + "\r\n@revoked web01.example " + revoked +
                           "\n@cert-authority *.example " + authority + "\n";
  const OpenSshHostKeys keys = OpenSshKnownHosts::Parse(text, "~/.ssh/known_hosts").Find("WEB01.example", 22);
  ASSERT_EQ(keys.trusted.size(), 1u);
  EXPECT_EQ(keys.trusted[0].key_type, "ssh-ed25519");
  EXPECT_EQ(fingerprint_line_.at(keys.trusted[0].fingerprint), 1);
  EXPECT_EQ(keys.TrustedOfType("ssh-ed25519").size(), 1u);
  EXPECT_TRUE(keys.TrustedOfType("ssh-rsa").empty());
  ASSERT_EQ(keys.revoked.size(), 1u);
  EXPECT_TRUE(keys.IsRevoked(keys.revoked[0].fingerprint));
  EXPECT_FALSE(keys.IsRevoked(keys.trusted[0].fingerprint));
  EXPECT_EQ(keys.notes, std::vector<std::string>{"~/.ssh/known_hosts:3: @cert-authority lines are not used (host "
                                                 "certificates are not checked); the host's own key decides"});
}

TEST(OpenSshKnownHosts, AMissingFileHoldsNoKeys) {
  testing::TempHome home;
  EXPECT_TRUE(OpenSshKnownHosts::LoadUserFile().Find("anything", 22).trusted.empty());
}

}  // namespace
}  // namespace velmarine::services
