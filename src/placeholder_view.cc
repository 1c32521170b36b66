// Placeholder until the view lands.
#include "editor.h"

void handle_editor_event(Editor *, KeyEvent) {}
void render_editor(Editor *) {}
