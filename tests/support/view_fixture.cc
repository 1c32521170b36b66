// Test helpers for the editor's view: an editor on a text, and the screen
// grid written out as text rows with the cursor marked.
#include "view_fixture.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ts.h"
#include "ui.h"

// Builds editor sessions from plain or marked strings, drives them with scripted keys, and turns
// the buffer or the screen grid back into strings a test can compare. Sessions start in the
// two-argument make_editor, which the marked and folded variants build on, and the deleter hands
// each one to free_editor. press runs a script through keys, handles each event and then releases
// it, because a paste carries malloc'd bytes. The row writers read the shared globals rows, cols
// and screen, which reset_screen sizes, so they show whatever was drawn there last. give_tree is a
// separate step for tests that need a syntax tree.
void EditorDeleter::operator()(Session *editor) const { free_editor(editor); }

EditorPtr make_editor(const std::string &text, ViewSize size) {
  // Owned from the first line, so an early exit still goes through free_editor. The braces zero
  // the plain fields, which give_tree relies on when it tests parser and tree for null.
  EditorPtr editor(new Session{});
  editor->buffer.file.path = "test";
  editor->view.size = size;
  editor->buffer.text.root = load(text.data(), static_cast<uint32_t>(text.size()), 64);
  // Where a load leaves it: the text's first place, past a byte order mark.
  put_cursor(&editor->view, TextPos{0, 0});
  return editor;
}

std::string buffer_text(Session *editor) {
  uint32_t n = editor->buffer.text.root->char_count;
  // The bytes come back in a malloc'd block that is ours to free; null gives an empty string. The
  // length is passed along so that NUL bytes in the text survive.
  char *bytes = read(editor->buffer.text.root, 0, n);
  std::string text(bytes ? bytes : "", bytes ? n : 0);
  free(bytes);
  return text;
}

// The byte where mark stands in marked once the other mark is taken out.
static size_t mark_at(const std::string &marked, const char *mark, const char *other) {
  size_t at = marked.find(mark), o = marked.find(other);
  if (at == std::string::npos) return at;
  // Only a mark standing earlier shifts this one, by its length in bytes; « takes two. In "a«bc|"
  // the bar is found at 5 and the « at 1, so the head is 5 - 2 = 3 and the anchor stays 1.
  return o != std::string::npos && o < at ? at - strlen(other) : at;
}

// mark must not be empty: find would match an empty one at 0 for ever.
static void erase_all(std::string &text, const char *mark) {
  for (size_t at; (at = text.find(mark)) != std::string::npos;) text.erase(at, strlen(mark));
}

EditorPtr make_marked_editor(const std::string &marked, ViewSize size) {
  // Both places are worked out before the marks are erased, as offsets into the text without them.
  size_t head = mark_at(marked, "|", ANCHOR_MARK), anchor = mark_at(marked, ANCHOR_MARK, "|");
  std::string text = marked;
  erase_all(text, ANCHOR_MARK);
  // Only the first bar is the mark; later ones stay in the text as ordinary characters.
  size_t bar = text.find('|');
  if (bar != std::string::npos) text.erase(bar, 1);
  EditorPtr editor = make_editor(text, size);
  Knot *root = editor->buffer.text.root;
  auto place = [root](size_t at) {
    uint32_t pos = at == std::string::npos ? 0 : static_cast<uint32_t>(at);
    uint32_t line = byte_to_line(root, pos);
    return TextPos{line, pos - line_to_byte(root, line, nullptr)};
  };
  put_cursor(&editor->view, place(head));
  // Without a « the anchor stays as put_cursor left it.
  if (anchor != std::string::npos) editor->view.selection.anchor = place(anchor);
  return editor;
}

std::string marked_text(Session *editor) {
  std::string text = buffer_text(editor);
  Knot *root = editor->buffer.text.root;
  // Added in 64 bits, so a wild byte offset cannot wrap round and pass for a place inside the
  // text.
  auto byte = [root](TextPos at) { return static_cast<uint64_t>(line_to_byte(root, at.line, nullptr)) + at.byte; };
  uint64_t head = byte(editor->view.selection.head), anchor = byte(editor->view.selection.anchor);
  // string::insert throws past the end, so a stray head or anchor is reported in the result
  // instead, where a comparison shows it.
  if (head > text.size() || anchor > text.size()) return text + "|<past the end>";
  if (anchor == head) return text.insert(head, "|");
  // The later mark first, so the earlier one's offset still holds.
  if (anchor > head) return text.insert(anchor, ANCHOR_MARK).insert(head, "|");
  // Same rule with the head later: for "abc" with the anchor at 1 and the head at 3, the bar goes
  // in first, then the «, giving "a«bc|".
  return text.insert(head, "|").insert(anchor, ANCHOR_MARK);
}

void give_tree(Session *editor) {
  // The parser, language and query are set up on the first call only; later calls just replace the
  // tree, so this can be called again after edits.
  if (!editor->buffer.colouring.parser) {
    editor->buffer.colouring.parser = ts_parser_new();
    editor->buffer.file_language = language_named("ruby");
    editor->buffer.colouring.language = tree_sitter_ruby();
    ts_parser_set_language(editor->buffer.colouring.parser, editor->buffer.colouring.language);
    editor->buffer.colouring.query =
        load_query(KNOT_SOURCE_DIR "/grammar/ruby.scm", &editor->buffer.colouring, &editor->styles);
    start_colouring(editor->buffer.text, &editor->buffer.colouring);
  }
  std::string text = buffer_text(editor);
  // The session owns its tree, so the old one goes before its pointer is overwritten. The parse
  // gets no old tree and reads the whole text afresh.
  if (editor->buffer.colouring.tree) ts_tree_delete(editor->buffer.colouring.tree);
  editor->buffer.colouring.tree =
      ts_parser_parse_string(editor->buffer.colouring.parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  // The tree is handed over with the version of the text it was parsed from, so no edit may come
  // between the parse and this call.
  share_tree(&editor->buffer.colouring, editor->buffer.colouring.tree, editor->buffer.text.version);
}

KeyEvent key_char(char c) {
  KeyEvent e{};
  e.key_type = KEY_CHAR;
  e.c = c;
  return e;
}

KeyEvent key_special(uint8_t key, uint8_t modifier) {
  KeyEvent e{};
  e.key_type = KEY_SPECIAL;
  e.special_key = key;
  e.special_modifier = modifier;
  return e;
}

KeyEvent key_paste(const std::string &text) {
  KeyEvent e{};
  e.key_type = KEY_PASTE;
  // malloc(0) may return null, which memcpy must not be given, so an empty paste still gets one
  // byte; paste_len stays 0.
  e.paste = static_cast<char *>(malloc(text.size() ? text.size() : 1));
  memcpy(e.paste, text.data(), text.size());
  e.paste_len = static_cast<uint32_t>(text.size());
  return e;
}

void reset_screen(uint32_t r, uint32_t c) {
  init_screen(r, c);
  // -1 lies outside every row and column, so a cursor left by an earlier test does not carry over.
  set_cursor(-1, -1, 0);
}

std::vector<std::string> grid_rows() {
  CursorPlace place = cursor_place();
  std::vector<std::string> out;
  for (uint32_t r = 0; r < rows; r++) {
    std::string row;
    for (uint32_t c = 0; c < cols; c++) {
      // Tested before continuations are skipped, so a cursor on the second column of a wide
      // cluster still shows, just after the cluster's text. Three columns holding "ab" with the
      // cursor in column 1 give "a^b |".
      if (place.show && place.row == static_cast<int>(r) && place.col == static_cast<int>(c)) row += "^";
      const ScreenCell &cell = screen[static_cast<size_t>(r) * cols + c];
      // A wide cluster's text stands for its continuations too.
      if (cell.width == 0) continue;
      row += cell.utf8.empty() ? " " : cell.utf8;
    }
    // The loop stops at cols - 1, so a cursor one past the right edge needs its own test.
    if (place.show && place.row == static_cast<int>(r) && place.col == static_cast<int>(cols)) row += "^";
    out.push_back(row + "|");
  }
  return out;
}

EditorPtr make_editor(const std::string &text, ViewSize size, const std::vector<Fold> &folds, TextPos cursor,
                      ScrollPos scroll) {
  EditorPtr editor = make_editor(text, size);
  for (const Fold &f : folds) fold_in_view(&editor->view, f.start, f.end);
  put_cursor(&editor->view, cursor);
  // Set last, so it holds whatever the folds and the cursor did to the scroll.
  editor->view.scroll = scroll;
  return editor;
}

// Also the base for clicks and drags in keys, which overwrite the button, state and position.
KeyEvent mouse() {
  KeyEvent e{};
  e.key_type = KEY_MOUSE;
  e.mouse_button = MB_NONE;
  e.mouse_state = MS_RELEASE;
  return e;
}

static KeyEvent wheel(uint8_t direction) {
  KeyEvent e{};
  e.key_type = KEY_MOUSE;
  e.mouse_state = MS_SCROLL;
  e.mouse_button = MB_SCROLL;
  e.mouse_direction = direction;
  return e;
}

// bytes must hold at least one byte and fit in e.utf8; c gets the lead byte as well. keys passes
// the two to four bytes that utf8_at measured.
KeyEvent utf8_char(const std::string &bytes) {
  KeyEvent e = key_char(bytes[0]);
  e.utf8_len = static_cast<uint8_t>(bytes.size());
  memcpy(e.utf8, bytes.data(), bytes.size());
  return e;
}

// The bytes of the UTF-8 character at s[i], when one whole one starts there.
static size_t utf8_at(const std::string &s, size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  // The lead byte tells the length. ASCII and continuation bytes give 0, as do 0xC0 and 0xC1,
  // which could only begin overlong forms. "é" is C3 A9, so it needs 2.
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
  // None of these events owns memory, so the one static table can be copied from on every call.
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
      {"<PgUp>", key_special(SK_PAGE_UP)},
      {"<PgDn>", key_special(SK_PAGE_DOWN)},
      {"<Other>", key_special(SK_OTHER)},
      {"<F1>", key_special(SK_F1)},
      {"<F5>", key_special(SK_F1 + 4)},
      {"<Mouse>", mouse()},
      {"<WheelUp>", wheel(SD_UP)},
      {"<WheelDown>", wheel(SD_DOWN)},
  };
  // Keys with modifiers: "<S-C-Left>", "<A-Up>", "<C-BS>", "<S-Tab>".
  struct Special {
    const char *name;
    uint8_t key;
  };
  static const Special specials[] = {{"Up>", SK_UP},        {"Down>", SK_DOWN},      {"Left>", SK_LEFT},
                                     {"Right>", SK_RIGHT},  {"Home>", SK_HOME},      {"End>", SK_END},
                                     {"PgUp>", SK_PAGE_UP}, {"PgDn>", SK_PAGE_DOWN}, {"Del>", SK_DELETE},
                                     {"BS>", SK_BACKSPACE}, {"Tab>", SK_BACKTAB}};
  // Reads a modified key at text[i] and returns the bytes it took, or 0 when none stands there.
  // "<S-C-Left>" takes two letter-and-dash pairs, leaving j at 5, then matches "Left>" and returns
  // 10.
  auto modified = [](const std::string &text, size_t i, KeyEvent *event) -> size_t {
    if (text[i] != '<') return 0;
    uint8_t mods = 0;
    size_t j = i + 1;
    for (; j + 1 < text.size() && text[j + 1] == '-'; j += 2) {
      char m = text[j];
      mods |= m == 'S' ? MOD_SHIFT : m == 'C' ? MOD_CTRL : m == 'A' ? MOD_ALT : 0;
    }
    // No modifier was read, so plain names such as "<Left>" are left to the named table.
    if (j == i + 1) return 0;
    // Each name includes its ">", so a match also proves the key is closed. Tab becomes SK_BACKTAB
    // without the modifiers read.
    for (const Special &k : specials)
      if (text.compare(j, strlen(k.name), k.name) == 0) {
        *event = k.key == SK_BACKTAB ? key_special(SK_BACKTAB) : key_special(k.key, mods);
        return j + strlen(k.name) - i;
      }
    return 0;
  };
  std::vector<KeyEvent> out;
  for (size_t i = 0; i < script.size();) {
    KeyEvent special{};
    if (size_t used = modified(script, i, &special)) {
      out.push_back(special);
      i += used;
      continue;
    }
    bool found = false;
    for (const Named &n : named) {
      std::string name = n.name;
      // compare stops at the end of the script, so a name cut short there does not match and needs
      // no length check.
      if (script.compare(i, name.size(), name) == 0) {
        out.push_back(n.event);
        i += name.size();
        found = true;
        break;
      }
    }
    if (found) continue;
    if (script.compare(i, 2, "<^") == 0 && i + 4 <= script.size() && script[i + 3] == '>') {
      // Keeps the low five bits, as Ctrl does on a terminal: "A" is 0x41 and gives 0x01.
      out.push_back(key_char(static_cast<char>(script[i + 2] & 0x1F)));
      i += 4;
      continue;
    }
    unsigned x, y;
    // sscanf does not count %n in its result, so used staying 0 is the one sign that the closing
    // ">" was missing. "<Click:3,4>" sets it to 11; without the ">" the text is typed character by
    // character.
    int used = 0;
    bool drag = script.compare(i, 6, "<Drag:") == 0 &&
                sscanf(script.c_str() + i, "<Drag:%u,%u>%n", &x, &y, &used) == 2 && used > 0;
    if (drag || (script.compare(i, 7, "<Click:") == 0 &&
                 sscanf(script.c_str() + i, "<Click:%u,%u>%n", &x, &y, &used) == 2 && used > 0)) {
      KeyEvent e = mouse();
      e.mouse_button = MB_LEFT;
      e.mouse_state = drag ? MS_DRAG : MS_PRESS;
      e.mouse_x = x;
      e.mouse_y = y;
      out.push_back(e);
      i += static_cast<size_t>(used);
      continue;
    }
    if (script.compare(i, 7, "<Paste>") == 0) {
      size_t end = script.find("</Paste>", i);
      out.push_back(key_paste(script.substr(i + 7, end - i - 7)));
      i = end + 8;
      continue;
    }
    if (size_t n = utf8_at(script, i)) {
      out.push_back(utf8_char(script.substr(i, n)));
      i += n;
      continue;
    }
    // One byte typed as it is: ASCII, a "<" that begins no known name, or a byte that starts no
    // whole UTF-8 character.
    out.push_back(key_char(script[i++]));
  }
  return out;
}

EditorPtr make_marked_editor(const std::string &marked, ViewSize size, const std::vector<Fold> &folds, TopRow top) {
  EditorPtr editor = make_marked_editor(marked, size);
  for (const Fold &f : folds) fold_in_view(&editor->view, f.start, f.end);
  // The row becomes an offset in columns: row 2 of a 40-column view gives 80. A width of 0 counts
  // as 1.
  editor->view.scroll = ScrollPos{top.line, top.row * (size.cols ? size.cols : 1)};
  return editor;
}

void press(Session *editor, const std::string &script) {
  for (KeyEvent &key : keys(script)) {
    handle_editor_event(editor, key);
    // Only after handling, since a paste's bytes must last until then.
    release_event(&key);
  }
}

std::string case_name(const char *name) {
  std::string out;
  // The cast matters: isalnum is undefined for negative values, which bytes above 127 can be as
  // plain char. Names differing only in punctuation come out alike, "a-b" and "a b" both as "a_b".
  for (const char *p = name; *p; p++) out += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return out;
}

std::vector<std::string> styled_rows(const std::vector<NamedStyle> &styles) {
  std::vector<std::string> out;
  for (uint32_t r = 0; r < rows; r++) {
    std::string row, run;
    const char *name = nullptr;
    for (uint32_t c = 0; c < cols; c++) {
      const ScreenCell &cell = screen[static_cast<size_t>(r) * cols + c];
      if (cell.width == 0) continue;
      // A cell must match in foreground, background and flags; when two styles are equal, the
      // first listed gives the name.
      const char *here = "?";
      for (const NamedStyle &s : styles)
        if (cell.fg == s.style->fg && cell.bg == s.style->bg && cell.flags == s.style->flags) {
          here = s.name;
          break;
        }
      // Names are compared as text, so neighbouring styles that share a name join into one run.
      // Two cells in a style named K and one in none listed give "{ab:K}{c:?}".
      if (name && strcmp(name, here) != 0) {
        row += "{" + run + ":" + name + "}";
        run.clear();
      }
      name = here;
      run += cell.utf8.empty() ? " " : cell.utf8;
    }
    // The last run has no change after it to close it. name is still null only when the row had no
    // cells to show, which leaves the string empty.
    if (name) row += "{" + run + ":" + name + "}";
    out.push_back(row);
  }
  return out;
}
