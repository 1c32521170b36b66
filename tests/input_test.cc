// Decoding of the bytes on descriptor 0 into key and mouse events: the key and
// mouse tables, bursts, sequences that arrive split, and the end of input.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "run_flags.h"
#include "ui.h"

namespace {

// One line per event, so a table row reads like what the user did.
std::string describe(const KeyEvent &e) {
  static const char *keys[] = {"UP", "DOWN", "LEFT", "RIGHT", "DELETE"};
  static const char *mods[] = {"NONE", "ALT", "CTRL", "CTRL_ALT", "SHIFT"};
  static const char *buttons[] = {"LEFT", "MIDDLE", "RIGHT", "SCROLL", "NONE"};
  static const char *states[] = {"PRESS", "RELEASE", "DRAG", "SCROLL"};
  static const char *directions[] = {"UP", "DOWN", "LEFT", "RIGHT", "NONE"};
  auto pick = [](const char *const *names, size_t n, unsigned v) {
    return v < n ? std::string(names[v]) : std::to_string(v);
  };
  switch (e.key_type) {
  case KEY_CHAR: return "char " + std::to_string(static_cast<unsigned char>(e.c));
  case KEY_SPECIAL:
    return "special " + (e.special_key == SK_OTHER ? std::string("OTHER") : pick(keys, 5, e.special_key)) + " " +
           pick(mods, 5, e.special_modifier);
  case KEY_MOUSE:
    return "mouse " + pick(states, 4, e.mouse_state) + " " + pick(buttons, 5, e.mouse_button) + " " +
           std::to_string(e.mouse_x) + "," + std::to_string(e.mouse_y) + " " + pick(mods, 5, e.mouse_modifier) + " " +
           pick(directions, 5, e.mouse_direction);
  default: return "none";
  }
}

// Descriptor 0 is a pipe the test writes into.
class Input : public ::testing::Test {
protected:
  int saved_stdin = -1;
  int writer = -1;

  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    saved_stdin = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    writer = fds[1];
    running = true;
  }
  void TearDown() override {
    close_writer();
    // Take whatever a failing case left behind, so the next case starts clean.
    while (read_key_nonblock().key_type != KEY_NONE) {
    }
    dup2(saved_stdin, 0);
    close(saved_stdin);
    running = true;
  }
  void send(const std::string &bytes) const {
    ASSERT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_writer() {
    if (writer >= 0) close(writer);
    writer = -1;
  }
  // Waits until the reader has taken every byte sent so far.
  void wait_until_taken() const {
    int left = 1;
    while (ioctl(0, FIONREAD, &left) == 0 && left > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Every event up to the end of input.
  static std::vector<std::string> events_to_end() {
    std::vector<std::string> out;
    for (;;) {
      KeyEvent e = read_key();
      if (e.key_type == KEY_NONE) break;
      out.push_back(describe(e));
    }
    return out;
  }
};

struct DecodeCase {
  const char *name;
  std::string bytes;
  std::vector<std::string> events;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

class Decode : public Input, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(Decode, Events) {
  send(GetParam().bytes);
  close_writer();
  EXPECT_EQ(events_to_end(), GetParam().events);
  EXPECT_FALSE(running) << "end of input ends the run";
}

// clang-format off
const DecodeCase DECODE_CASES[] = {
  {"Up", "\x1b[A", {"special UP NONE"}},
  {"Down", "\x1b[B", {"special DOWN NONE"}},
  {"Right", "\x1b[C", {"special RIGHT NONE"}},
  {"Left", "\x1b[D", {"special LEFT NONE"}},
  {"CtrlRight", "\x1b[1;5C", {"special RIGHT CTRL"}},
  {"ShiftUp", "\x1b[1;2A", {"special UP SHIFT"}},
  {"AltLeft", "\x1b[1;3D", {"special LEFT ALT"}},
  {"CtrlAltDown", "\x1b[1;7B", {"special DOWN CTRL_ALT"}},
  {"UnlistedModifier", "\x1b[1;4B", {"special DOWN NONE"}},
  {"Delete", "\x1b[3~", {"special DELETE NONE"}},
  {"CtrlDelete", "\x1b[3;5~", {"special OTHER CTRL"}},
  {"Home", "\x1b[H", {"special OTHER NONE"}},
  {"PageUp", "\x1b[5~", {"special OTHER NONE"}},
  {"Ss3Up", "\x1bOA", {"special OTHER NONE"}},
  {"AltLetter", "\x1bx", {"special OTHER NONE"}},
  {"LoneEsc", "\x1b", {"char 27"}},
  {"CtrlQ", "\x11", {"char 17"}},
  {"Enter", "\r", {"char 13"}},
  {"Backspace", "\x7f", {"char 127"}},
  {"Utf8BytePerEvent", "\xc3\xa9", {"char 195", "char 169"}},
  // Mouse: ESC [ M, button byte, column and row, each offset by 32, 1-based.
  {"MousePressLeft", "\x1b[M *%", {"mouse PRESS LEFT 9,4 NONE NONE"}},
  {"MousePressMiddle", "\x1b[M!!!", {"mouse PRESS MIDDLE 0,0 NONE NONE"}},
  {"MousePressRight", "\x1b[M\"!!", {"mouse PRESS RIGHT 0,0 NONE NONE"}},
  {"MouseRelease", "\x1b[M#!!", {"mouse RELEASE NONE 0,0 NONE NONE"}},
  {"MouseDrag", "\x1b[M@+,", {"mouse DRAG LEFT 10,11 NONE NONE"}},
  {"WheelUp", "\x1b[M`!!", {"mouse SCROLL SCROLL 0,0 NONE UP"}},
  {"WheelDown", "\x1b[Ma!!", {"mouse SCROLL SCROLL 0,0 NONE DOWN"}},
  {"WheelLeft", "\x1b[Mb!!", {"mouse SCROLL SCROLL 0,0 NONE LEFT"}},
  {"WheelRight", "\x1b[Mc!!", {"mouse SCROLL SCROLL 0,0 NONE RIGHT"}},
  {"MouseCtrl", "\x1b[M0!!", {"mouse PRESS LEFT 0,0 CTRL NONE"}},
  {"MouseMeta", "\x1b[M(!!", {"mouse PRESS LEFT 0,0 ALT NONE"}},
  {"MouseCtrlMeta", "\x1b[M8!!", {"mouse PRESS LEFT 0,0 CTRL_ALT NONE"}},
  {"MouseShiftNotDecoded", "\x1b[M$!!", {"mouse PRESS LEFT 0,0 NONE NONE"}},
  {"MouseFarCorner", "\x1b[M \xff\xff", {"mouse PRESS LEFT 222,222 NONE NONE"}},
  // Bursts: every sequence is its own event, in order.
  {"TwoArrows", "\x1b[A\x1b[A", {"special UP NONE", "special UP NONE"}},
  {"ArrowThenLetters", "\x1b[Bab", {"special DOWN NONE", "char 97", "char 98"}},
  {"EscBeforeArrow", "\x1b\x1b[A", {"char 27", "special UP NONE"}},
  {"MouseAmongKeys", "a\x1b[M *%b", {"char 97", "mouse PRESS LEFT 9,4 NONE NONE", "char 98"}},
  {"MixedBurst", "\x1b[3~\x1b[1;5C\x1bOAq",
   {"special DELETE NONE", "special RIGHT CTRL", "special OTHER NONE", "char 113"}},
  // A sequence broken off by another ESC is no key; the next one still is.
  {"BrokenSequence", "\x1b[1\x1b[A", {"special OTHER NONE", "special UP NONE"}},
  // The tail of a mouse report the input ended in the middle of is not decoded.
  {"MouseCutByEnd", "x\x1b[M ", {"char 120"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Keys, Decode, ::testing::ValuesIn(DECODE_CASES),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

TEST_F(Input, NothingWaitingIsNone) {
  KeyEvent e = read_key_nonblock();
  EXPECT_EQ(e.key_type, KEY_NONE);
  EXPECT_EQ(e.c, 0);
  EXPECT_TRUE(running);
}

// The rest of a sequence that arrives within the wait completes it.
TEST_F(Input, SplitArrowIsOneKey) {
  std::thread typist([this] {
    send("\x1b");
    wait_until_taken();
    send("[A");
  });
  KeyEvent e = read_key();
  typist.join();
  EXPECT_EQ(describe(e), "special UP NONE");
}

TEST_F(Input, SplitMouseReportIsOneEvent) {
  std::thread typist([this] {
    send("\x1b[M ");
    wait_until_taken();
    send("*%");
  });
  KeyEvent e = read_key();
  typist.join();
  EXPECT_EQ(describe(e), "mouse PRESS LEFT 9,4 NONE NONE");
}

// An ESC alone stays alone once the wait is over, with the input still open.
TEST_F(Input, LoneEscWithInputOpen) {
  send("\x1b");
  EXPECT_EQ(describe(read_key()), "char 27");
  EXPECT_TRUE(running);
}

// A report whose bytes come too late is dropped, never decoded from the
// bytes it lacks; what comes later is read as it comes.
TEST_F(Input, LateMouseTailIsNotDecoded) {
  send("\x1b[M ");
  std::thread typist([this] {
    wait_until_taken();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    send("*%");
    close_writer();
  });
  std::vector<std::string> events = events_to_end();
  typist.join();
  EXPECT_EQ(events, (std::vector<std::string>{"char 42", "char 37"}));
}

// The input thread must notice a cleared `running` without any input.
TEST_F(Input, ReadKeyReturnsNoneWhenRunEnds) {
  std::atomic<int> type{-1};
  std::thread reader([&] { type = read_key().key_type; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  running = false;
  reader.join();
  EXPECT_EQ(type, KEY_NONE);
}

TEST(InputHangUp, EndsTheRun) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  int saved_stdin = dup(0);
  dup2(slave, 0);
  close(slave);
  running = true;
  ASSERT_EQ(write(master, "k", 1), 1);
  EXPECT_EQ(describe(read_key()), "char 107");
  close(master);
  EXPECT_EQ(read_key().key_type, KEY_NONE);
  EXPECT_FALSE(running);
  dup2(saved_stdin, 0);
  close(saved_stdin);
  running = true;
}

} // namespace
