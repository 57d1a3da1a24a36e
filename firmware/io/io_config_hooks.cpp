// Least forms of the hooks above; each module's own definition replaces them.
#include "firmware/io/io_config_hooks.h"

#define AVQ_LEAST_FORM __attribute__((weak))

namespace avq {

AVQ_LEAST_FORM void collectActiveBoxes() {}
AVQ_LEAST_FORM void beepTimes(uint8_t) {}
AVQ_LEAST_FORM void bindMspDisplaySerial(int32_t) {}

}  // namespace avq
