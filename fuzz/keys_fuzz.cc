// Arbitrary bytes through the key decoder, arriving on descriptor 0 the way
// the input thread reads them: every byte is handed out once, in order, only
// the sequences that are characters are typed, and a paste holds the bytes
// between its markers, CR and CR LF made LF.
#include <algorithm>
#include <cstring>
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

struct Sequence {
  std::string bytes;
  bool cut;
};

// The sequences read_input hands out until the input ends.
std::vector<Sequence> read_sequences(const uint8_t *data, size_t size) {
  feed_stdin(data, size);
  running = true;
  std::vector<Sequence> out;
  // Larger than pending, so no sequence is cut in the copy.
  static char buf[1 << 15];
  for (;;) {
    bool cut = false;
    int n = read_input(buf, sizeof(buf), &cut);
    if (n > 0) out.push_back(Sequence{std::string(buf, static_cast<size_t>(n)), cut});
    else if (!running) break;
  }
  return out;
}

std::vector<KeyEvent> read_events(const uint8_t *data, size_t size) {
  feed_stdin(data, size);
  running = true;
  std::vector<KeyEvent> out;
  for (;;) {
    KeyEvent event = read_key_nonblock();
    if (event.key_type != KEY_NONE) out.push_back(event);
    else if (!running) break;
  }
  return out;
}

bool whole_utf8(const std::string &s) {
  if (s.size() == 1) return static_cast<unsigned char>(s[0]) < 0x80;
  uint8_t b = static_cast<uint8_t>(s[0]);
  size_t need = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (need != s.size()) return false;
  uint32_t cp = b & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < need; i++) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  return cp >= least[need] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// A sequence that is one typed character: a lone byte below 0x80 (a lone
// ESC included) or one whole UTF-8 character.
bool is_character(const Sequence &seq) {
  if (seq.cut) return false;
  // A lone Ctrl-H is Ctrl-Backspace, as where the terminal erases with DEL
  // (the decoder's default).
  if (seq.bytes == "\x08") return false;
  if (seq.bytes[0] == '\x1b') return seq.bytes.size() == 1;
  return whole_utf8(seq.bytes);
}

// The character a key in the keyboard protocol's CSI u form types, as the
// protocol defines it: its code point with no modifier but Shift; Tab, Enter,
// Esc and Backspace as their bytes; Ctrl with a letter (and Space, /, [ to _)
// as its control byte; nothing for Alt, other Ctrl keys, controls, surrogates
// and the private use area. "" when it types nothing.
std::string csi_u_character(const Sequence &seq) {
  const std::string &b = seq.bytes;
  // Longer than any key (the decoder keeps 63 bytes of a sequence): nothing.
  if (seq.cut || b.size() < 4 || b.size() > 63 || b.compare(0, 2, "\x1b[") != 0 || b.back() != 'u') return "";
  uint64_t fields[2] = {0, 0};
  size_t field = 0;
  bool sub = false;
  for (size_t i = 2; i + 1 < b.size(); i++) {
    if (b[i] == ';') field++, sub = false;
    else if (b[i] == ':') sub = true;
    else if (b[i] >= '0' && b[i] <= '9') {
      if (!sub && field < 2) fields[field] = std::min<uint64_t>(fields[field] * 10 + uint64_t(b[i] - '0'), UINT32_MAX);
    } else return "";
  }
  uint64_t code = fields[0];
  uint64_t mods = fields[1] >= 2 ? fields[1] - 1 : 0;
  bool shift = mods & 1, alt = mods & 2, ctrl = mods & 4;
  // Only Shift, Alt and Ctrl count; the protocol's other modifiers are dropped.
  if (code == 9) return shift || alt || ctrl ? "" : "\t";
  if (code == 13 || code == 27) return ctrl || alt ? "" : std::string(1, char(code));
  if (code == 8 || code == 127) return ctrl || alt ? "" : "\x7f";
  if (ctrl && !alt) {
    if (code == ' ' || code == '@' || code == '2') return std::string(1, '\0');
    if (code == '/') return "\x1f";
    if (code >= 'a' && code <= 'z') return std::string(1, char(code - 'a' + 1));
    if (code >= '[' && code <= '_') return std::string(1, char(code & 0x1F));
    return "";
  }
  if (alt || code < 0x20 || (code >= 0xD800 && code < 0xF900) || code > 0x10FFFF) return "";
  std::string out;
  if (code < 0x80) out += char(code);
  else if (code < 0x800) out += {char(0xC0 | (code >> 6)), char(0x80 | (code & 0x3F))};
  else if (code < 0x10000)
    out += {char(0xE0 | (code >> 12)), char(0x80 | ((code >> 6) & 0x3F)), char(0x80 | (code & 0x3F))};
  else
    out += {char(0xF0 | (code >> 18)), char(0x80 | ((code >> 12) & 0x3F)), char(0x80 | ((code >> 6) & 0x3F)),
            char(0x80 | (code & 0x3F))};
  return out;
}

const std::string PASTE_START = "\x1b[200~";
const std::string PASTE_END = "\x1b[201~";

// Bytes with CR and CR LF made LF, as a paste keeps them.
std::string lf_only(const std::string &bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i++) {
    if (bytes[i] != '\r') {
      out += bytes[i];
      continue;
    }
    out += '\n';
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') i++;
  }
  return out;
}

// What a run of the decoder over input gives, in order: "c" and a typed
// character, or "p" and a paste's bytes. Outside pastes the sequences are
// split as read_input splits them; a sequence that is the start marker
// takes the bytes up to the end marker, or to the input's end but for a
// start of the marker there, which the decoder reads on after it.
std::vector<std::string> expected_events(std::string rest) {
  std::vector<std::string> out;
  for (;;) {
    size_t taken = 0;
    bool paste = false;
    for (const Sequence &seq : read_sequences(reinterpret_cast<const uint8_t *>(rest.data()), rest.size())) {
      taken += seq.bytes.size();
      if (!seq.cut && seq.bytes == PASTE_START) {
        paste = true;
        break;
      }
      if (is_character(seq)) out.push_back("c" + seq.bytes);
      else if (std::string typed = csi_u_character(seq); !typed.empty()) out.push_back("c" + typed);
    }
    if (!paste) return out;
    std::string tail = rest.substr(taken);
    size_t end = tail.find(PASTE_END);
    size_t body = end;
    if (end == std::string::npos) {
      size_t kept = std::min(tail.size(), PASTE_END.size() - 1);
      while (kept > 0 && tail.compare(tail.size() - kept, kept, PASTE_END, 0, kept) != 0) kept--;
      body = tail.size() - kept;
    }
    std::string bytes = lf_only(tail.substr(0, body));
    if (!bytes.empty()) out.push_back("p" + bytes);
    rest = tail.substr(end == std::string::npos ? body : end + PASTE_END.size());
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > INPUT_LIMIT) size = INPUT_LIMIT;
  int saved_stdin = dup(STDIN_FILENO);
  std::vector<Sequence> sequences = read_sequences(data, size);
  std::vector<KeyEvent> events = read_events(data, size);
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
  running = true;

  // Every byte is handed out once, in order.
  std::string joined;
  for (const Sequence &seq : sequences) {
    FUZZ_CHECK(!seq.bytes.empty(), "an empty sequence");
    joined += seq.bytes;
  }
  std::string input(reinterpret_cast<const char *>(data), size);
  FUZZ_CHECK(joined == input, "the sequences are not the input in order (%zu of %zu bytes)", joined.size(), size);

  // Characters are typed exactly from the sequences that are characters:
  // no byte of an escape sequence, a cut one or a malformed character
  // becomes text; pastes hold their bytes, in their place among the keys.
  std::vector<std::string> got;
  for (KeyEvent &event : events) {
    if (event.key_type == KEY_CHAR) {
      FUZZ_CHECK(event.utf8_len >= 1 && event.utf8_len <= 4, "character of %d bytes", event.utf8_len);
      std::string bytes(event.utf8, event.utf8_len);
      FUZZ_CHECK(bytes == "\x1b" || whole_utf8(bytes), "a malformed character typed");
      FUZZ_CHECK(event.c == event.utf8[0], "c is not the first byte");
      got.push_back("c" + bytes);
    } else if (event.key_type == KEY_SPECIAL) {
      FUZZ_CHECK(event.special_key <= SK_F12 || event.special_key == SK_OTHER, "key %d", event.special_key);
      // Shift, Alt and Ctrl are bits that combine.
      FUZZ_CHECK(event.special_modifier <= (MOD_SHIFT | MOD_CTRL | MOD_ALT), "modifier %d", event.special_modifier);
    } else if (event.key_type == KEY_MOUSE) {
      FUZZ_CHECK(event.mouse_state <= MS_SCROLL && event.mouse_button <= MB_NONE, "mouse state or button");
    } else if (event.key_type == KEY_REPORT) {
      FUZZ_CHECK(event.report <= TR_FOCUS_OUT, "report %d", event.report);
    } else {
      FUZZ_CHECK(event.key_type == KEY_PASTE, "event of kind %d", event.key_type);
      FUZZ_CHECK(event.paste_len > 0 && event.paste_len <= size, "paste of %u bytes", event.paste_len);
      got.push_back("p" + std::string(event.paste, event.paste_len));
      release_event(&event);
    }
  }
  std::vector<std::string> expected = expected_events(input);
  running = true;
  size_t same = 0;
  while (same < got.size() && same < expected.size() && got[same] == expected[same]) same++;
  FUZZ_CHECK(got == expected, "%zu characters and pastes where the input holds %zu; the first difference at %zu",
             got.size(), expected.size(), same);
  return 0;
}
