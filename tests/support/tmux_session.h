// A tmux server of a test's own (its own socket) running one command in a
// window of a given size: the terminal as the oracle of what a screen shows.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs a shell command, returning what it wrote to standard output.
std::string run_command(const std::string &command);
// s quoted for the shell.
std::string shell_quote(const std::string &s);
// The command line of an interactive bash (job control on, prompt "$ ", no
// start-up files) whose home and history file are in dir.
std::string interactive_shell(const std::string &dir);
// text split into lines (a last line without its newline included).
std::vector<std::string> lines_of(const std::string &text);

class TmuxSession {
public:
  // A session to be of width x height; nothing runs before start.
  TmuxSession(int width, int height);
  // Starts command (a shell command line) in the window, the status line
  // off; the window stays after the command ends.
  void start(const std::string &command);
  // The server is killed and, once what ran in its panes has ended, its
  // files removed, whatever happened.
  ~TmuxSession();
  TmuxSession(const TmuxSession &) = delete;
  TmuxSession &operator=(const TmuxSession &) = delete;

  // tmux with args on this session's server; its standard output.
  std::string tmux(const std::string &args) const;
  // The pane's rows as tmux has them (trailing blanks dropped).
  std::vector<std::string> screen() const;
  // The pane's rows with their SGR sequences.
  std::string screen_with_colours() const;
  // A format (#{cursor_x} ...) as tmux expands it for the pane.
  std::string query(const std::string &format) const;
  // "x,y" of the terminal cursor in the pane.
  std::string cursor() const;
  void type(const std::string &text) const;
  void key(const std::string &name) const;
  // Pastes text as a terminal does (tmux's paste-buffer -p: bracketed, as
  // knot asks for; -r: line ends sent as they are).
  void paste(const std::string &text) const;
  // The window (and the pane with it) to a new size.
  void resize(int width, int height) const;
  // The pane's terminal device.
  std::string tty() const;
  // A private directory that lives as long as the session, and the pane's
  // HOME and TMPDIR inside it (home/ and tmp/).
  const std::string &dir() const { return dir_; }

  // Polls until ok holds (up to 5 s, longer in sanitizer builds).
  bool wait_for(const std::function<bool()> &ok) const;
  bool shows(size_t row, const std::string &text) const;
  // Until the screen equals want (its first want.size() rows); false at
  // once for a want with no rows or an empty first row.
  bool shows(const std::vector<std::string> &want) const;

private:
  std::string socket_;
  std::string dir_;
  std::string environment_; // the env prefix of every tmux command
  int width_, height_;
};

// knot on a file holding content, in a session of its own; the shell records
// knot's exit status.
class KnotInTmux : public TmuxSession {
public:
  KnotInTmux(const std::string &content, int width, int height, const std::string &name = "fixture.rb");
  // The exit status the shell recorded once knot ended; "" before.
  std::string exit_status() const;
  // Waits for knot to end; false if it still runs after the wait.
  bool wait_exit() const;
  // The file knot edits.
  const std::string &file() const { return file_; }

private:
  std::string file_;
};

// What tmux shows after `cat` of these bytes in a width x height pane: the
// reference a screen of the same text must equal. A test failure, and no
// rows, when cat does not finish; a failure when the pane does not show
// height rows with something on the first.
std::vector<std::string> cat_screen(const std::string &bytes, int width, int height);
