// The buffer's format at open: how its file is written, from the text's own
// bytes.
#include "editor.h"
#include "text_format.h"

std::string settle_file_format(Buffer *buffer) {
  FileFormat &format = buffer->format;
  first_line_end(buffer->text.root, &format.line_end);
  return {};
}
