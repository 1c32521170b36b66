// Many changes of the text gathered one by one and made at once: they go
// into one change set, which apply_change_set makes in one pass (from
// REBUILD_CHANGES on, by building the rope anew), so a million replacements
// cost one copy of the text instead of a million edits, and one undo step.
#include <cstdint>

#include "change_set.h"
#include "editor.h"

bool change_build_begin(ChangeBuild *build, const Knot *root, EditKind kind) {
  *build = ChangeBuild{};
  build->kind = kind;
  build->old_size = root->char_count;
  build->started = true;
  return true;
}

bool change_build_add(ChangeBuild *build, const Knot *root, const TextChange &c) {
  if (!build->started || build->old_size != root->char_count || c.start < build->copied || c.start > root->char_count ||
      c.removed > root->char_count - c.start)
    return false;
  int64_t new_size = static_cast<int64_t>(build->old_size) + build->shift + c.inserted - c.removed;
  if (new_size > static_cast<int64_t>(UINT32_MAX)) {
    build->too_large = true;
    return false;
  }
  size_t before = build->set.changes.size();
  if (!add_change(&build->set, c.start, c.removed, c.text, c.inserted)) return false;
  if (build->set.changes.size() > before) build->count++;
  build->copied = c.start + c.removed;
  build->shift += int64_t{c.inserted} - c.removed;
  return true;
}

void change_build_abandon(ChangeBuild *build) {
  build->started = false;
  build->set = ChangeSet{};
}

bool change_build_finish(Session *session, ChangeBuild *build, uint32_t cursor_after) {
  if (!build->started || build->old_size != session->buffer.text.root->char_count) {
    change_build_abandon(build);
    return false;
  }
  build->set.after.head = build->set.after.anchor = cursor_after;
  bool made = build->count == 0 || apply_change_set(session, &build->set, build->kind);
  change_build_abandon(build);
  return made;
}

bool apply_changes(Session *session, std::span<const TextChange> changes, EditKind kind, uint32_t cursor_after) {
  if (!session || !session->buffer.text.root) return false;
  if (changes.empty()) return true;
  Knot *root = session->buffer.text.root;
  ChangeBuild build;
  change_build_begin(&build, root, kind);
  for (const TextChange &c : changes) {
    if (!change_build_add(&build, root, c)) {
      if (build.too_large) show_message(&session->message, TEXT_TOO_LARGE_MESSAGE);
      change_build_abandon(&build);
      return false;
    }
  }
  return change_build_finish(session, &build, cursor_after);
}
