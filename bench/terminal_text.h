// Deterministic text that looks like a busy terminal: coloured prompts with window
// titles, coloured listings, compiler errors, logs, box drawing and non-ASCII text, and
// now and then a credential. Shared by the redaction benchmark and its fuzz seeds.
#pragma once

#include <array>
#include <cstddef>
#include <random>
#include <string>

namespace velmarine::bench {

inline std::string TerminalText(size_t size, unsigned seed = 20240501) {
  std::mt19937 rng(seed);
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::array<const char*, 6> commands = {
      "ls -la", "git status", "make -j2", "journalctl -u nginx -n 20", "kubectl get pods", "tail -f /var/log/syslog"};
  const std::array<const char*, 8> lines = {
      "\x1b[0m\x1b[01;34mbuild\x1b[0m  CMakeLists.txt  \x1b[01;32mconfigure\x1b[0m  README.md  \x1b[01;36mlib -> "
      "/usr/lib\x1b[0m",
      "src/net/socket.cc:214:17: \x1b[01;31m\x1b[Kerror: \x1b[m\x1b[K'fd_' was not declared in this scope",
      "2024-05-01T12:03:44.512Z INFO  [worker-3] processed batch 48213 in 56ms (queue=12, retries=0)",
      "May 01 12:03:45 web-01 nginx[1432]: 10.0.3.7 - - \"GET /api/v1/health HTTP/1.1\" 200 17 \"-\" \"curl/7.88\"",
      "\xe2\x94\x82 \x1b[32m\xe2\x9c\x93\x1b[0m caf\xc3\xa9-service   Running   0   3d4h  \xe2\x94\x82",
      "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80 "
      "\x1b[1mSummary\x1b[0m "
      "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80",
      "\x1b[33mwarning:\x1b[0m unused variable 'count' [-Wunused-variable]   \x1b[2K\r[ 42%] Building CXX object",
      "    at com.example.Service.handle(Service.java:118) ~[app.jar:1.4.2]",
  };
  const std::array<const char*, 6> secrets = {
      "export AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE",
      "curl -H 'Authorization: Bearer 9f8e7d6c5b4a39281706f5e4d3c2b1a0ffeeddcc' https://api.internal/v2",
      "DATABASE_URL=postgres://app:Sup3rS3cret@db.internal:5432/app",
      "mysql -u root --password=hunter2hunter2",
      "Set-Cookie: session=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI0MiJ9.dBjftJeZ4CVPmB92K27uhbUJU1p1r_wW1gFWFOEjXk; Path=/",
      "token: ghp_1a2B3c4D5e6F7g8H9i0J1k2L3m4N5o6P7q8R",
  };
  std::string text;
  text.reserve(size + 256);
  while (text.size() < size) {
    text += "\x1b]0;admin@web-01: ~/deploy\x07\x1b[01;32madmin@web-01\x1b[00m:\x1b[01;34m~/deploy\x1b[00m$ ";
    text += commands[pick(commands.size())];
    text += "\r\n";
    const size_t output = 5 + pick(30);
    for (size_t i = 0; i < output; ++i) {
      text += pick(150) == 0 ? secrets[pick(secrets.size())] : lines[pick(lines.size())];
      text += "\r\n";
    }
  }
  text.resize(size);
  return text;
}

}  // namespace velmarine::bench
