// Text of one language that holds text of another: HTML's <script> and
// <style> contents coloured as JavaScript and CSS. The host language's
// injection query (its package's injections.scm) finds the nodes; each is
// parsed on its own as the language the pattern's #set! injection.language
// names, and that language's highlight query colours it. Defined in
// ts_injection.cc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tree_sitter/api.h>

#include "query_reading.h"

// One language found inside the host's text: its parser (the worker's) and
// its highlight query, whose styles lie in the host colouring's table, read
// through reading.
struct InjectedLanguage {
  const char *name = nullptr;
  TSParser *parser = nullptr;
  TSQuery *query = nullptr;
  QueryReading reading;
};

// The injections of a colouring; empty when its language has none. Set when
// the buffer is made, before the worker starts; never changed after.
struct Injections {
  TSQuery *content_query = nullptr;      // the host grammar's: @injection.content nodes
  uint32_t content_capture = UINT32_MAX; // the id of @injection.content in it
  std::vector<int32_t> by_pattern;       // the injected language of each of its patterns; -1: none
  std::vector<InjectedLanguage> languages;
};
