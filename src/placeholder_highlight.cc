// Placeholder until highlighting lands.
#include "ts.h"


void ts_collect_spans(Editor *) {}
