// A first-in first-out queue of values shared between threads; never waits.
#pragma once

#include <deque>
#include <mutex>
#include <queue>

template <typename T> struct Queue {
  std::queue<T, std::deque<T>> items;
  std::mutex mutex;

  // Copies value in at the back. Returns whether the queue was empty before:
  // a consumer that drains until pop fails and then sleeps needs waking only
  // then. Out of memory drops the value (and returns false) rather than
  // letting an exception cross the caller.
  bool push(const T &value) {
    std::lock_guard<std::mutex> lock(mutex);
    bool was_empty = items.empty();
    try {
      items.push(value);
    } catch (...) {
      return false;
    }
    return was_empty;
  }

  // Whether nothing is queued at this moment.
  bool empty() {
    std::lock_guard<std::mutex> lock(mutex);
    return items.empty();
  }

  // Copies the oldest value into out and returns true; false at once, out
  // untouched, when empty.
  bool pop(T &out) {
    std::lock_guard<std::mutex> lock(mutex);
    if (items.empty()) return false;
    out = items.front();
    items.pop();
    return true;
  }
};
