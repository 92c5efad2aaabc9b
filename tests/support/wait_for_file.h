// Waiting for what a child process writes to a file: the tests that start a shell give it
// a file to write when something happened (a trap ran, a job heard a signal).
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace velmarine::testing {

// The text of path once it ends in a newline (or whatever it holds after ten seconds).
inline std::string WaitForFile(const std::filesystem::path& path) {
  using namespace std::chrono_literals;
  std::string text;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), {});
    if (text.ends_with('\n')) break;
    std::this_thread::sleep_for(20ms);
  }
  return text;
}

}  // namespace velmarine::testing
