#pragma once
// nth-element selection over records that live in several arrays at once.
//
// Step for step the introspective selection of the C++ library we build with
// (libstdc++: median-of-three pivot moved to the front, unguarded partition,
// heap selection once the depth limit is spent, insertion sort of the last
// three), so that it leaves every record exactly where std::nth_element would
// leave it: the tree built with it is the tree built with std::nth_element.
// Only comparisons decide where records go, so the records themselves may be
// anything that Rows moves together.
//
// Rows provides, for positions i and j:
//   bool less(i, j), void swap(i, j), void move(to, from),
//   Value take(i), void put(i, value),
//   bool lessValue(value, j) and bool lessThanValue(i, value).
#include <cstddef>
#include <cstdint>

namespace avq::nth {

using Index = std::ptrdiff_t;

// The depth limit of std::nth_element: twice the base-2 logarithm.
inline Index depthLimit(Index count) { return 2 * (63 - __builtin_clzll(static_cast<unsigned long long>(count))); }

template <class Rows>
void moveMedianToFirst(Rows& rows, Index result, Index a, Index b, Index c) {
    if (rows.less(a, b)) {
        if (rows.less(b, c))
            rows.swap(result, b);
        else if (rows.less(a, c))
            rows.swap(result, c);
        else
            rows.swap(result, a);
    } else if (rows.less(a, c)) {
        rows.swap(result, a);
    } else if (rows.less(b, c)) {
        rows.swap(result, c);
    } else {
        rows.swap(result, b);
    }
}

// Partitions [first, last) around the record at pivot, which lies before first.
template <class Rows>
Index unguardedPartition(Rows& rows, Index first, Index last, Index pivot) {
    while (true) {
        while (rows.less(first, pivot)) ++first;
        --last;
        while (rows.less(pivot, last)) --last;
        if (!(first < last)) return first;
        rows.swap(first, last);
        ++first;
    }
}

template <class Rows>
void insertionSort(Rows& rows, Index first, Index last) {
    if (first == last) return;
    for (Index i = first + 1; i != last; ++i) {
        auto value = rows.take(i);
        if (rows.lessValue(value, first)) {
            for (Index k = i; k > first; --k) rows.move(k, k - 1);
            rows.put(first, value);
            continue;
        }
        Index hole = i, next = i - 1;
        while (rows.lessValue(value, next)) {
            rows.move(hole, next);
            hole = next;
            --next;
        }
        rows.put(hole, value);
    }
}

// Heap positions count from base.
template <class Rows, class Value>
void pushHeap(Rows& rows, Index base, Index hole, Index top, const Value& value) {
    Index parent = (hole - 1) / 2;
    while (hole > top && rows.lessThanValue(base + parent, value)) {
        rows.move(base + hole, base + parent);
        hole = parent;
        parent = (hole - 1) / 2;
    }
    rows.put(base + hole, value);
}

template <class Rows, class Value>
void adjustHeap(Rows& rows, Index base, Index hole, Index length, const Value& value) {
    const Index top = hole;
    Index second = hole;
    while (second < (length - 1) / 2) {
        second = 2 * (second + 1);
        if (rows.less(base + second, base + second - 1)) --second;
        rows.move(base + hole, base + second);
        hole = second;
    }
    if ((length & 1) == 0 && second == (length - 2) / 2) {
        second = 2 * (second + 1);
        rows.move(base + hole, base + second - 1);
        hole = second - 1;
    }
    pushHeap(rows, base, hole, top, value);
}

template <class Rows>
void heapSelect(Rows& rows, Index first, Index middle, Index last) {
    const Index length = middle - first;
    if (length >= 2) {
        for (Index parent = (length - 2) / 2;; --parent) {
            const auto value = rows.take(first + parent);
            adjustHeap(rows, first, parent, length, value);
            if (parent == 0) break;
        }
    }
    for (Index i = middle; i < last; ++i) {
        if (!rows.less(i, first)) continue;
        const auto value = rows.take(i);
        rows.move(i, first);
        adjustHeap(rows, first, 0, length, value);
    }
}

// Puts at nth the record that a full sort by less would put there, no greater
// one before it and no smaller one after it. depth is std::nth_element's
// limit unless a test asks for another.
template <class Rows>
void selectNth(Rows& rows, Index first, Index nth, Index last, Index depth = -1) {
    if (first == last || nth == last) return;
    if (depth < 0) depth = depthLimit(last - first);
    while (last - first > 3) {
        if (depth == 0) {
            heapSelect(rows, first, nth + 1, last);
            rows.swap(first, nth);
            return;
        }
        --depth;
        moveMedianToFirst(rows, first, first + 1, first + (last - first) / 2, last - 1);
        const Index cut = unguardedPartition(rows, first + 1, last, first);
        if (cut <= nth)
            first = cut;
        else
            last = cut;
    }
    insertionSort(rows, first, last);
}

}  // namespace avq::nth
