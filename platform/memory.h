#pragma once
#include <cstddef>
#include <vector>

namespace avq::platform {

// Asks the system to back the 2 MiB blocks that lie wholly inside [data,
// data + bytes) with large pages before anything in them is first touched:
// then a block costs one page fault instead of 512, and first touches of
// fresh memory are much of what a large mesh costs. Only a hint: where the
// system has no such pages nothing changes.
void adviseLargePages(void* data, size_t bytes);

// Room for count elements in v; room that is not in use yet is advised as above.
template <class T, class Allocator>
void reserveOnLargePages(std::vector<T, Allocator>& v, size_t count) {
    v.reserve(count);
    adviseLargePages(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(T));
}

}  // namespace avq::platform
