// First form: flights are not counted.
#include "firmware/flight/flight_statistics.h"

namespace avq::fw {

void beginStatsFlight() {}
void endStatsFlight() {}

}  // namespace avq::fw
