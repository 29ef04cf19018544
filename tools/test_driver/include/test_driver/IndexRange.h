#pragma once

#include <cstdint>
#include <iterator>

namespace Ondara::TestDriver {

/// The ascending integers first, first + 1, ..., last - 1, for walking the channel numbers with a
/// range-for. A range that would count down is a programming error and throws.
class IndexRange {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::int64_t;
    using difference_type = std::int64_t;
    using pointer = const std::int64_t*;
    using reference = std::int64_t;

    explicit Iterator(std::int64_t value) : current(value) {}
    std::int64_t operator*() const { return current; }
    Iterator& operator++() {
      ++current;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++current;
      return before;
    }
    bool operator==(const Iterator& other) const { return current == other.current; }
    bool operator!=(const Iterator& other) const { return current != other.current; }

   private:
    std::int64_t current;
  };

  /// Throws std::runtime_error "Cannot count down " when last is below first.
  IndexRange(std::int64_t first, std::int64_t last);

  Iterator begin() const { return Iterator(first); }
  Iterator end() const { return Iterator(last); }

 private:
  std::int64_t first;
  std::int64_t last;
};

}  // namespace Ondara::TestDriver
