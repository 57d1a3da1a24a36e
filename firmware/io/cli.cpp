#include "firmware/io/cli.h"

namespace avq {

uint8_t cliMode = 0;

}  // namespace avq
