// The main function of every test binary: it runs the tests in a fresh temporary
// working directory and removes it afterwards, so whatever a test or the code under test
// writes relative to the working directory never lands in the source or build tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velmarine-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("test main: cannot make a working directory");
    return 2;
  }
  std::error_code error;
  std::filesystem::current_path(pattern, error);
  if (error) {
    std::fprintf(stderr, "test main: cannot enter %s: %s\n", pattern.c_str(), error.message().c_str());
    return 2;
  }
  const int result = RUN_ALL_TESTS();
  std::filesystem::current_path("/", error);
  std::filesystem::remove_all(pattern, error);
  return result;
}
