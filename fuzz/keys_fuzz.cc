// Arbitrary bytes through the key decoder, arriving on descriptor 0 the way
// the input thread reads them: every byte is handed out once, in order, and
// each event matches the sequence it was decoded from.
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz_input.h"
#include "run_flags.h"
#include "ui.h"

namespace {

// A pipe holds this much without a reader; larger inputs are cut.
constexpr size_t INPUT_LIMIT = 60000;

// Puts bytes on descriptor 0 as a pipe whose writer has closed, so the
// decoder sees all of them and then the end of input, never a wait.
void feed_stdin(const uint8_t *data, size_t size) {
  int fds[2];
  FUZZ_CHECK(pipe(fds) == 0, "pipe");
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 16);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fds[1], data + done, size - done);
    FUZZ_CHECK(n > 0, "write to the pipe");
    done += static_cast<size_t>(n);
  }
  close(fds[1]);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
}

// The sequences read_input hands out until the input ends.
std::vector<std::string> read_sequences(const uint8_t *data, size_t size) {
  feed_stdin(data, size);
  running = true;
  std::vector<std::string> out;
  // Larger than any sequence the decoder keeps, so nothing is cut.
  char buf[256];
  while (running) {
    int n = read_input(buf, sizeof(buf));
    if (n > 0) out.emplace_back(buf, static_cast<size_t>(n));
  }
  // The end of input may leave a last sequence behind the flag.
  for (int n; (n = read_input(buf, sizeof(buf))) > 0;) out.emplace_back(buf, static_cast<size_t>(n));
  return out;
}

std::vector<KeyEvent> read_events(const uint8_t *data, size_t size) {
  feed_stdin(data, size);
  running = true;
  std::vector<KeyEvent> out;
  for (;;) {
    KeyEvent event = read_key_nonblock();
    if (event.key_type != KEY_NONE) {
      out.push_back(event);
    } else if (!running) {
      event = read_key_nonblock();
      if (event.key_type == KEY_NONE) break;
      out.push_back(event);
    }
  }
  return out;
}

// A mouse report the input ended in the middle of: the only bytes that may
// be dropped.
bool is_cut_mouse_report(const std::string &tail) {
  return tail.size() >= 3 && tail.size() < 6 && tail.compare(0, 3, "\x1b[M") == 0;
}

void check_event(const KeyEvent &event, const std::string &seq, size_t index) {
  if (seq.size() == 1) {
    FUZZ_CHECK(event.key_type == KEY_CHAR && event.c == seq[0], "event %zu: byte %d not a char event", index,
               static_cast<unsigned char>(seq[0]));
  } else if (seq.size() == 6 && seq.compare(0, 3, "\x1b[M") == 0) {
    FUZZ_CHECK(event.key_type == KEY_MOUSE, "event %zu: mouse report not a mouse event", index);
    FUZZ_CHECK(event.mouse_x == static_cast<uint8_t>(seq[4] - 33) && event.mouse_y == static_cast<uint8_t>(seq[5] - 33),
               "event %zu: mouse position", index);
  } else {
    FUZZ_CHECK(seq[0] == '\x1b', "event %zu: a %zu-byte sequence not led by ESC", index, seq.size());
    FUZZ_CHECK(event.key_type == KEY_SPECIAL, "event %zu: escape sequence not a special key", index);
    FUZZ_CHECK(event.special_key <= SK_DELETE || event.special_key == SK_OTHER, "event %zu: key %d", index,
               event.special_key);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > INPUT_LIMIT) size = INPUT_LIMIT;
  int saved_stdin = dup(STDIN_FILENO);
  std::vector<std::string> sequences = read_sequences(data, size);
  std::vector<KeyEvent> events = read_events(data, size);
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
  running = true;

  std::string joined;
  for (const std::string &seq : sequences) {
    FUZZ_CHECK(!seq.empty(), "an empty sequence");
    joined += seq;
  }
  std::string input(reinterpret_cast<const char *>(data), size);
  FUZZ_CHECK(joined.size() <= input.size() && input.compare(0, joined.size(), joined) == 0,
             "the sequences are not the input in order (%zu of %zu bytes)", joined.size(), size);
  std::string rest = input.substr(joined.size());
  FUZZ_CHECK(rest.empty() || is_cut_mouse_report(rest), "%zu bytes never handed out", rest.size());

  // A dropped report gives no event; every other sequence gives one.
  FUZZ_CHECK(events.size() == sequences.size(), "%zu events for %zu sequences", events.size(), sequences.size());
  for (size_t i = 0; i < events.size(); i++) check_event(events[i], sequences[i], i);
  return 0;
}
