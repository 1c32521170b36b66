// The three threads: the input listener, the background worker and the
// render loop on the main thread, and the summary printed at exit.
#include "app.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "cells.h"
#include "journal.h"
#include "keys.h"
#include "options.h"
#include "palette.h"
#include "terminal_look.h"
#include "ts.h"
#include "wake.h"

Queue<KeyEvent> event_queue;

// Steady, so a change of the system clock during a run cannot skew the rates.
static std::chrono::steady_clock::time_point start_time = std::chrono::steady_clock::now();

// The longest a loop sleeps while it knows work is coming.
static constexpr int LOOP_PERIOD_MS = 16;
// How often a turn looks at a load under way, for its progress.
static constexpr int LOAD_PERIOD_MS = 100;
// The longest a turn goes on handling events before it draws them: a burst
// (a paste, a held key) is drawn as it comes in, and leaves each period
// time in which the worker can take the text lock.
static constexpr auto DRAIN_BUDGET = std::chrono::milliseconds(LOOP_PERIOD_MS * 3 / 4);

// How long the end of the run waits for the worker to see it. The worker
// looks for the end between small steps, but a step of the parsing library
// can take long on some trees; past this the run ends without it.
static constexpr auto WORKER_GRACE = std::chrono::milliseconds(50);

// The longest the first frame waits for the terminal's answers to the
// questions asked at start; a terminal that does not answer is drawn for
// after this. Answers already waiting (a long load) get a moment to be read.
static constexpr auto ANSWER_WAIT = std::chrono::milliseconds(100);
static constexpr auto ANSWER_READ = std::chrono::milliseconds(10);

// Signals that end the run only after the unsaved changes are kept.
static constexpr int EXIT_SIGNALS[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

// A frame that could not be written: the message and errno, for the end.
static std::atomic<bool> write_failed{false};
static const char *write_failure_msg = "write failed";
static int write_failure_errno = 0;

// text's words in lines of at most 78 columns, each after indent.
static std::string wrapped(const std::string &text, const std::string &indent) {
  std::string out, line = indent;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    if (line.size() > indent.size() && line.size() + 1 + word.size() > 78) {
      out += line + "\n";
      line = indent;
    }
    line += (line.size() > indent.size() ? " " : "") + word;
    at = end + 1;
  }
  return out + line + "\n";
}

std::string help_text() {
  return "usage: knot [--theme light|dark] [--colors 16|256|24bit] [--language NAME] [--] [PATH]\n"
         "       knot -h | --help | --version\n"
         "\n"
         "Edits the file PATH (ts.cpp when none is given); a PATH that names nothing\n"
         "yet is a new file, made by the first save. Unsaved changes are kept in\n"
         "PATH.save (or PATH.save.1 ...) when the run ends, and meanwhile in a journal\n"
         "in $XDG_STATE_HOME/knot (~/.local/state/knot) that the next open of PATH\n"
         "recovers after a run killed outright.\n"
         "\n"
         "The file is coloured as the language its name, its suffix or the program\n"
         "its first line's #! runs tells, and not at all when none does.\n"
         "\n"
         "options:\n"
         "  --theme light|dark      the colour theme; by default the one that suits\n"
         "                          the terminal's background\n"
         "  --colors 16|256|24bit   the colours the terminal shows; by default 24-bit,\n"
         "                          fewer where TERM or the terminal says so\n"
         "  --language NAME         colours the file as NAME whatever it looks like:\n" +
         wrapped(language_names() + " (no colouring)", std::string(26, ' ')) + "\n" + key_help();
}

// Ctrl-Z and Ctrl-\ as keys (the keyboard protocol sends them so): the
// signals the terminal would have sent, raised for the whole process, so
// they are taken exactly as the terminal's would be.
static bool raise_signal_key(const KeyEvent &event) {
  if (key_command(event, KEYS_ALL) != CMD_SIGNAL) return false;
  constexpr char BYTE_CTRL_Z = 26;
  kill(getpid(), event.c == BYTE_CTRL_Z ? SIGTSTP : SIGQUIT);
  return true;
}

void input_listener() {
  install_signal_stack();
  while (running) {
    KeyEvent event = read_key();
    if (event.key_type == KEY_NONE || raise_signal_key(event)) continue;
    if (key_command(event, KEYS_ALL) == CMD_QUIT) stop_run();
    // The render loop drains the queue before it sleeps: only an event
    // that finds it empty can find the loop asleep. So a burst costs one
    // wake-up, and piles up for the loop to see as a burst.
    if (event_queue.push(event)) wake_render();
  }
}

// Sleeps until there is work or the run ends. Work still there right after
// a cycle (a parse given up, memory short) is taken up again when woken or
// after one period, never in a spin.
static void wait_for_work(Text *text, Colouring *colouring) {
  int timeout_ms = worker_has_work(text, colouring) ? LOOP_PERIOD_MS : -1;
  while (running) {
    wait_woken(WAKE_WORKER, -1, timeout_ms);
    if (!running || worker_has_work(text, colouring)) return;
    timeout_ms = -1;
  }
}

void background_worker(Text *text, Colouring *colouring) {
  install_signal_stack();
  while (running) {
    worker_frames++;
    ts_collect_spans(text, colouring);
    wait_for_work(text, colouring);
  }
}

// The worker thread's end, as the main thread waits for it with a bound.
struct WorkerEnd {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};
static WorkerEnd worker_end;

static void worker_thread(Text *text, Colouring *colouring) {
  background_worker(text, colouring);
  std::lock_guard<std::mutex> lock(worker_end.mutex);
  worker_end.done = true;
  worker_end.ended.notify_all();
}

// Joins the worker once it has ended, waiting for that at most WORKER_GRACE;
// otherwise lets it go (detached) and returns false. A worker let go only
// reads the buffer's text and colouring, which are never freed
// (abandon_editor), its own copy and tree, and takes the text and span locks
// as it always does; so the main thread
// may still edit, save and restore the terminal, but the process must end
// without running the static destructors under it.
static bool join_worker(std::thread &worker) {
  bool done;
  {
    std::unique_lock<std::mutex> lock(worker_end.mutex);
    done = worker_end.ended.wait_for(lock, WORKER_GRACE, [] { return worker_end.done; });
  }
  if (done) worker.join();
  else worker.detach();
  return done;
}

// After a resize or a stop the terminal may show anything: the view is laid
// out again for the window's size and the next frame repaints every cell. A
// stop pending is taken here, between frames. Returns whether it laid out.
static bool follow_window(View *view) {
  follow_job_signals();
  if (!window_changed.exchange(false)) return false;
  ViewSize size = get_terminal_size();
  resize_view(view, size);
  init_screen(size.rows, size.cols);
  return true;
}

// A SIGINT not yet decided on: Ctrl-C copies a selection, else interrupts.
static std::atomic<bool> interrupt_pending{false};

// Between events: a SIGINT while something is selected was Ctrl-C copying
// it; otherwise it ends the run as the other exit signals do. Returns
// whether it copied.
static bool follow_interrupt(Session *session) {
  if (!interrupt_pending.exchange(false)) return false;
  if (interrupt_copies(session)) return true;
  int none = 0;
  exit_signal.compare_exchange_strong(none, SIGINT);
  return false;
}

// A cut or copy reaches the system clipboard between frames, so its bytes
// never land inside a frame's.
static void follow_clip(Session *session) {
  Clip &clip = session->clip;
  if (!clip.to_system) return;
  clip.to_system = false;
  write_clipboard(clip.text.data(), clip.text.size());
}

// How frames draw the theme's colours: made once for each look the terminal
// takes, from every colour of the theme. Main thread.
static ColourMap frame_colours;

static void follow_look(const Session &session, const TerminalLook &look) {
  frame_colours = colour_map(look_depth(look), look_light(look), look_background(look));
  for (const Highlight &style : session.buffer.colouring.highlights) {
    colour_map_add(&frame_colours, style.fg, true);
    colour_map_add(&frame_colours, style.bg, false);
  }
  colour_map_add(&frame_colours, session.styles.find_match.fg, true);
  colour_map_add(&frame_colours, session.styles.find_match.bg, false);
  colour_map_add(&frame_colours, session.styles.selection.bg, false);
  set_colour_map(&frame_colours);
}

// A report from the terminal: an answer that changes the look repaints in
// it; a return of the focus looks at the file on disk. Whether the frame
// has news.
static bool follow_report(Session *session, TerminalLook *look, const KeyEvent &event) {
  if (event.report == TR_FOCUS_IN) return check_file_on_disk(session);
  if (!look_follow(look, event)) return false;
  follow_look(*session, *look);
  return true;
}

// How long the first frame may still wait for the terminal's answers; 0
// once it need not.
static int answer_wait_ms(const FrameMark &mark, const TerminalLook &look,
                          std::chrono::steady_clock::time_point until) {
  if (mark.drawn || look_settled(look)) return 0;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Composes and writes a frame only when something it shows may have changed:
// the first turn, a turn that handled events, a new window or Ctrl-L, or new
// spans from the worker. Between turns it sleeps until a key, a publication
// or a signal wakes it, so a key's frame is written as soon as the key
// arrives, keys that came together are drawn once, a burst is drawn once a
// period, and an idle editor makes no turn at all.
// Why the rest of a staged load could not be read; empty: it was, or none.
static std::string load_failure;

// The rest of a large file once it is read: put in place, with what the
// open left for it (the journal, which may replay changes on the whole
// text). False when it could not be read: the run ends.
static bool settle_load(Session *session) {
  if (!finish_load(session, &load_failure)) return false;
  journal_start(session);
  return true;
}

// Keys that came while a large file was still being read, in their order.
static std::deque<KeyEvent> held_keys;

// One turn while a large file is still being read: the terminal's answers
// are taken, the first screen and the window drawn, the progress told, and
// keys held, in their order, for the whole text. True once the load is over
// (or failed).
static bool loading_turn(Session *session, TerminalLook *look, FrameMark *mark,
                         std::chrono::steady_clock::time_point answers_until) {
  if (load_finished(session)) return true;
  // Every frame of the load is drawn whole: what these change shows anyway.
  follow_window(&session->view);
  KeyEvent event;
  while (event_queue.pop(event)) {
    if (event.key_type == KEY_REPORT) {
      follow_report(session, look, event);
      continue;
    }
    try {
      held_keys.push_back(event);
    } catch (...) {
      release_event(&event); // out of memory: the key is lost rather than the run
    }
  }
  show_load_progress(session);
  int answer_wait = answer_wait_ms(*mark, *look, answers_until);
  if (answer_wait == 0 && frame_due(&session->buffer.colouring, mark, true)) {
    render_editor(session);
    render();
  }
  int timeout_ms = answer_wait > 0 ? std::min(answer_wait, LOAD_PERIOD_MS) : LOAD_PERIOD_MS;
  wait_woken(WAKE_RENDER, job_signal_fd(), timeout_ms);
  return load_finished(session);
}

// The next key: one held during the load first, then the queue's.
static bool next_event(KeyEvent *event) {
  if (held_keys.empty()) return event_queue.pop(*event);
  *event = held_keys.front();
  held_keys.pop_front();
  return true;
}

static void render_loop(Session *session, TerminalLook *look, std::chrono::steady_clock::time_point answers_until) {
  Buffer *buffer = &session->buffer;
  FrameMark mark{};
  while (running && !exit_signal && !write_failed) {
    if (load_pending(session)) {
      if (!loading_turn(session, look, &mark, answers_until)) continue;
      if (!settle_load(session)) {
        stop_run();
        break;
      }
    }
    auto turn_start = std::chrono::steady_clock::now();
    render_frames++;
    follow_keyboard_protocol();
    bool copied = follow_interrupt(session);
    if (exit_signal) break;
    bool handled = follow_window(&session->view) || copied;
    // The file changed on disk, or the journal stopped: said at once.
    handled = follow_files(session) || handled;
    KeyEvent event;
    while (next_event(&event)) {
      if (event.key_type == KEY_REPORT) {
        handled |= follow_report(session, look, event);
        continue;
      }
      // Ctrl-L: the whole screen again, as the terminal may have been
      // drawn over by another program.
      if (key_command(event, KEYS_ALL) == CMD_REPAINT) init_screen(rows, cols);
      // Ctrl-C as a key, with nothing to copy: the interrupt it would have
      // been without the keyboard protocol.
      if (key_interrupts(session, event)) kill(getpid(), SIGINT);
      else handle_editor_event(session, event);
      release_event(&event);
      handled = true;
      if (std::chrono::steady_clock::now() - turn_start >= DRAIN_BUDGET) break;
    }
    follow_clip(session);
    // Find's and Replace's searches go on a slice a turn between keys (each
    // its own slice); a turn that took keys draws them first, so a key never
    // waits behind a slice.
    bool searched = false;
    if (!handled) {
      bool found = find_work(session);
      bool replaced = replace_work(session);
      searched = found || replaced;
    }
    // The first frame waits a moment for the terminal's colours.
    int answer_wait = answer_wait_ms(mark, *look, answers_until);
    if (answer_wait == 0 && frame_due(&buffer->colouring, &mark, handled || searched)) {
      render_editor(session);
      render();
    }
    // The worker sleeps until told: an edit or a move of the view is news.
    bool spans_due = worker_has_work(&buffer->text, &buffer->colouring);
    if (spans_due) wake_worker();
    if (handled && (!event_queue.empty() || !held_keys.empty())) {
      // A burst: events are still queued after this turn handled and drew
      // its share. It is drawn at most once a period, and the rest of the
      // period leaves the text lock to the worker, which back-to-back edits
      // would keep from it until the burst ends.
      std::this_thread::sleep_until(turn_start + std::chrono::milliseconds(LOOP_PERIOD_MS));
      continue;
    }
    // While spans are due the wait stays within one period, as it always
    // was, so their frame never hangs on a wake-up alone.
    int timeout_ms = find_busy(session) || replace_busy(session) ? 0 : spans_due ? LOOP_PERIOD_MS : -1;
    if (answer_wait > 0 && (timeout_ms < 0 || answer_wait < timeout_ms)) timeout_ms = answer_wait;
    // With nothing to wake it for a stop, the loop still looks for one.
    if (job_signal_fd() < 0 && timeout_ms < 0) timeout_ms = WAKE_FALLBACK_MS;
    wait_woken(WAKE_RENDER, job_signal_fd(), timeout_ms);
  }
}

std::string format_summary(double seconds, uint64_t renders, uint64_t workers, const std::string &first_line) {
  std::ostringstream out;
  out << first_line << "\n======= Performance Summary =======\n"
      << "Runtime: " << seconds << "s\n"
      << "Render loop FPS: " << static_cast<double>(renders) / seconds << "Hz\n"
      << "Worker loop FPS: " << static_cast<double>(workers) / seconds << "Hz\n"
      << "===================================\n";
  return out.str();
}

// Only flags: the loop sees the flag, keeps the changes and ends the run.
// A second INT, TERM or QUIT ends the process at once, so a run that hangs
// can still be ended, but only until the copy of the changes has begun: from
// then on every signal waits for it, as one cut short would leave nothing.
// A hang-up never ends it at once: closing a terminal sends one from the
// shell and one from the kernel, both for the same event.
static void on_exit_signal(int sig) {
  int saved_errno = errno;
  // A first SIGINT may be Ctrl-C copying a selection: the loop decides. A
  // second one before it has ends the run at once, as a repeated one does.
  if (sig == SIGINT && exit_signal.load() == 0) {
    if (interrupt_pending.exchange(true) && end_at_once()) end_by_signal(sig);
    wake_render();
    errno = saved_errno;
    return;
  }
  int first = 0;
  bool repeated = !exit_signal.compare_exchange_strong(first, sig) && first == sig;
  if (repeated && sig != SIGHUP && end_at_once()) end_by_signal(sig);
  wake_render();
  errno = saved_errno;
}

static void install_exit_signals() {
  for (int sig : EXIT_SIGNALS) {
    struct sigaction old_action {};
    // A signal the user chose to ignore (nohup, for one) stays ignored.
    if (sigaction(sig, nullptr, &old_action) == 0 && old_action.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_exit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
  }
  // A write past the file size limit fails with EFBIG instead of ending
  // the run and losing the changes.
  signal(SIGXFSZ, SIG_IGN);
}

// The render loop's frame could not be written: end the run, keeping the
// changes, rather than dying at once.
static void on_write_failure(const char *msg) {
  write_failure_errno = errno;
  write_failure_msg = msg;
  write_failed = true;
  stop_run();
}

// What the user's changes came to at the end: the summary's first line, or,
// with *lost set, why no copy could be made anywhere.
static std::string keep_changes(const Buffer *buffer, bool *lost) {
  *lost = false;
  if (!buffer_modified(buffer)) return "";
  std::string kept, error;
  if (keep_unsaved(buffer, &kept, &error)) return "unsaved changes kept in " + kept;
  *lost = true;
  return "unsaved changes NOT kept: " + error;
}

// Text for the terminal with its C0 bytes and DEL made '?', and C1 controls
// and malformed UTF-8 (a lone 0x9B is CSI to some terminals) made U+FFFD as
// on the screen: a path may hold any byte, and none of them may act on the
// terminal.
static std::string printable(std::string text) {
  for (char &c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  std::string safe;
  append_safe(safe, text.data(), text.size());
  return safe;
}

int run_editor(int argc, char **argv) {
  RunOptions options;
  std::string why;
  if (!parse_options(argc, argv, &options, &why)) {
    fprintf(stderr,
            "knot: %s\nusage: knot [--theme light|dark] [--colors 16|256|24bit] [--language NAME] [--] [PATH]\n",
            why.c_str());
    return 2;
  }
  if (options.help) {
    fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    fputs("knot " KNOT_VERSION "\n", stdout);
    return 0;
  }
  TerminalLook look =
      look_from_environment(getenv("TERM"), getenv("COLORFGBG"), options.theme, options.depth_by_hand, options.depth);
  ViewSize window = start_screen();
  // Asked once the terminal is raw, so the answers are not echoed; they
  // are read with the keys and come to the render loop as reports.
  write_terminal(look_questions(look));
  auto answers_until = std::chrono::steady_clock::now() + ANSWER_WAIT;
  const char *path = options.path;
  Session *session = new_editor(path, CellPos{0, 0}, window, &why, options.language, true);
  if (!session) {
    end_screen();
    fprintf(stderr, "knot: %s: %s\n", printable(path).c_str(), why.c_str());
    fputs("Failed to load editor\n", stderr);
    return 1;
  }
  install_exit_signals();
  set_write_failure(on_write_failure);
  // What an earlier run killed outright left comes back before the first
  // frame, or for a large file once all of it is read.
  if (!load_pending(session)) journal_start(session);
  // Without its descriptors a loop still runs, polling at the old period.
  wake_init();
  watch_file(session);
  start_time = std::chrono::steady_clock::now();
  // The threads start with SIGWINCH blocked, so that only this one, which
  // draws, follows the window (stops and continues are blocked in all).
  block_job_signals(true);
  std::thread input(input_listener);
  std::thread worker(worker_thread, &session->buffer.text, &session->buffer.colouring);
  block_job_signals(false);

  follow_look(*session, look);
  if (look_questions(look).empty()) answers_until = std::chrono::steady_clock::now();
  else answers_until = std::max(answers_until, std::chrono::steady_clock::now() + ANSWER_READ);
  render_loop(session, &look, answers_until);

  // However the loop ended, the other two are awake to see it. The input
  // thread sleeps in poll and sees it at once; the worker may be deep in a
  // step, and the changes and the terminal do not wait for it.
  stop_run();
  input.join();
  bool worker_joined = join_worker(worker);
  // Keys typed before the end, Ctrl-Q's burst among them, still count, on
  // the whole text: a load still under way is finished first.
  bool loaded = !load_pending(session) || settle_load(session);
  KeyEvent left;
  while (loaded && load_failure.empty() && next_event(&left)) {
    handle_editor_event(session, left);
    release_event(&left);
  }
  std::chrono::duration<double> run_time = std::chrono::steady_clock::now() - start_time;
  bool lost = false;
  bool keeping = begin_keeping();
  std::string kept = keeping ? printable(keep_changes(&session->buffer, &lost)) : "";
  unwatch_file(session);
  // The journal goes once the changes are in the file or in NAME.save; kept
  // nowhere, it stays for the next open.
  journal_end(session->journal, keeping && !lost);
  session->journal = nullptr;
  abandon_editor(session);
  // A terminal left raw fails the run, though the summary is printed.
  int status = end_screen() ? 0 : 1;
  if (!load_failure.empty()) {
    fprintf(stderr, "knot: %s: %s\n", printable(path).c_str(), load_failure.c_str());
    status = 1;
  }
  if (write_failed) {
    fprintf(stderr, "%s: %s\n", write_failure_msg, strerror(write_failure_errno));
    if (!kept.empty()) fprintf(stderr, "knot: %s\n", kept.c_str());
    status = 1;
  } else if (int sig = exit_signal.load()) {
    if (!kept.empty()) fprintf(stderr, "knot: %s\n", kept.c_str());
    end_by_signal(sig);
    status = 128 + sig; // only when the signal could not end the process
  } else {
    // Changes lost fail the run, and say why where a script looks.
    if (lost) {
      fprintf(stderr, "knot: %s\n", kept.c_str());
      kept.clear();
      status = 1;
    }
    std::string summary = format_summary(run_time.count(), render_frames, worker_frames, kept);
    fwrite(summary.data(), 1, summary.size(), stdout);
    fflush(stdout);
  }
  if (!worker_joined) {
    fflush(nullptr);
    _exit(status);
  }
  return status;
}
