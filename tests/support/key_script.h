// Keys written as text for key tests: "ab<BS><CR>" and the like.
#pragma once

#include <string>
#include <vector>

#include "ui.h"

// (key_char and key_special are in view_fixture.h.)
KeyEvent mouse();
KeyEvent utf8_char(const std::string &bytes);

// Keys written as text: "<BS>", "<Tab>", "<CR>", "<Esc>", "<Left>" and the
// like stand for their keys, "<^A>" for a control byte, "<Paste>...</Paste>"
// for a paste of what stands between (its bytes from malloc: release_event);
// every other character is typed.
std::vector<KeyEvent> keys(const std::string &script);
