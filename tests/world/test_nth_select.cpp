/*
 * Checks that nth::selectNth, run over two parallel arrays, leaves every record in exactly the
 * same slot as libstdc++'s introselect. The check covers six key shapes, twelve sizes, four nth
 * positions and five depth limits. Each record carries its starting index as an id, so comparing
 * id sequences also catches any difference in where equal keys land. libraryOrder and splitOrder
 * each select on their own copy of the input and return the resulting id order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "world/nth_select.h"

namespace avq {
namespace {

// A key and the record's identity, so that equal keys stay told apart.
struct Record {
    float key;
    // The record's index in the array shaped built, so ids are distinct even when keys tie.
    uint32_t id;
};

// The records in two arrays, moved together.
struct SplitRows {
    // References to the caller's vectors: the adapter owns nothing, and every swap, move or put by
    // selectNth lands directly in them.
    std::vector<float>& keys;
    std::vector<uint32_t>& ids;

    using Value = std::pair<float, uint32_t>;
    // Ordering looks at keys only, the same as libraryOrder's comparator, so ids never influence
    // where a record goes.
    bool less(nth::Index a, nth::Index b) const { return keys[a] < keys[b]; }
    bool lessValue(const Value& v, nth::Index b) const { return v.first < keys[b]; }
    bool lessThanValue(nth::Index a, const Value& v) const { return keys[a] < v.first; }
    // Both arrays must be swapped together, or ids would drift away from their keys and the
    // comparison would fail.
    void swap(nth::Index a, nth::Index b) {
        std::swap(keys[a], keys[b]);
        std::swap(ids[a], ids[b]);
    }
    // Overwrites row to with row from; the from row keeps its values.
    void move(nth::Index to, nth::Index from) {
        keys[to] = keys[from];
        ids[to] = ids[from];
    }
    // take copies a row out and put writes a saved row back, keys and ids together.
    Value take(nth::Index i) const { return {keys[i], ids[i]}; }
    void put(nth::Index i, const Value& v) { keys[i] = v.first, ids[i] = v.second; }
};

// Builds n records whose keys follow the chosen pattern, with id equal to position; for example,
// shape 2 with n = 7 gives keys 0,0,0,1,1,1,2.
std::vector<Record> shaped(int shape, size_t n, std::mt19937& rng) {
    std::vector<Record> out(n);
    std::uniform_int_distribution<int> few(0, 3), many(0, 1000000);
    for (size_t i = 0; i < n; ++i) {
        float k = 0;
        switch (shape) {
        case 0:
            k = static_cast<float>(few(rng));
            break;  // heavy ties
        case 1:
            k = static_cast<float>(many(rng));
            break;  // mostly distinct
        case 2:
            k = static_cast<float>(i / 3);
            break;  // sorted with ties
        case 3:
            k = static_cast<float>(n - i);
            break;  // reversed
        case 4:
            // With n = 5 this gives 0,1,2,2,1; n - i cannot underflow because i < n.
            k = static_cast<float>(std::min(i, n - i));
            break;  // organ pipe
        default:
            k = 1;
            break;  // all equal
        }
        out[i] = {k, static_cast<uint32_t>(i)};
    }
    return out;
}

// The library's own selection, run with the given depth limit (-1: the one
// std::nth_element uses).
std::vector<uint32_t> libraryOrder(std::vector<Record> v, size_t nth, long depth) {
    auto less = [](const Record& l, const Record& r) { return l.key < r.key; };
    // A negative depth defers to std::nth_element's own limit. An empty input, or nth at the end,
    // skips selection and returns the ids in input order.
    if (depth < 0)
        std::nth_element(v.begin(), v.begin() + static_cast<long>(nth), v.end(), less);
    else if (!v.empty() && nth < v.size())
        std::__introselect(v.begin(), v.begin() + static_cast<long>(nth), v.end(), depth,
                           __gnu_cxx::__ops::__iter_comp_iter(less));
    std::vector<uint32_t> ids;
    for (const Record& r : v) ids.push_back(r.id);
    return ids;
}

// Copies the records into separate key and id arrays and selects over the range [0, size).
std::vector<uint32_t> splitOrder(const std::vector<Record>& v, size_t nth, long depth) {
    std::vector<float> keys;
    std::vector<uint32_t> ids;
    for (const Record& r : v) keys.push_back(r.key), ids.push_back(r.id);
    SplitRows rows{keys, ids};
    nth::selectNth(rows, 0, static_cast<nth::Index>(nth), static_cast<nth::Index>(v.size()), depth);
    return ids;
}

// Every record ends where std::nth_element leaves it, also once the depth
// limit is spent and the heap selection takes over.
TEST(NthSelect, LeavesEveryRecordWhereTheLibrarySelectionDoes) {
    // The fixed seed makes the random shapes 0 and 1 the same on every run.
    std::mt19937 rng(2024);
    const size_t sizes[] = {0, 1, 2, 3, 4, 5, 7, 16, 17, 100, 1001, 5000};
    const long depths[] = {-1, 0, 1, 2, 5};
    for (int shape = 0; shape < 6; ++shape) {
        for (size_t n : sizes) {
            const std::vector<Record> v = shaped(shape, n, rng);
            // For n = 100 the positions are 0, 50, 99 and 33. When n is 0 or 1 all four are 0, so
            // the same case simply repeats.
            for (size_t nth : {size_t{0}, n / 2, n > 0 ? n - 1 : 0, n / 3}) {
                for (long depth : depths) {
                    SCOPED_TRACE(testing::Message()
                                 << "shape " << shape << " n " << n << " nth " << nth << " depth " << depth);
                    // ASSERT stops at the first mismatch, and the trace above names its shape,
                    // size, position and depth.
                    ASSERT_EQ(splitOrder(v, nth, depth), libraryOrder(v, nth, depth));
                }
            }
        }
    }
}

}  // namespace
}  // namespace avq
