// The keyboard protocol in the real binary, the test being its terminal:
// knot asks whether the terminal speaks it, pushes its first level once the
// terminal answers, pops it when the terminal goes back to the shell (a
// stop, the end) and pushes it again on resuming; under it Ctrl-Z,
// Ctrl-\ and Ctrl-C (with nothing selected) still do what the signals do.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>

#include "knot_pty.h"

namespace {

const std::string QUERY = "\x1b[?u";
const std::string PUSH = "\x1b[>1u";
const std::string POP = "\x1b[<u";
const std::string LEAVE_ALTERNATE = "\x1b[?1049l";

size_t count(const std::string &text, const std::string &piece, size_t from = 0) {
  size_t n = 0;
  for (size_t at = text.find(piece, from); at != std::string::npos; at = text.find(piece, at + 1)) n++;
  return n;
}

// A terminal that never answers gets nothing pushed, and nothing popped.
TEST(KeyboardProtocol, UnansweredNothingPushed) {
  ScratchDir dir;
  std::string path = dir.write("f.txt", "text\n");
  KnotPty pty;
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, 10, 40)) << pty.error();
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.line(0) == "text"; }, 10000 * SLOW));
  EXPECT_NE(pty.output().find(QUERY), std::string::npos) << "the protocol was not asked about";
  ASSERT_TRUE(pty.send("\x11"));
  ASSERT_TRUE(pty.wait_exit(10000 * SLOW));
  EXPECT_EQ(pty.output().find(PUSH), std::string::npos);
  EXPECT_EQ(pty.output().find(POP), std::string::npos);
}

// Answered: pushed; Ctrl-Z (the byte, a signal, and the protocol's key)
// pops it before the terminal goes back to the shell, fg pushes it again,
// and the end pops it before leaving the alternate screen.
TEST(KeyboardProtocol, PushedPoppedAroundStopsAndTheEnd) {
  ScratchDir dir;
  std::string path = dir.write("f.txt", "text\n");
  KnotPty shell;
  shell.env = {"PS1=$ ", "HISTFILE=" + dir.path + "/history"};
  ASSERT_TRUE(shell.start("/bin/bash", {"--norc", "--noprofile", "-i"}, 10, 60)) << shell.error();
  // The shell's prompt and its job reports go to its standard error.
  ASSERT_TRUE(shell.wait_until([&] { return shell.stderr_text().find("$ ") != std::string::npos; }, 10000 * SLOW));
  ASSERT_TRUE(shell.send(std::string(KNOT_BINARY) + " " + path + "\r"));
  ASSERT_TRUE(shell.wait_until([&] { return shell.output().find(QUERY) != std::string::npos; }, 10000 * SLOW));
  ASSERT_TRUE(shell.wait_until([&] { return shell.screen.line(0) == "text"; }, 10000 * SLOW));
  ASSERT_TRUE(shell.send("\x1b[?0u"));
  ASSERT_TRUE(shell.wait_until([&] { return count(shell.output(), PUSH) == 1; }, 10000 * SLOW)) << "not pushed";
  // Each way of stopping, then fg: popped before the shell has the
  // terminal, pushed again after.
  for (const std::string &stop : {std::string("\x1a"), std::string("\x1b[122;5u")}) {
    SCOPED_TRACE(stop == "\x1a" ? "Ctrl-Z as the byte" : "Ctrl-Z as the protocol's key");
    size_t from = shell.output().size(), reports = count(shell.stderr_text(), "Stopped");
    ASSERT_TRUE(shell.send(stop));
    ASSERT_TRUE(shell.wait_until([&] { return count(shell.stderr_text(), "Stopped") > reports; }, 10000 * SLOW))
        << shell.stderr_text();
    size_t popped = shell.output().find(POP, from), left = shell.output().find(LEAVE_ALTERNATE, from);
    ASSERT_NE(popped, std::string::npos) << "not popped at the stop";
    EXPECT_LT(popped, left);
    from = shell.output().size();
    ASSERT_TRUE(shell.send("fg\r"));
    ASSERT_TRUE(shell.wait_until([&] { return shell.output().find(PUSH, from) != std::string::npos; }, 10000 * SLOW))
        << "not pushed again on resuming";
    ASSERT_TRUE(shell.wait_until([&] { return shell.screen.line(0) == "text"; }, 10000 * SLOW));
  }
  // Ctrl-C as the protocol's key, nothing selected: the interrupt.
  size_t from = shell.output().size(), prompts = count(shell.stderr_text(), "$ ");
  ASSERT_TRUE(shell.send("x\x1b[99;5u"));
  ASSERT_TRUE(shell.wait_until([&] { return file_bytes(path + ".save") == "xtext\n"; }, 10000 * SLOW))
      << shell.output().substr(from);
  ASSERT_TRUE(
      shell.wait_until([&] { return shell.output().find(LEAVE_ALTERNATE, from) != std::string::npos; }, 10000 * SLOW));
  size_t popped = shell.output().find(POP, from);
  ASSERT_NE(popped, std::string::npos) << "not popped at the end";
  EXPECT_LT(popped, shell.output().find(LEAVE_ALTERNATE, from));
  // Typed only once the shell has the terminal again: the restore drops
  // what was typed before it.
  ASSERT_TRUE(shell.wait_until([&] { return count(shell.stderr_text(), "$ ") > prompts; }, 10000 * SLOW));
  ASSERT_TRUE(shell.send("echo status=$?\r"));
  EXPECT_TRUE(shell.wait_until([&] { return shell.output().find("status=130") != std::string::npos; }, 10000 * SLOW));
  ASSERT_TRUE(shell.send("exit\r"));
  shell.wait_exit(10000 * SLOW);
}

// Ctrl-\ as the protocol's key quits as SIGQUIT does, keeping the changes;
// a crash pops the protocol too.
TEST(KeyboardProtocol, CtrlBackslashAndACrashPop) {
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "a crash" : "Ctrl-\\");
    ScratchDir dir;
    std::string path = dir.write("f.txt", "text\n");
    KnotPty pty;
    ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, 10, 40)) << pty.error();
    ASSERT_TRUE(pty.wait_until([&] { return pty.screen.line(0) == "text"; }, 10000 * SLOW));
    ASSERT_TRUE(pty.send("\x1b[?0u"));
    ASSERT_TRUE(pty.wait_until([&] { return pty.output().find(PUSH) != std::string::npos; }, 10000 * SLOW));
    ASSERT_TRUE(pty.send("y"));
    ASSERT_TRUE(pty.wait_until([&] { return pty.screen.line(0) == "ytext"; }, 10000 * SLOW));
    if (crash) pty.signal(SIGSEGV);
    else ASSERT_TRUE(pty.send("\x1b[92;5u"));
    ASSERT_TRUE(pty.wait_exit(10000 * SLOW));
    int sig = crash ? SIGSEGV : SIGQUIT;
    EXPECT_TRUE(WIFSIGNALED(pty.status()) && WTERMSIG(pty.status()) == sig) << pty.status_text();
    size_t popped = pty.output().find(POP);
    ASSERT_NE(popped, std::string::npos);
    EXPECT_LT(popped, pty.output().find(LEAVE_ALTERNATE));
    if (!crash) {
      EXPECT_EQ(file_bytes(path + ".save"), "ytext\n");
    }
  }
}

} // namespace
