// Keys written as text for key tests.
#include "key_script.h"

#include <cstdlib>
#include <cstring>

#include "view_fixture.h"

KeyEvent mouse() {
  KeyEvent e{};
  e.key_type = KEY_MOUSE;
  e.mouse_button = MB_LEFT;
  e.mouse_state = MS_PRESS;
  return e;
}

// Expects one whole character of 1 to 4 bytes: bytes[0] is read unchecked and the rest is copied
// into the event's fixed array.
KeyEvent utf8_char(const std::string &bytes) {
  KeyEvent e = key_char(bytes[0]);
  e.utf8_len = static_cast<uint8_t>(bytes.size());
  memcpy(e.utf8, bytes.data(), bytes.size());
  return e;
}

// The bytes of the UTF-8 character at s[i], when one whole one starts there.
static size_t utf8_at(const std::string &s, size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xC3 means 2, 0xE2 means 3. ASCII, continuation bytes and 0xC0
  // or 0xC1, which only start overlong forms, give 0, and the caller then sends the byte as a
  // plain key.
  size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
  if (need == 0 || i + need > s.size()) return 0;
  for (size_t k = 1; k < need; k++)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return need;
}

std::vector<KeyEvent> keys(const std::string &script) {
  struct Named {
    const char *name;
    KeyEvent event;
  };
  // Every name ends in its only '>', so none is a prefix of another and the order of the table
  // does not matter.
  static const Named named[] = {
      {"<BS>", key_char(127)},
      {"<Tab>", key_char('\t')},
      {"<CR>", key_char('\r')},
      {"<LF>", key_char('\n')},
      {"<Esc>", key_char(27)},
      {"<Up>", key_special(SK_UP)},
      {"<Down>", key_special(SK_DOWN)},
      {"<Left>", key_special(SK_LEFT)},
      {"<Right>", key_special(SK_RIGHT)},
      {"<S-Right>", key_special(SK_RIGHT, MOD_SHIFT)},
      {"<Del>", key_special(SK_DELETE)},
      {"<C-Del>", key_special(SK_DELETE, MOD_CTRL)},
      {"<Home>", key_special(SK_HOME)},
      {"<End>", key_special(SK_END)},
      {"<S-End>", key_special(SK_END, MOD_SHIFT)},
      {"<C-Home>", key_special(SK_HOME, MOD_CTRL)},
      {"<C-End>", key_special(SK_END, MOD_CTRL)},
      {"<Other>", key_special(SK_OTHER)},
      {"<Mouse>", mouse()},
  };
  std::vector<KeyEvent> out;
  for (size_t i = 0; i < script.size();) {
    bool found = false;
    for (const Named &n : named) {
      std::string name = n.name;
      if (script.compare(i, name.size(), name) == 0) {
        out.push_back(n.event);
        i += name.size();
        found = true;
        break;
      }
    }
    if (found) continue;
    // Keeps the low five bits, as a terminal does for Ctrl: <^A> gives 1, and so does <^a>. The
    // length test comes before script[i + 3] is read.
    if (script.compare(i, 2, "<^") == 0 && i + 4 <= script.size() && script[i + 3] == '>') {
      out.push_back(key_char(static_cast<char>(script[i + 2] & 0x1F)));
      i += 4;
      continue;
    }
    if (script.compare(i, 7, "<Paste>") == 0) {
      size_t end = script.find("</Paste>", i);
      // For "<Paste>ab</Paste>" at 0, end is 9, the text is the 2 bytes from 7, and reading
      // resumes at 17. Key names inside the paste stay plain text. The closing tag must be
      // present.
      std::string text = script.substr(i + 7, end - i - 7);
      KeyEvent e{};
      e.key_type = KEY_PASTE;
      // The extra byte keeps the request above zero for an empty paste. No terminator is written,
      // so paste_len alone marks the end. The buffer is not freed here; it leaves with the event.
      e.paste = static_cast<char *>(malloc(text.size() + 1));
      memcpy(e.paste, text.data(), text.size());
      e.paste_len = static_cast<uint32_t>(text.size());
      out.push_back(e);
      i = end + 8;
      continue;
    }
    if (size_t n = utf8_at(script, i)) {
      out.push_back(utf8_char(script.substr(i, n)));
      i += n;
      continue;
    }
    // Whatever matched nothing above goes out as a single byte, so a '<' that opens no known name
    // is typed as itself.
    out.push_back(key_char(script[i++]));
  }
  return out;
}
