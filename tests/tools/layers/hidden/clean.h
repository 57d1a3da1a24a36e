#pragma once
// Every declaration here is this module's own or no free function: passes.
#define FIXTURE_DECLARE(name) int name()
extern "C" int exported_value(void);
extern "C" {
int exported_count(void);
}
namespace fixture {
struct Gauge {
    int reading() const;
};
int reading();
int convert(int value);
int pending();
inline int twice(int value) { return 2 * value; }
extern int (*hook)(int value);
using Handler = void (*)(int value);
FIXTURE_DECLARE(made);
}  // namespace fixture
