// The microcontroller core running a program built by avr-gcc: its UART,
// its clock, its restarts, and an erased flash.
#include "sim/avr_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/isp_target.h"
#include "tests/support/running_board.h"

namespace pelorin::sim {
namespace {

using pelorin::testing::kEchoGreeting;

struct Sent {
  std::uint8_t value;
  double t_s;
  double baud;
};

class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    core_ = AvrCore::Make(&error);
    ASSERT_NE(core_, nullptr) << error;
    core_->SetTxSink([this](std::uint8_t value, double t_s, double baud) {
      sent_.push_back({value, t_s, baud});
    });
  }
  std::vector<std::uint8_t> Echo(unsigned long f_cpu = 16000000UL) {
    return pelorin::testing::FlashImageOf(dir_,
                                          pelorin::testing::BuildExample(dir_, "echo", f_cpu));
  }
  // When each greeting began to leave the UART.
  std::vector<double> GreetingStarts() const {
    std::vector<double> starts;
    for (std::size_t i = 0; i < sent_.size(); ++i) {
      if (sent_[i].value == 'P' && (i == 0 || sent_[i - 1].value == '\n')) {
        starts.push_back(sent_[i].t_s);
      }
    }
    return starts;
  }
  std::string Text() const {
    std::string text;
    for (const Sent& s : sent_) text += static_cast<char>(s.value);
    return text;
  }

  pelorin::testing::TempDir dir_;
  std::unique_ptr<AvrCore> core_;
  std::vector<Sent> sent_;
};

TEST(UartBaudRate, IsTheClockOverTheDividerTimesUbrrPlusOne) {
  struct Case {
    double cpu_hz;
    std::uint16_t ubrr;
    bool double_speed;
    double baud;
  } cases[] = {
      {16e6, 103, false, 9615.38}, {16e6, 207, true, 9615.38}, {8e6, 103, false, 4807.69},
      {16e6, 8, false, 111111.11}, {1e6, 0, true, 125000.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(UartBaudRate(c.cpu_hz, c.ubrr, c.double_speed), c.baud, 0.01)
        << c.cpu_hz << " " << c.ubrr;
  }
}

TEST_F(Core, TheEchoProgramGreetsAtTheRateItSetAndAnswersEachBytePlusOne) {
  core_->Restart(Echo(), 16e6);
  core_->RunUntil(0.1);
  ASSERT_EQ(Text().substr(0, kEchoGreeting.size()), kEchoGreeting);
  EXPECT_NEAR(core_->BaudRate(), 9615.38, 0.01);
  EXPECT_NEAR(sent_[0].baud, 9615.38, 0.01);
  for (std::size_t i = 1; i < kEchoGreeting.size(); ++i) {
    // UDR0 takes the next byte only once the one before has left.
    EXPECT_GE(sent_[i].t_s - sent_[i - 1].t_s, kUartFrameBits / 9615.38 - 1e-9);
  }
  EXPECT_NEAR(core_->seconds(), 0.1, 0.001);

  sent_.clear();
  core_->Receive('A');
  core_->RunUntil(0.11);
  core_->Receive(0xFF);
  core_->RunUntil(0.12);
  EXPECT_EQ(Text(), std::string("B") + '\0');
}

// A terminal opened a few seconds after the start sees one greeting soon, not
// a stream: greetings at the start and after 2, 4, 8 and 16 s of silence. Built
// for 1 MHz and run at 1 MHz, the same times come from far fewer cycles.
TEST_F(Core, TheEchoProgramGreetsFiveTimesWithDoublingPausesUntilAByteArrives) {
  const std::vector<std::uint8_t> echo = Echo(1000000UL);
  core_->Restart(echo, 1e6);
  core_->RunUntil(40.0);
  const std::vector<double> starts = GreetingStarts();
  // Each greeting takes 47 ms, and at 1 MHz the receiver poll in each
  // millisecond of a pause adds a few percent.
  const double expected[] = {0, 2, 6, 14, 30};
  ASSERT_EQ(starts.size(), std::size(expected)) << Text();
  for (std::size_t i = 0; i < starts.size(); ++i) {
    EXPECT_GE(starts[i], expected[i] + 0.047 * i) << "greeting " << i;
    EXPECT_LE(starts[i], 1.05 * expected[i] + 0.047 * i + 0.01) << "greeting " << i;
  }
  EXPECT_EQ(Text().size(), 5 * kEchoGreeting.size());

  // A byte ends the greetings: only answers follow.
  core_->Restart(echo, 1e6);
  sent_.clear();
  core_->RunUntil(3.0);
  core_->Receive('a');
  core_->RunUntil(40.0);
  EXPECT_EQ(GreetingStarts().size(), 2u);
  EXPECT_EQ(Text(), std::string(kEchoGreeting) + std::string(kEchoGreeting) + "b");
}

TEST_F(Core, TheRateFollowsTheClockAndARestartRunsFromAddressZeroAgain) {
  const std::vector<std::uint8_t> echo = Echo();
  core_->Restart(echo, 16e6);
  core_->RunUntil(0.002);  // mid-greeting
  core_->Restart(echo, 8e6);
  EXPECT_EQ(core_->seconds(), 0);
  sent_.clear();
  core_->RunUntil(0.2);
  EXPECT_EQ(Text().substr(0, kEchoGreeting.size()), kEchoGreeting);
  EXPECT_NEAR(core_->BaudRate(), 4807.69, 0.01);  // built for 16 MHz
}

TEST_F(Core, AnErasedFlashRunsOffItsEndAndStops) {
  core_->Restart(std::vector<std::uint8_t>(kFlashBytes, 0xFF), 16e6);
  core_->RunUntil(1.0);
  EXPECT_TRUE(core_->stopped());
  EXPECT_LT(core_->seconds(), 0.01);  // 65,536 words of skips, then the end
  EXPECT_TRUE(sent_.empty());

  core_->Restart(Echo(), 16e6);  // a later program runs again
  EXPECT_FALSE(core_->stopped());
  core_->RunUntil(0.01);
  EXPECT_FALSE(sent_.empty());
}

// The stack pointer set above RAM, then a push: the store lands outside the
// chip's data space. The core stops, and the store stays inside the core
// (the sanitizer build reads past no buffer), so the next program runs.
TEST_F(Core, AStoreAboveRamStopsTheCoreAndTheNextProgramRunsAgain) {
  const std::uint16_t program[] = {
      0xEF0F,  // ldi r16, 0xFF
      0xBF0D,  // out SPL, r16
      0xBF0E,  // out SPH, r16
      0x930F,  // push r16: a store at 0xFFFF, above RAMEND 0x40FF
      0xCFFF,  // rjmp .-2
  };
  std::vector<std::uint8_t> flash(kFlashBytes, 0xFF);
  for (std::size_t i = 0; i < std::size(program); ++i) {
    flash[2 * i] = program[i] & 0xFF;
    flash[2 * i + 1] = program[i] >> 8;
  }
  core_->Restart(flash, 16e6);
  core_->RunUntil(0.01);
  EXPECT_TRUE(core_->stopped());

  core_->Restart(Echo(), 16e6);
  core_->RunUntil(0.01);
  EXPECT_NE(Text().find("P"), std::string::npos);
}

}  // namespace
}  // namespace pelorin::sim
