// The text of a buffer as the threads share it: the rope, the lock that
// guards it, its version, and the changes the worker's tree has yet to take.
#pragma once

#include <cstdint>
#include <shared_mutex>

#include <tree_sitter/api.h>

#include "queue.h"
#include "rope.h"

// A place in the text: a line, and a byte offset in it.
struct TextPos {
  uint32_t line;
  uint32_t byte;
  bool operator==(const TextPos &) const = default;
};

// The main thread is the only writer: it changes root and version holding
// text_lock exclusively, and reads them with no lock. The frames hold the
// lock shared while they read the rope; the worker holds it shared while it
// copies the text and takes the pending edits.
struct Text {
  Knot *root = nullptr;
  std::shared_mutex text_lock;
  uint64_t version = 0; // bumped by every change of the text
  // The tree's edit record of every change the worker has not taken yet,
  // pushed under text_lock with the change, so the worker never copies a text
  // that holds a change its queue does not.
  Queue<TSInputEdit> pending;
};
