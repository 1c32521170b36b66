// A first-in first-out queue of values shared between threads; never waits.
#pragma once

#include <deque>
#include <mutex>
#include <queue>

template <typename T> struct Queue {
  std::queue<T, std::deque<T>> items;
  std::mutex mutex;

  // Copies value in at the back. Out of memory drops the value rather than
  // letting an exception cross the caller.
  void push(const T &value) {
    std::lock_guard<std::mutex> lock(mutex);
    try {
      items.push(value);
    } catch (...) {
    }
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
