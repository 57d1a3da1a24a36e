/*
 * The main job as a game does it: loads libaviqor.so by path (dlopen and the
 * public header only), creates the drone, flies it with its own radio
 * channels and reads every frame back. It arms on AUX1 once nothing blocks
 * arming, flies in ANGLE mode (AUX2) and holds 2 m above its start with a
 * throttle that a simple altitude hold on the frame's height finds, for 20 s
 * of simulated time in manual timing. Once a simulated second it prints the
 * pose, attitude, battery and arming state.
 *
 * usage: aviqor-demo <libaviqor.so> <data folder> [seconds]
 * Exits 0 when the drone was armed and held its height within 0.5 m over the
 * last 5 s; 1 otherwise; 2 for bad arguments.
 */
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "aviqor.h"

#define STEP_SECONDS 0.01f
#define HOLD_HEIGHT 2.0f    /* m above the start */
#define HOLD_TOLERANCE 0.5f /* m */
#define JUDGED_SECONDS 5.0

enum { ROLL, PITCH, THROTTLE, YAW, AUX1, AUX2, CHANNELS = 12 };

static struct {
    const char* (*last_error)(void);
    void (*global_config_defaults)(avq_global_config*);
    int (*global_init)(const avq_global_config*);
    int (*global_terminate)(void);
    void (*drone_desc_defaults)(avq_drone_desc*);
    int (*drone_create)(const avq_drone_desc*, avq_drone**);
    int (*drone_delete)(avq_drone*);
    int (*step)(float);
    void (*input_set_channels)(const float*, unsigned);
    int (*drone_tick)(avq_drone*, float, avq_frame*);
} api;

static void* library;

static void* symbol(const char* name) {
    void* address = dlsym(library, name);
    if (!address) {
        fprintf(stderr, "missing export %s\n", name);
        exit(1);
    }
    return address;
}

static void check(const char* what, int result) {
    if (result != AVQ_OK) {
        fprintf(stderr, "%s failed: %s\n", what, api.last_error());
        exit(1);
    }
}

static void load(const char* path) {
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        exit(1);
    }
    *(void**)&api.last_error = symbol("avq_last_error");
    *(void**)&api.global_config_defaults = symbol("avq_global_config_defaults");
    *(void**)&api.global_init = symbol("avq_global_init");
    *(void**)&api.global_terminate = symbol("avq_global_terminate");
    *(void**)&api.drone_desc_defaults = symbol("avq_drone_desc_defaults");
    *(void**)&api.drone_create = symbol("avq_drone_create");
    *(void**)&api.drone_delete = symbol("avq_drone_delete");
    *(void**)&api.step = symbol("avq_step");
    *(void**)&api.input_set_channels = symbol("avq_input_set_channels");
    *(void**)&api.drone_tick = symbol("avq_drone_tick");
}

static float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

/* Throttle stick (0..1) that holds a height: the height error asks for a
 * climb rate, and an integrating rate loop finds the hover throttle. */
static float holdHeight(float* integral, float error, float climbRate, float dt) {
    const float wanted = clampf(2.0f * error, -1.5f, 1.5f);
    const float rateError = wanted - climbRate;
    *integral = clampf(*integral + 0.4f * rateError * dt, 0.05f, 0.8f);
    return clampf(*integral + 0.12f * rateError, 0.0f, 1.0f);
}

/* v turned by the unit quaternion q (x, y, z, w). */
static void rotate(const float q[4], const float v[3], float out[3]) {
    const float t[3] = {2 * (q[1] * v[2] - q[2] * v[1]), 2 * (q[2] * v[0] - q[0] * v[2]),
                        2 * (q[0] * v[1] - q[1] * v[0])};
    out[0] = v[0] + q[3] * t[0] + (q[1] * t[2] - q[2] * t[1]);
    out[1] = v[1] + q[3] * t[1] + (q[2] * t[0] - q[0] * t[2]);
    out[2] = v[2] + q[3] * t[2] + (q[0] * t[1] - q[1] * t[0]);
}

/* Roll (right side down), pitch (nose up) and heading in degrees, in the
 * default game axes: x right, y up, -z forward. */
static void attitude(const float q[4], float* roll, float* pitch, float* heading) {
    static const float forwardAxis[3] = {0, 0, -1}, upAxis[3] = {0, 1, 0}, rightAxis[3] = {1, 0, 0};
    const float degrees = 57.2957795f;
    float f[3], u[3], r[3];
    rotate(q, forwardAxis, f);
    rotate(q, upAxis, u);
    rotate(q, rightAxis, r);
    *roll = atan2f(-r[1], u[1]) * degrees;
    *pitch = asinf(clampf(f[1], -1, 1)) * degrees;
    *heading = atan2f(f[0], -f[2]) * degrees;
}

static void report(const avq_frame* frame, double t) {
    float roll, pitch, heading;
    attitude(frame->rotation, &roll, &pitch, &heading);
    printf(
        "t %5.1f s  position (%6.2f, %6.2f, %6.2f) m  roll %6.1f  pitch %6.1f  heading %6.1f deg  "
        "battery %5.2f V (%4.2f V/cell, %5.0f mAh used)  %s%s\n",
        t, frame->position[0], frame->position[1], frame->position[2], roll, pitch, heading, frame->battery_voltage,
        frame->cell_voltage, frame->battery_used_mah, (frame->flags & AVQ_FRAME_ARMED) ? "ARMED" : "disarmed: ",
        (frame->flags & AVQ_FRAME_ARMED) ? "" : (frame->arming_text[0] ? frame->arming_text : "-"));
}

int main(int argc, char** argv) {
    avq_global_config config;
    avq_drone_desc desc;
    avq_drone* drone = NULL;
    avq_frame frame;
    float channels[CHANNELS];
    float integral = 0.2f, startHeight, worstError = 0;
    double seconds = 20, t = 0, nextReport = 0;
    int armedThroughout = 1, i, steps;

    if (argc < 3 || argc > 4 || (argc == 4 && (seconds = atof(argv[3])) <= JUDGED_SECONDS)) {
        fprintf(stderr, "usage: aviqor-demo <libaviqor.so> <data folder> [seconds above %.0f]\n", JUDGED_SECONDS);
        return 2;
    }
    load(argv[1]);
    api.global_config_defaults(&config);
    config.data_dir = argv[2];
    config.timing = AVQ_TIMING_MANUAL;
    config.flags = AVQ_CONFIG_NO_CONFIGURATOR | AVQ_CONFIG_NO_INPUT;
    check("avq_global_init", api.global_init(&config));
    api.drone_desc_defaults(&desc);
    check("avq_drone_create", api.drone_create(&desc, &drone));

    frame.struct_size = sizeof frame;
    check("avq_drone_tick", api.drone_tick(drone, 0, &frame));
    startHeight = frame.position[1];
    printf("holding %.1f m above the start (%.2f m) for %.0f s of simulated time\n", HOLD_HEIGHT, startHeight, seconds);

    for (i = 0; i < CHANNELS; ++i) channels[i] = i == ROLL || i == PITCH || i == YAW ? 0.0f : -1.0f;
    channels[AUX2] = 1; /* ANGLE */
    steps = (int)(seconds / STEP_SECONDS + 0.5);
    for (i = 1; i <= steps; ++i) {
        const int armed = (frame.flags & AVQ_FRAME_ARMED) != 0;
        const float error = startHeight + HOLD_HEIGHT - frame.position[1];
        /* The pilot: arm once nothing blocks it, then climb and hold. */
        if (!armed && frame.arming_blockers == 0) channels[AUX1] = 1;
        channels[THROTTLE] = armed ? 2 * holdHeight(&integral, error, frame.velocity[1], STEP_SECONDS) - 1 : -1.0f;
        api.input_set_channels(channels, CHANNELS);
        check("avq_step", api.step(STEP_SECONDS));
        check("avq_drone_tick", api.drone_tick(drone, STEP_SECONDS, &frame));
        t = i * (double)STEP_SECONDS;
        if (t >= nextReport - 1e-9 || i == steps) {
            report(&frame, t);
            nextReport += 1;
        }
        if (t > seconds - JUDGED_SECONDS) {
            const float off = fabsf(startHeight + HOLD_HEIGHT - frame.position[1]);
            if (off > worstError) worstError = off;
            if (!(frame.flags & AVQ_FRAME_ARMED)) armedThroughout = 0;
        }
    }
    check("avq_drone_delete", api.drone_delete(drone));
    api.global_terminate();

    if (!armedThroughout || worstError > HOLD_TOLERANCE) {
        printf("demo: NOT HELD (%s, height off by up to %.2f m over the last %.0f s)\n",
               armedThroughout ? "armed" : "not armed throughout", worstError, JUDGED_SECONDS);
        return 1;
    }
    printf("demo: OK (armed, height within %.2f m of %.1f m over the last %.0f s)\n", worstError, HOLD_HEIGHT,
           JUDGED_SECONDS);
    return 0;
}
