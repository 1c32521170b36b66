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
  static const char *keys[] = {"UP",   "DOWN",    "LEFT",      "RIGHT", "DELETE", "HOME", "END", "PGUP",
                               "PGDN", "BACKTAB", "BACKSPACE", "F1",    "F2",     "F3",   "F4",  "F5",
                               "F6",   "F7",      "F8",        "F9",    "F10",    "F11",  "F12"};
  static const char *mods[] = {"NONE", "ALT", "CTRL", "CTRL_ALT", "SHIFT", "SHIFT_ALT", "SHIFT_CTRL", "SHIFT_CTRL_ALT"};
  static const char *buttons[] = {"LEFT", "MIDDLE", "RIGHT", "SCROLL", "NONE"};
  static const char *states[] = {"PRESS", "RELEASE", "DRAG", "SCROLL"};
  static const char *directions[] = {"UP", "DOWN", "LEFT", "RIGHT", "NONE"};
  auto pick = [](const char *const *names, size_t n, unsigned v) {
    return v < n ? std::string(names[v]) : std::to_string(v);
  };
  switch (e.key_type) {
  case KEY_CHAR:
    if (e.utf8_len > 1) return "char " + std::string(e.utf8, e.utf8_len);
    return "char " + std::to_string(static_cast<unsigned char>(e.c));
  case KEY_PASTE: {
    std::string text;
    for (uint32_t i = 0; i < e.paste_len; i++) {
      char b = e.paste[i];
      text += b == '\n' ? "\\n" : b == '\t' ? "\\t" : b == '\x1b' ? "\\e" : std::string(1, b);
    }
    return "paste " + text;
  }
  case KEY_SPECIAL:
    return "special " + (e.special_key == SK_OTHER ? std::string("OTHER") : pick(keys, 23, e.special_key)) + " " +
           pick(mods, 8, e.special_modifier);
  case KEY_MOUSE:
    return "mouse " + pick(states, 4, e.mouse_state) + " " + pick(buttons, 5, e.mouse_button) + " " +
           std::to_string(e.mouse_x) + "," + std::to_string(e.mouse_y) + " " + pick(mods, 5, e.mouse_modifier) + " " +
           pick(directions, 5, e.mouse_direction);
  case KEY_REPORT: {
    static const char *reports[] = {"background", "direct", "no-direct", "attributes", "focus-in", "focus-out"};
    std::string text = "report " + pick(reports, 6, e.report);
    if (e.report == TR_BACKGROUND) {
      char colour[16];
      snprintf(colour, sizeof colour, " %06x", e.report_colour);
      text += colour;
    }
    return text;
  }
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
      release_event(&e);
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
  {"ShiftAltDown", "\x1b[1;4B", {"special DOWN SHIFT_ALT"}},
  {"ShiftCtrlLeft", "\x1b[1;6D", {"special LEFT SHIFT_CTRL"}},
  {"EveryModifier", "\x1b[1;8A", {"special UP SHIFT_CTRL_ALT"}},
  // Super, Meta and the lock keys above Ctrl are left out.
  {"SuperIgnored", "\x1b[1;10C", {"special RIGHT SHIFT"}},
  {"ShiftHome", "\x1b[1;2H", {"special HOME SHIFT"}},
  {"ShiftCtrlEnd", "\x1b[1;6F", {"special END SHIFT_CTRL"}},
  {"ShiftPageUp", "\x1b[5;2~", {"special PGUP SHIFT"}},
  {"CtrlPageDown", "\x1b[6;5~", {"special PGDN CTRL"}},
  {"ShiftDelete", "\x1b[3;2~", {"special DELETE SHIFT"}},
  {"ShiftTab", "\x1b[Z", {"special BACKTAB NONE"}},
  {"AltBackspace", "\x1b\x7f", {"special BACKSPACE ALT"}},
  {"CtrlBackspaceAsCtrlH", "\x08", {"special BACKSPACE CTRL"}},
  {"CtrlSpace", std::string("\0", 1), {"char 0"}},
  // SS3: application-mode arrows, with a modifier in either place; rxvt's
  // SS3 a-d are Ctrl with an arrow, CSI a-d Shift with one.
  {"Ss3Modified", "\x1bO5C\x1bO1;2D", {"special RIGHT CTRL", "special LEFT SHIFT"}},
  {"Ss3Home", "\x1bOH\x1bOF", {"special HOME NONE", "special END NONE"}},
  {"RxvtCtrlArrow", "\x1bOd", {"special LEFT CTRL"}},
  {"RxvtShiftArrow", "\x1b[a", {"special UP SHIFT"}},
  {"Ss3FunctionKey", "\x1bOQ", {"special F2 NONE"}},
  // CSI u, the keyboard protocol's form, read even unasked: control keys
  // come out as the bytes the legacy forms send.
  {"CsiUCtrlC", "\x1b[99;5u", {"char 3"}},
  {"CsiUCtrlZ", "\x1b[122;5u", {"char 26"}},
  {"CsiUCtrlBackslash", "\x1b[92;5u", {"char 28"}},
  {"CsiUCtrlShiftLetter", "\x1b[97;6u", {"char 1"}},
  {"CsiUCtrlSpace", "\x1b[32;5u", {"char 0"}},
  {"CsiUCtrlSlash", "\x1b[47;5u", {"char 31"}},
  {"CsiUEscape", "\x1b[27u", {"char 27"}},
  {"CsiUEnter", "\x1b[13u", {"char 13"}},
  {"CsiUTab", "\x1b[9u", {"char 9"}},
  {"CsiUShiftTab", "\x1b[9;2u", {"special BACKTAB NONE"}},
  {"CsiUBackspace", "\x1b[127u", {"char 127"}},
  {"CsiUAltBackspace", "\x1b[127;3u", {"special BACKSPACE ALT"}},
  {"CsiUCtrlBackspace", "\x1b[127;5u", {"special BACKSPACE CTRL"}},
  {"CsiUAlternatesAndText", "\x1b[97:65;5:1u", {"char 1"}},
  {"CsiUPlainCharacter", "\x1b[233u", {"char \xc3\xa9"}},
  {"CsiUAltLetter", "\x1b[120;3u", {"special OTHER NONE"}},
  {"CsiUCapsLockIgnored", "\x1b[99;69u", {"char 3"}},
  {"CsiUKeypadKey", "\x1b[57399u", {"special OTHER NONE"}},
  {"CsiUSurrogate", "\x1b[55296u", {"special OTHER NONE"}},
  {"CsiUStrayMarker", "\x1b[9;<9uz", {"char 122"}},
  // The protocol's answer to its query is no key.
  {"ProtocolReply", "\x1b[?1uz", {"char 122"}},
  {"Delete", "\x1b[3~", {"special DELETE NONE"}},
  {"CtrlDelete", "\x1b[3;5~", {"special DELETE CTRL"}},
  // Home and End in both forms, with modifiers; PgUp and PgDn.
  {"HomeLetter", "\x1b[H", {"special HOME NONE"}},
  {"EndLetter", "\x1b[F", {"special END NONE"}},
  {"CtrlHomeLetter", "\x1b[1;5H", {"special HOME CTRL"}},
  {"CtrlEndLetter", "\x1b[1;5F", {"special END CTRL"}},
  {"HomeTilde", "\x1b[1~", {"special HOME NONE"}},
  {"EndTilde", "\x1b[4~", {"special END NONE"}},
  {"CtrlHomeTilde", "\x1b[1;5~", {"special HOME CTRL"}},
  {"CtrlEndTilde", "\x1b[4;5~", {"special END CTRL"}},
  {"RxvtHomeEnd", "\x1b[7~\x1b[8~", {"special HOME NONE", "special END NONE"}},
  {"PageUp", "\x1b[5~", {"special PGUP NONE"}},
  {"PageDown", "\x1b[6~", {"special PGDN NONE"}},
  {"ShiftPageDown", "\x1b[6;2~", {"special PGDN SHIFT"}},
  {"Insert", "\x1b[2~", {"special OTHER NONE"}},
  {"FunctionKey", "\x1b[15~", {"special F5 NONE"}},
  {"F1ByTilde", "\x1b[11~", {"special F1 NONE"}},
  {"F12ByTilde", "\x1b[24~", {"special F12 NONE"}},
  {"F1BySs3", "\x1bOP", {"special F1 NONE"}},
  {"F4BySs3", "\x1bOS", {"special F4 NONE"}},
  {"ShiftF1", "\x1b[1;2P", {"special F1 SHIFT"}},
  {"Ss3Up", "\x1bOA", {"special UP NONE"}},
  {"AltLetter", "\x1bx", {"special OTHER NONE"}},
  // Alt with O or with a string's introducer is a key when nothing follows.
  {"AltO", "\x1bO", {"special OTHER NONE"}},
  {"AltBracket", "\x1b]", {"special OTHER NONE"}},
  {"LoneEsc", "\x1b", {"char 27"}},
  {"CtrlQ", "\x11", {"char 17"}},
  {"Enter", "\r", {"char 13"}},
  {"Backspace", "\x7f", {"char 127"}},
  // UTF-8: one event a character; malformed and stray bytes give none.
  {"Utf8Character", "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x91\x8d", {"char \xc3\xa9", "char \xe6\x97\xa5", "char \xf0\x9f\x91\x8d"}},
  {"StrayContinuation", "a\x80" "b", {"char 97", "char 98"}},
  {"LeadWithoutTail", "\xe6\x97z", {"char 122"}},
  {"Overlong", "\xc0\xaf" "a", {"char 97"}},
  {"Surrogate", "\xed\xa0\x80" "a", {"char 97"}},
  {"PastUnicode", "\xf4\x90\x80\x80" "a", {"char 97"}},
  {"Utf8CutByEnd", "a\xe6\x97", {"char 97"}},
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
  // SGR mouse: ESC [ < button ; column ; row, M or m for a release.
  {"SgrPress", "\x1b[<0;10;5M", {"mouse PRESS LEFT 9,4 NONE NONE"}},
  {"SgrRelease", "\x1b[<0;10;5m", {"mouse RELEASE LEFT 9,4 NONE NONE"}},
  {"SgrPastColumn223", "\x1b[<0;300;1000M", {"mouse PRESS LEFT 299,999 NONE NONE"}},
  {"SgrDrag", "\x1b[<32;11;12M", {"mouse DRAG LEFT 10,11 NONE NONE"}},
  {"SgrWheel", "\x1b[<64;1;1M\x1b[<65;1;1M", {"mouse SCROLL SCROLL 0,0 NONE UP", "mouse SCROLL SCROLL 0,0 NONE DOWN"}},
  {"SgrCtrlClick", "\x1b[<16;1;1M", {"mouse PRESS LEFT 0,0 CTRL NONE"}},
  {"SgrExtraButton", "\x1b[<128;1;1Ma", {"char 97"}},
  // Bursts: every sequence is its own event, in order.
  {"TwoArrows", "\x1b[A\x1b[A", {"special UP NONE", "special UP NONE"}},
  {"ArrowThenLetters", "\x1b[Bab", {"special DOWN NONE", "char 97", "char 98"}},
  {"EscBeforeArrow", "\x1b\x1b[A", {"char 27", "special UP NONE"}},
  {"MouseAmongKeys", "a\x1b[M *%b", {"char 97", "mouse PRESS LEFT 9,4 NONE NONE", "char 98"}},
  {"MixedBurst", "\x1b[3~\x1b[1;5C\x1bOAq",
   {"special DELETE NONE", "special RIGHT CTRL", "special UP NONE", "char 113"}},
  // Sequences that stand for nothing are dropped whole: no byte is typed.
  {"BrokenSequence", "\x1b[1\x1b[A", {"special UP NONE"}},
  {"LinuxConsoleF1", "\x1b[[Ax", {"special F1 NONE", "char 120"}},
  {"OscReplyWithBel", "\x1b]11;rgb:1c1c/1c1c/1c1c\x07z", {"report background 1c1c1c", "char 122"}},
  {"OscReplyWithSt", "\x1b]11;rgb:ffff/ffff/ffff\x1b\\z", {"report background ffffff", "char 122"}},
  {"OtherOscReply", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\z", {"char 122"}},
  {"DcsReply", "\x1bP1$r0m\x1b\\z", {"char 122"}},
  {"CapabilityReplies", "\x1bP0+r524742\x1b\\\x1bP1+r5463=\x1b\\z", {"report no-direct", "report direct", "char 122"}},
  {"DeviceAttributesReply", "\x1b[?62;22c\x1b[>1;10;0cz", {"report attributes", "char 122"}},
  {"FocusReports", "\x1b[I\x1b[Oz", {"report focus-in", "report focus-out", "char 122"}},
  // Answers in a burst of keys: each read whole, the keys still typed.
  {"RepliesAmongKeys", "a\x1b]11;rgb:0/0/0\x07" "b\x1b[?1;2cc", {"char 97", "report background 000000", "char 98", "report attributes", "char 99"}},
  {"StrayPasteEnd", "\x1b[201~z", {"char 122"}},
  {"ControlByteBreaksASequence", "\x1b[1\rz", {"char 13", "char 122"}},
  // The tail of a mouse report the input ended in the middle of is not decoded.
  {"MouseCutByEnd", "x\x1b[M ", {"char 120"}},
  {"CsiCutByEnd", "x\x1b[1;5", {"char 120"}},
  // Bracketed paste: one event, tabs and UTF-8 kept, CR and CR LF made LF;
  // sequences inside it are text.
  {"Paste", "\x1b[200~h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac\tx\r\ny\rz\x1b[201~",
   {"paste h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac\\tx\\ny\\nz"}},
  {"PasteThenKeys", "\x1b[200~ab\x1b[201~c\x1b[A", {"paste ab", "char 99", "special UP NONE"}},
  {"PasteHoldsSequences", "\x1b[200~\x1b[A\x1b[20\x1b[201~", {"paste \\e[A\\e[20"}},
  {"PasteCrLfAcrossNothing", "\x1b[200~a\r\r\nb\x1b[201~", {"paste a\\n\\nb"}},
  {"EmptyPaste", "\x1b[200~\x1b[201~z", {"char 122"}},
  {"PasteCutByEnd", "\x1b[200~abc\x1b[20", {"paste abc"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Keys, Decode, ::testing::ValuesIn(DECODE_CASES),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// The answer to the keyboard protocol's query types nothing and is noticed,
// for the render loop to push the protocol.
TEST_F(Input, ProtocolAnswerIsNoticed) {
  EXPECT_FALSE(keyboard_protocol_answered());
  send("\x1b[?0u");
  close_writer();
  EXPECT_TRUE(events_to_end().empty());
  EXPECT_TRUE(keyboard_protocol_answered());
}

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
  // So is Alt with O or ], which could begin SS3 or a string: what is typed
  // after it is not taken into a sequence.
  for (const char *alt : {"\x1bO", "\x1b]"}) {
    send(alt);
    EXPECT_EQ(describe(read_key()), "special OTHER NONE") << alt + 1;
    send("a");
    EXPECT_EQ(describe(read_key()), "char 97") << alt + 1;
  }
}

// Once a sequence has begun, its tail is waited for far longer than the
// 25 ms after a lone ESC: a mouse report or an arrow split by 200 ms is
// still one event, and none of its bytes is typed.
TEST_F(Input, LateTailsStillCompleteTheirSequence) {
  for (const std::string &head : {std::string("\x1b[M "), std::string("\x1b[")}) {
    send(head);
    std::thread typist([this, head] {
      wait_until_taken();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      send(head.size() == 4 ? "*%" : "C");
    });
    KeyEvent e = read_key();
    typist.join();
    EXPECT_EQ(describe(e), head.size() == 4 ? "mouse PRESS LEFT 9,4 NONE NONE" : "special RIGHT NONE");
  }
}

// Every sequence split in two at every byte, the halves 40 ms apart (longer
// than a lone ESC waits): the same events as when it arrives whole.
TEST_F(Input, SplitAtEveryByte) {
  const DecodeCase cases[] = {
      {"CtrlHome", "\x1b[1;5H", {"special HOME CTRL"}},
      {"PageDown", "\x1b[6~", {"special PGDN NONE"}},
      {"X10Mouse", "\x1b[M *%", {"mouse PRESS LEFT 9,4 NONE NONE"}},
      {"SgrMouse", "\x1b[<0;300;5M", {"mouse PRESS LEFT 299,4 NONE NONE"}},
      {"Utf8", "\xf0\x9f\x91\x8d", {"char \xf0\x9f\x91\x8d"}},
      {"Osc", "\x1b]11;rgb:0/0/0\x1b\\z", {"report background 000000", "char 122"}},
      {"Dcs", "\x1bP0+r524742\x1b\\z", {"report no-direct", "char 122"}},
      {"Paste", "\x1b[200~a\rb\x1b[201~", {"paste a\\nb"}},
  };
  for (const DecodeCase &c : cases) {
    // Split after the ESC alone (or an ESC ] that begins a string), the ESC
    // would rightly be a key of its own (Esc, Alt with ]).
    size_t first = c.bytes[0] != '\x1b' ? 1 : c.bytes[1] == ']' || c.bytes[1] == 'P' ? 3 : 2;
    for (size_t at = first; at < c.bytes.size(); at++) {
      SCOPED_TRACE(std::string(c.name) + " split at " + std::to_string(at));
      send(c.bytes.substr(0, at));
      std::thread typist([this, &c, at] {
        wait_until_taken();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        send(c.bytes.substr(at));
      });
      std::vector<std::string> got;
      while (got.size() < c.events.size()) {
        KeyEvent e = read_key();
        got.push_back(describe(e));
        release_event(&e);
      }
      typist.join();
      EXPECT_EQ(got, c.events);
    }
  }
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
