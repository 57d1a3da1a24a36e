#pragma once

namespace avq {

// The release of the whole system: the library's version query, the runtime
// folder's name and the preset root's marker all use this one text.
constexpr char kVersionText[] = "1.5.1";

}  // namespace avq
