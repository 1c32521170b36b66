// The real binary in a pseudo-terminal that answers its questions as a
// terminal would (or does not): the colours it draws in for each terminal
// and background, synchronized frames, the window title, focus, and every
// mode it turns on turned off again on every way out.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "knot_pty.h"
#include "palette.h"
#include "tmux_session.h"

namespace {

constexpr uint16_t ROWS = 12;
constexpr uint16_t COLS = 60;
// `x` is plain text to the theme; `def` a keyword it colours.
const std::string TEXT = "x = 1\ndef greet(name)\n  puts \"hi #{name}\" # say it\nend\n";
const std::string WHITE_ANSWER = "rgb:ffff/ffff/ffff";

// The colour sequences of knot's output, by kind, and every foreground
// (0xRRGGBB; palette entries as xterm draws them).
struct ColoursSent {
  int direct = 0;
  int indexed = 0; // 38;5 / 48;5
  int basic = 0;   // 30-37, 90-97, 40-47, 100-107
  std::vector<uint32_t> foregrounds;
};

ColoursSent colours_sent(const std::string &out) {
  ColoursSent sent;
  for (size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 2)) {
    size_t end = out.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || out[end] != 'm') continue;
    std::string p = out.substr(at + 2, end - at - 2);
    unsigned kind = 0, r = 0, g = 0, b = 0;
    if (sscanf(p.c_str(), "%u;2;%u;%u;%u", &kind, &r, &g, &b) == 4) {
      sent.direct++;
      if (kind == 38) sent.foregrounds.push_back(r << 16 | g << 8 | b);
    } else if (sscanf(p.c_str(), "%u;5;%u", &kind, &r) == 2) {
      sent.indexed++;
      if (kind == 38) sent.foregrounds.push_back(palette_rgb(static_cast<uint8_t>(r)));
    } else if (sscanf(p.c_str(), "%u", &kind) == 1 && ((kind >= 30 && kind <= 37) || (kind >= 90 && kind <= 97))) {
      sent.basic++;
      sent.foregrounds.push_back(palette_rgb(static_cast<uint8_t>(kind < 90 ? kind - 30 : kind - 90 + 8)));
    } else if (sscanf(p.c_str(), "%u", &kind) == 1 && ((kind >= 40 && kind <= 47) || (kind >= 100 && kind <= 107))) {
      sent.basic++;
    }
  }
  return sent;
}

uint32_t fg_at(const KnotPty &pty, uint32_t row, uint32_t col) { return pty.screen.fg[row * pty.screen.width + col]; }

struct LookCase {
  const char *name;
  const char *term;
  const char *colorfgbg;  // null: unset
  std::string background; // the OSC 11 answer; "" none
  int direct;             // the XTGETTCAP answer: -1 none, 0 no, 1 yes
  std::vector<std::string> args;
  ColourDepth depth; // what the colours must be drawn in
  bool light;
  bool asks_background;
  int delay_ms = 0; // the answers' delay
};

void PrintTo(const LookCase &c, std::ostream *os) { *os << c.name; }

class TerminalLookE2E : public ::testing::TestWithParam<LookCase> {};

TEST_P(TerminalLookE2E, DrawsInWhatTheTerminalShows) {
  const LookCase &c = GetParam();
  ScratchDir dir;
  std::string path = dir.write("fixture.rb", TEXT);
  KnotPty pty;
  pty.env.push_back(std::string("TERM=") + c.term);
  if (c.colorfgbg) pty.env.push_back(std::string("COLORFGBG=") + c.colorfgbg);
  pty.answers.background = c.background;
  pty.answers.direct = c.direct;
  pty.answers.delay_ms = c.delay_ms;
  std::vector<std::string> args = c.args;
  args.push_back(path);
  ASSERT_TRUE(pty.start(KNOT_BINARY, args, ROWS, COLS)) << pty.error();
  // Coloured: the keyword has a colour of its own.
  ASSERT_TRUE(
      pty.wait_until([&] { return pty.screen.line(1) == "def greet(name)" && fg_at(pty, 1, 0) != 0; }, 10000 * SLOW))
      << pty.screen.text(ROWS);
  EXPECT_EQ(fg_at(pty, 0, 0), 0u) << "plain text in a colour of knot's";
  EXPECT_EQ(std::count(pty.screen.questions.begin(), pty.screen.questions.end(), "background"),
            c.asks_background ? 1 : 0);
  ASSERT_TRUE(pty.send("\x11"));
  ASSERT_TRUE(pty.wait_exit(10000 * SLOW)) << "still running";

  ColoursSent sent = colours_sent(pty.output());
  EXPECT_EQ(sent.direct > 0, c.depth == CD_DIRECT) << sent.direct << " 24-bit sequences";
  EXPECT_EQ(sent.indexed > 0, c.depth == CD_256) << sent.indexed << " 256-colour sequences";
  EXPECT_EQ(sent.basic > 0, c.depth == CD_16) << sent.basic << " 16-colour sequences";
  ASSERT_FALSE(sent.foregrounds.empty());
  uint32_t background = c.light ? 0xFFFFFF : 0x000000;
  for (uint32_t fg : sent.foregrounds) {
    // Nothing near the background: no white on a light terminal, no
    // black on a dark one.
    EXPECT_GE(contrast_ratio(fg, background), 2.5) << std::hex << fg << " on " << background;
  }
  EXPECT_TRUE(pty.screen.foreign.empty()) << pty.screen.foreign.front();
}

const LookCase LOOK_CASES[] = {
    {"DarkAnswer", "xterm-256color", nullptr, "rgb:1c1c/1c1c/1c1c", 1, {}, CD_DIRECT, false, true},
    {"LightAnswer", "xterm-256color", nullptr, WHITE_ANSWER, 1, {}, CD_DIRECT, true, true},
    {"SolarizedLight", "xterm-256color", nullptr, "rgb:fdfd/f6f6/e3e3", -1, {}, CD_DIRECT, true, true},
    // The first frame waits for answers that come within 100 ms.
    {"SlowLightAnswer", "xterm-256color", nullptr, WHITE_ANSWER, 0, {}, CD_256, true, true, 40},
    {"NoAnswer", "xterm-256color", nullptr, "", -1, {}, CD_DIRECT, false, true},
    {"ColorFgBgLight", "xterm-256color", "0;15", "", -1, {}, CD_DIRECT, true, true},
    {"AnswerOverColorFgBg", "xterm-256color", "0;15", "rgb:0000/0000/0000", -1, {}, CD_DIRECT, false, true},
    {"NoToRgb", "xterm-256color", nullptr, "rgb:0/0/0", 0, {}, CD_256, false, true},
    {"NoToRgbLight", "xterm-256color", nullptr, WHITE_ANSWER, 0, {}, CD_256, true, true},
    {"LinuxConsole", "linux", nullptr, WHITE_ANSWER, 1, {}, CD_16, false, false},
    {"Vt220", "vt220", nullptr, "", -1, {}, CD_16, false, false},
    {"SixteenColoursLight", "rxvt-16color", nullptr, WHITE_ANSWER, -1, {}, CD_16, true, true},
    {"ByHand",
     "xterm-256color",
     nullptr,
     WHITE_ANSWER,
     1,
     {"--theme", "dark", "--colors", "256"},
     CD_256,
     false,
     false},
    {"LightByHand", "linux", nullptr, "", -1, {"--theme", "light", "--colors", "24bit"}, CD_DIRECT, true, false},
};

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalLookE2E, ::testing::ValuesIn(LOOK_CASES),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// An answer that comes after the first frame still switches the theme: the
// frame drawn without it is drawn again.
TEST(TerminalLook, ALateAnswerRepaints) {
  ScratchDir dir;
  std::string path = dir.write("fixture.rb", TEXT);
  KnotPty pty;
  pty.answers.attributes = false; // nothing answers: the first frame waits its 100 ms
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, ROWS, COLS)) << pty.error();
  ASSERT_TRUE(pty.wait_until([&] { return fg_at(pty, 1, 0) != 0; }, 10000 * SLOW)) << pty.screen.text(ROWS);
  uint32_t dark = fg_at(pty, 1, 0);
  EXPECT_LT(contrast_ratio(dark, 0xFFFFFF), 2.5) << std::hex << dark << ": the dark theme's keyword";
  ASSERT_TRUE(pty.write_keys("\x1b]11;" + WHITE_ANSWER + "\x1b\\"));
  EXPECT_TRUE(pty.wait_until([&] { return contrast_ratio(fg_at(pty, 1, 0), 0xFFFFFF) >= 4.5; }, 5000 * SLOW))
      << std::hex << fg_at(pty, 1, 0);
  EXPECT_EQ(pty.screen.line(1), "def greet(name)");
  ASSERT_TRUE(pty.send("\x11"));
  ASSERT_TRUE(pty.wait_exit(10000 * SLOW));
}

// Every frame is one synchronized update; the title is set after the
// terminal's own is saved, follows unsaved changes, is written only when it
// changes, and the terminal's own comes back at the end with every mode off.
TEST(TerminalLook, FramesTitleAndTheEnd) {
  ScratchDir dir;
  std::string path = dir.write("notes\x1b]2;x.rb", "one\n");
  KnotPty pty;
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, ROWS, COLS)) << pty.error();
  std::string shown = "notes\u241b]2;x.rb";
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.title == shown; }, 10000 * SLOW)) << pty.screen.title;
  EXPECT_EQ(pty.screen.title_saves, 1);
  EXPECT_LT(pty.output().find("\x1b[22;0t"), pty.output().find("\x1b]2;"));
  EXPECT_TRUE(pty.screen.focus);
  ASSERT_TRUE(pty.send("ab"));
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.title == shown + " \u25CF"; }, 5000 * SLOW)) << pty.screen.title;
  ASSERT_TRUE(pty.send("\x15\x15")); // undo back to the saved text
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.title == shown; }, 5000 * SLOW)) << pty.screen.title;
  // Frames that leave the title as it is write none: moves and a repaint.
  int frames = pty.screen.synchronized_frames;
  ASSERT_TRUE(pty.send("\x1b[C"));
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.synchronized_frames > frames; }, 5000 * SLOW));
  ASSERT_TRUE(pty.send("\x0c"));
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.synchronized_frames > frames + 1; }, 5000 * SLOW));
  EXPECT_EQ(pty.screen.titles, (std::vector<std::string>{shown, shown + " \u25CF", shown}))
      << "written again unchanged";
  ASSERT_TRUE(pty.send("\x11"));
  ASSERT_TRUE(pty.wait_exit(10000 * SLOW));
  EXPECT_GE(pty.screen.synchronized_frames, 3);
  EXPECT_EQ(pty.screen.unsynchronized, 0) << "cells drawn outside a synchronized frame";
  const TermModel &t = pty.screen;
  EXPECT_FALSE(t.synchronized || t.alternate || t.mouse || t.paste || t.focus);
  EXPECT_TRUE(t.cursor_shown);
  EXPECT_EQ(t.title_restores, 1);
  EXPECT_TRUE(t.foreign.empty()) << t.foreign.front();
}

// Whether the message row starts with text: on the bottom row, or on the
// one above it when the message is too wide for one row.
bool message_starts(KnotPty &pty, const std::string &text) {
  for (int row : {ROWS - 2, ROWS - 1})
    if (pty.screen.line(row).rfind(text.substr(0, COLS), 0) == 0) return true;
  return false;
}

// Focus reports never reach the text; a return of the focus looks at the
// file on disk, which the folder's watch no longer sees once that folder was
// moved away and another put in its place.
TEST(TerminalLook, FocusInLooksAtTheFile) {
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir.path + "/sub").c_str(), 0700), 0);
  std::string path = dir.write("sub/fixture.rb", TEXT);
  KnotPty pty;
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, ROWS, COLS)) << pty.error();
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.line(0) == "x = 1"; }, 10000 * SLOW));
  ASSERT_TRUE(pty.send("\x1b[O\x1b[Iz"));
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.line(0) == "zx = 1"; }, 5000 * SLOW)) << pty.screen.text(ROWS);
  EXPECT_EQ(pty.screen.line(ROWS - 1), "") << "unchanged, and yet a message";
  ASSERT_EQ(rename((dir.path + "/sub").c_str(), (dir.path + "/old").c_str()), 0);
  // The watch sees the folder go: "PATH was removed or moved away ...".
  std::string gone = path + " was removed";
  ASSERT_TRUE(pty.wait_until([&] { return message_starts(pty, gone); }, 5000 * SLOW)) << pty.screen.text(ROWS);
  ASSERT_EQ(mkdir((dir.path + "/sub").c_str(), 0700), 0);
  dir.write("sub/fixture.rb", TEXT + "# more\n");
  ASSERT_TRUE(pty.send("\x1b[C")); // a key clears the message
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.line(ROWS - 1).empty(); }, 5000 * SLOW));
  ASSERT_TRUE(pty.send("\x1b[O\x1b[I"));
  std::string said = path + " changed on disk";
  EXPECT_TRUE(pty.wait_until([&] { return message_starts(pty, said); }, 5000 * SLOW)) << pty.screen.text(ROWS);
  EXPECT_EQ(pty.screen.line(0), "zx = 1");
  ASSERT_TRUE(pty.send("\x11"));
  ASSERT_TRUE(pty.wait_exit(10000 * SLOW));
  EXPECT_FALSE(pty.screen.focus);
}

// The modes of a run, as the terminal's bytes leave them.
::testing::AssertionResult all_modes(const TermModel &t, bool on) {
  if (t.alternate != on || t.mouse != on || t.paste != on || t.focus != on)
    return ::testing::AssertionFailure() << "alternate " << t.alternate << " mouse " << t.mouse << " paste " << t.paste
                                         << " focus " << t.focus;
  if (t.synchronized) return ::testing::AssertionFailure() << "inside a synchronized frame";
  if (!on && !t.cursor_shown) return ::testing::AssertionFailure() << "the cursor hidden";
  int shown = t.title_saves - t.title_restores;
  if (shown != (on ? 1 : 0))
    return ::testing::AssertionFailure() << t.title_saves << " titles saved, " << t.title_restores << " restored";
  return ::testing::AssertionSuccess();
}

// Under a shell's job control: Ctrl-Z gives the terminal back with every
// mode off and the shell's title back; fg turns them on again and sets the
// title anew.
TEST(TerminalLook, SuspendAndResumeTurnEveryModeOffAndOn) {
  ScratchDir dir;
  std::string path = dir.write("fixture.rb", TEXT);
  // The shell's line editor would turn bracketed paste on at its prompt.
  std::string inputrc = dir.write("inputrc", "set enable-bracketed-paste off\n");
  KnotPty pty;
  pty.env = {"INPUTRC=" + inputrc, "HOME=" + dir.path};
  // The prompt and the job messages go to the terminal, not to the test's file.
  ASSERT_TRUE(pty.start("/bin/bash", {"-c", "PS1='$ ' exec bash --norc --noprofile -i 2>&1"}, ROWS, COLS, dir.path))
      << pty.error();
  ASSERT_TRUE(pty.wait_until([&] { return pty.output().find("$ ") != std::string::npos; }, 10000 * SLOW))
      << pty.output() << pty.stderr_text();
  ASSERT_TRUE(pty.send(std::string(KNOT_BINARY) + " fixture.rb\r"));
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.title == "fixture.rb" && pty.screen.alternate; }, 10000 * SLOW));
  EXPECT_TRUE(all_modes(pty.screen, true));
  ASSERT_TRUE(pty.send("\x1a"));
  ASSERT_TRUE(pty.wait_until([&] { return !pty.screen.alternate; }, 10000 * SLOW)) << "not stopped";
  pty.pump(100 * SLOW);
  EXPECT_TRUE(all_modes(pty.screen, false));
  size_t titles = pty.screen.titles.size();
  ASSERT_TRUE(pty.send("fg\r"));
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.alternate && pty.screen.titles.size() > titles; }, 10000 * SLOW))
      << "the title was not set again";
  EXPECT_TRUE(all_modes(pty.screen, true));
  ASSERT_TRUE(pty.send("\x11"));
  ASSERT_TRUE(pty.wait_until([&] { return !pty.screen.alternate; }, 10000 * SLOW));
  pty.pump(100 * SLOW);
  EXPECT_TRUE(all_modes(pty.screen, false));
  ASSERT_TRUE(pty.send("exit\r"));
  EXPECT_TRUE(pty.wait_exit(10000 * SLOW));
}

// A crash signal gives back every mode from the sequence composed at the
// set-up, the title and the synchronized output included.
TEST(TerminalLook, ACrashSignalTurnsEveryModeOff) {
  // No core files from the crashes.
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  for (int sig : {SIGSEGV, SIGABRT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchDir dir;
    std::string path = dir.write("fixture.rb", TEXT);
    KnotPty pty;
    ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, ROWS, COLS)) << pty.error();
    ASSERT_TRUE(pty.wait_until([&] { return pty.screen.title == "fixture.rb"; }, 10000 * SLOW));
    EXPECT_TRUE(all_modes(pty.screen, true));
    pty.signal(sig);
    ASSERT_TRUE(pty.wait_exit(10000 * SLOW));
    EXPECT_TRUE(WIFSIGNALED(pty.status()) && WTERMSIG(pty.status()) == sig) << pty.status_text();
    EXPECT_TRUE(all_modes(pty.screen, false));
  }
}

// The pane's title in tmux: the file's name, marked while there are
// unsaved changes, unmarked again once saved.
TEST(TerminalLook, TheTitleInTmux) {
  KnotInTmux s("one\n", 40, 6);
  auto title_is = [&](const std::string &want) { return s.wait_for([&] { return s.query("#{pane_title}") == want; }); };
  ASSERT_TRUE(s.shows(0, "one"));
  EXPECT_TRUE(title_is("fixture.rb")) << s.query("#{pane_title}");
  s.type("x");
  EXPECT_TRUE(title_is("fixture.rb \u25CF")) << s.query("#{pane_title}");
  s.key("C-s");
  EXPECT_TRUE(title_is("fixture.rb")) << s.query("#{pane_title}");
  s.key("C-q");
  EXPECT_TRUE(s.wait_exit());
}

} // namespace
