// The progress display's marks and figures as a log (standard error not a
// terminal) gets them, in-process: a mark every 5 % or after 2 s without
// one, and a phase's figures counting the pages it did.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/progress.h"
#include "tests/support/temp_dir.h"

namespace pelorin::cli {
namespace {

// Standard error into a file while it lives; Text() is what came so far.
class CapturedErrors {
 public:
  explicit CapturedErrors(const testing::TempDir& dir) : path_(dir.File("stderr.txt")) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  ~CapturedErrors() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::string Text() const {
    std::fflush(stderr);
    std::string text;
    if (std::FILE* file = std::fopen(path_.c_str(), "r")) {
      for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
      std::fclose(file);
    }
    return text;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

TEST(ProgressMarks, ALogGetsAMarkAtEveryFivePercentAndAfterTwoSecondsWithoutOne) {
  testing::TempDir dir;
  CapturedErrors errors(dir);
  {
    Progress progress;
    progress.Begin("write", 100);
    progress.Step(5);
    EXPECT_NE(errors.Text().find("write: 5/100 pages, 5%, "), std::string::npos) << errors.Text();
    progress.Step(10);
    EXPECT_NE(errors.Text().find("write: 10/100 pages, 10%, "), std::string::npos) << errors.Text();
  }
  {
    // A slow phase: one page in more than 2 s still gets its mark.
    Progress progress;
    progress.Begin("verify", 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2050));
    progress.Step(1);
    EXPECT_NE(errors.Text().find("verify: 1/1000 pages, 0%, "), std::string::npos) << errors.Text();
  }
}

// A phase cut short (a stop, a failure) reports the pages and bytes it did,
// at the phase's own page size.
TEST(ProgressMarks, APhaseEndedEarlyCountsTheBytesOfThePagesItDid) {
  testing::TempDir dir;
  CapturedErrors errors(dir);
  struct Case {
    int pages, page_bytes, done;
    const char* line;
  } cases[] = {
      {512, 256, 3, "write: 3 of 512 pages, 768 bytes in "},
      {512, 8, 10, "write: 10 of 512 pages, 80 bytes in "},
      {4, 256, 4, "write: 4 of 4 pages, 1024 bytes in "},
  };
  for (const Case& c : cases) {
    Progress progress;
    progress.Begin("write", c.pages, c.page_bytes);
    progress.Step(c.done);
    progress.End();
    EXPECT_NE(errors.Text().find(c.line), std::string::npos) << c.line << "\n" << errors.Text();
  }
}

}  // namespace
}  // namespace pelorin::cli
