#pragma once
// Records whose fields are listed once, in order, by a visitFields template
// that the encoder and the decoder of a format both walk: R is the record,
// const for the encoder.
#include <concepts>
#include <type_traits>

namespace avq {

template <class R, class Record>
concept RecordOf = std::same_as<std::remove_const_t<R>, Record>;

// f(field) for each field, in order.
template <class F, class... T>
void each(F& f, T&... fields) {
    (f(fields), ...);
}

}  // namespace avq
