// Placeholder until highlighting lands.
#include "ts.h"

TSQuery *load_query(const char *, Editor *) { return nullptr; }
void ts_collect_spans(Editor *) {}
