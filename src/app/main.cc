// Entry point: knot [path]
#include "app.h"

int main(int argc, char **argv) { return run_editor(argc, argv); }
