// Replace through its keys: every replacement against PCRE2's own global
// substitution over the flat text, the question at each match, a selection
// bounding the matches, one undo step, and the real binary under tmux.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <string>
#include <vector>

#include "editor.h"
#include "tmux_session.h"
#include "view_fixture.h"

namespace {

// pcre2_substitute over the whole text with Find's compile options: the
// text it gives, or PCRE2's message for a replacement it refuses.
struct Flat {
  bool ok = false;
  std::string text;
  std::string error;
  int count = 0;
};

Flat flat_substitute(const std::string &text, const std::string &pattern, const std::string &replacement) {
  Flat out;
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code *re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), PCRE2_ZERO_TERMINATED,
                                 find_options(pattern), &code, &offset, nullptr);
  if (!re) return out;
  std::vector<char> buffer(text.size() * 4 + 4096);
  PCRE2_SIZE size = buffer.size();
  int rc = pcre2_substitute(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                            PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY, nullptr, nullptr,
                            reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                            reinterpret_cast<PCRE2_UCHAR *>(buffer.data()), &size);
  pcre2_code_free(re);
  if (rc < 0) {
    char message[160];
    pcre2_get_error_message(rc, reinterpret_cast<PCRE2_UCHAR *>(message), sizeof message);
    out.error = message;
    return out;
  }
  out.ok = true;
  out.count = rc;
  out.text.assign(buffer.data(), size);
  return out;
}

void drain(Session *editor) {
  for (int turns = 0; replace_busy(editor) && turns < 1000000; turns++) replace_work(editor);
  ASSERT_FALSE(replace_busy(editor));
}

struct SubstituteCase {
  const char *name;
  std::string text;
  const char *pattern;
  const char *replacement;
};

// `a` at the first match from the start replaces every match as PCRE2's
// global substitution does, in a rope of small leaves and with every search
// cut at each chance it has; a replacement PCRE2 refuses changes nothing and
// shows its message.
TEST(Replace, AllAsPcre2SubstitutesTheFlatText) {
  const std::string long_line = std::string(3000, 'x') + "ab" + std::string(3000, 'y');
  const SubstituteCase cases[] = {
      {"a literal", "one two one", "one", "1"},
      {"a group", "ab-cd ef-gh", "(\\w+)-(\\w+)", "$2-$1"},
      {"braced group numbers", "ab", "(a)(b)", "${2}${1}0"},
      {"a named group", "key=value", "(?<k>\\w+)=(?<v>\\w+)", "${v}=${k}"},
      {"the whole match", "cat dog", "\\w+", "<$0>"},
      {"a dollar", "price 5", "\\d", "$$$0"},
      {"empty matches everywhere", "abc", "x*", "-"},
      {"empty and real matches", "xaxxb", "x*", "-"},
      {"^ at every line", "a\nb\n\nc", "^", "> "},
      {"$ at every line", "a\nb\nc", "$", ";"},
      {"\\A only at the start", "a\na", "\\Aa", "A"},
      {"caseless without a capital", "Foo foo FOO", "foo", "bar"},
      {"a capital makes it exact", "Foo foo FOO", "Foo", "bar"},
      {"UTF-8", "naïve café", "é|ï", "[$0]"},
      {"a group that took no part", "ab", "(x)?a", "[$1]"},
      {"lookbehind across leaves", long_line, "(?<=x)a", "A"},
      {"a longer replacement", "a\nb", "\\n", " <-> "},
      {"removing", "a1b2c3", "\\d", ""},
      {"an unknown group", "abc", "b", "$9"},
      {"an unclosed brace", "abc", "b", "${1"},
      {"an unknown name", "abc", "(?<n>b)", "${m}"},
  };
  for (const SubstituteCase &c : cases) {
    Flat want = flat_substitute(c.text, c.pattern, c.replacement);
    EditorPtr editor = make_marked_editor("|" + c.text, {6, 40});
    editor->replace.least_slices = true;
    press(editor.get(), std::string("<^E>") + c.pattern + "<CR>" + c.replacement + "<CR>");
    drain(editor.get());
    if (editor->replace.stage == REPLACE_ASKING) press(editor.get(), "a");
    drain(editor.get());
    EXPECT_EQ(editor->replace.stage, REPLACE_OFF) << c.name;
    if (want.ok) {
      EXPECT_EQ(buffer_text(editor.get()), want.text) << c.name;
      EXPECT_EQ(editor->message.text, "Replaced " + std::to_string(want.count) + " of " + std::to_string(want.count))
          << c.name;
      if (want.count > 0) {
        press(editor.get(), "<^U>");
        EXPECT_EQ(buffer_text(editor.get()), c.text) << c.name << ": one undo takes every replacement back";
        press(editor.get(), "<^R>");
        EXPECT_EQ(buffer_text(editor.get()), want.text) << c.name << ": and redo makes them again";
      }
    } else {
      EXPECT_EQ(buffer_text(editor.get()), c.text) << c.name;
      EXPECT_EQ(editor->message.text, "Replace: " + want.error) << c.name;
    }
  }
}

// The question at each match: y replaces it, n skips it, q or Esc stops;
// the end tells how many of how many met; one undo takes them all back.
TEST(Replace, AnswersAtEachMatch) {
  struct AnswerCase {
    const char *name;
    std::string before;
    std::string keys;
    std::string after;
    std::string message;
  };
  const AnswerCase cases[] = {
      {"y and n", "|a a a a", "<^E>a<CR>b<CR>ynyn", "b a b |a", "Replaced 2 of 4"},
      {"from the cursor on", "a a |a a", "<^E>a<CR>b<CR>yy", "a a b b|", "Replaced 2 of 2"},
      {"q stops", "|a a a", "<^E>a<CR>b<CR>yq", "b |a a", "Replaced 1 of 2"},
      {"Esc stops", "|a a a", "<^E>a<CR>b<CR>n<Esc>", "a |a a", "Replaced 0 of 2"},
      {"a after y", "|a a a", "<^E>a<CR>bb<CR>ya", "bb bb bb|", "Replaced 3 of 3"},
      {"an empty match replaced, then the next", "|ab", "<^E>x*<CR>-<CR>yyy", "-a-b-|", "Replaced 3 of 3"},
      {"other keys wait for an answer", "|a a", "<^E>a<CR>b<CR>zx<Left>y", "b |a",
       "Replace this match? y: yes, n: no, a: all the rest, Esc or q: stop"},
      {"no match", "|abc", "<^E>z<CR>y<CR>", "|abc", "Replaced 0 of 0"},
      {"an invalid pattern stays in its prompt", "|abc", "<^E>(a<CR>", "|abc",
       "Replace: (a  (missing closing parenthesis)"},
      {"Esc in a prompt", "|abc", "<^E>b<CR>x<Esc>", "|abc", ""},
      {"an invalid replacement changes nothing", "|abc", "<^E>b<CR>$2<CR>", "|abc", "Replace: unknown substring"},
  };
  for (const AnswerCase &c : cases) {
    EditorPtr editor = make_marked_editor(c.before, {6, 80});
    editor->replace.least_slices = true;
    for (KeyEvent &key : keys(c.keys)) {
      handle_editor_event(editor.get(), key);
      release_event(&key);
      drain(editor.get());
    }
    EXPECT_EQ(marked_text(editor.get()), c.after) << c.name;
    EXPECT_EQ(editor->message.text, c.message) << c.name;
    if (editor->replace.stage == REPLACE_OFF && editor->replace.replaced > 0) {
      std::string before = c.before;
      before.erase(before.find('|'), 1);
      press(editor.get(), "<^U>");
      EXPECT_EQ(buffer_text(editor.get()), before) << c.name << ": one undo step";
    }
  }
}

// The Replace is a step of its own: typing just before it and just after
// it are undone apart from it (its answers join only each other).
TEST(Replace, TypingAroundItStaysItsOwnStep) {
  EditorPtr editor = make_marked_editor("|a a", {6, 80});
  editor->replace.least_slices = true;
  for (KeyEvent &key : keys("x<^E>a<CR>b<CR>yyz")) {
    handle_editor_event(editor.get(), key);
    release_event(&key);
    drain(editor.get());
  }
  ASSERT_EQ(buffer_text(editor.get()), "xb bz");
  const char *undone[] = {"xb b", "xa a", "a a"};
  for (const char *text : undone) {
    press(editor.get(), "<^U>");
    EXPECT_EQ(buffer_text(editor.get()), text);
  }
}

// With a selection only the matches wholly inside it are replaced: the
// last one here reaches past its end.
TEST(Replace, SelectionBoundsTheMatches) {
  EditorPtr editor = make_marked_editor("aa aa a|a aa", {6, 40});
  editor->replace.least_slices = true;
  editor->view.selection.anchor = TextPos{0, 1};
  press(editor.get(), "<^E>a+<CR>[$0]<CR>");
  drain(editor.get());
  press(editor.get(), "a");
  drain(editor.get());
  EXPECT_EQ(buffer_text(editor.get()), "a[a] [aa] aa aa");
  EXPECT_EQ(editor->message.text, "Replaced 2 of 2");
}

// In the real terminal: the prompts, the question with the match in view,
// y, n and a, Esc, and one Ctrl-U taking every replacement back.
TEST(Replace, EndToEndInTmux) {
  KnotInTmux s("foo bar foo\nfoo baz\nfoo\n", 80, 8);
  ASSERT_TRUE(s.shows(0, "foo bar foo"));
  s.key("C-e");
  ASSERT_TRUE(s.shows(7, "Replace:"));
  s.type("fo(o)");
  s.key("Enter");
  ASSERT_TRUE(s.shows(7, "With:"));
  s.type("F$1");
  s.key("Enter");
  ASSERT_TRUE(s.shows(7, "Replace this match? y: yes, n: no, a: all the rest, Esc or q: stop"));
  s.type("y");
  ASSERT_TRUE(s.shows(0, "Fo bar foo"));
  s.type("n");
  ASSERT_TRUE(s.wait_for([&] { return s.query("#{cursor_y} #{cursor_x}") == "1 0"; }));
  s.type("a");
  ASSERT_TRUE(s.shows(std::vector<std::string>{"Fo bar foo", "Fo baz", "Fo"}));
  EXPECT_TRUE(s.shows(7, "Replaced 3 of 4"));
  s.key("C-u");
  ASSERT_TRUE(s.shows(std::vector<std::string>{"foo bar foo", "foo baz", "foo"}));
  s.key("C-e");
  s.type("baz");
  s.key("Enter");
  s.type("q");
  s.key("Enter");
  ASSERT_TRUE(s.shows(7, "Replace this match? y: yes, n: no, a: all the rest, Esc or q: stop"));
  s.key("Escape");
  EXPECT_TRUE(s.shows(7, "Replaced 0 of 1"));
  s.key("C-q");
  ASSERT_TRUE(s.wait_exit());
}

} // namespace
