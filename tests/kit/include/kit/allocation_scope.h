#pragma once
// The scope that kit/counting_new.h's replaced operator new counts in; for
// source files of an executable whose operator new another file replaces.
namespace counting_new {
inline thread_local bool counting = false;
inline thread_local unsigned long count = 0;

struct CountAllocations {
  CountAllocations() {
    count = 0;
    counting = true;
  }
  ~CountAllocations() { counting = false; }
  unsigned long allocations() const { return count; }
};
}  // namespace counting_new

