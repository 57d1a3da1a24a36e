/*
 * A game's frame loop through libaviqor.so (dlopen and the public header
 * only), timed. Each measurement runs in a process of its own, with a server
 * of its own:
 *
 *   manual    manual timing, 10 ms frames (tick, channels, avq_step), 60 s of
 *             hover after the climb: the real-time factor, printed beside
 *             bench_target_flying's (the firmware and physics alone, one core)
 *             measured in the same run. Goal: at least 40% of it. Beside
 *             them the floor that one channel round trip per simulated
 *             millisecond puts under it: a bare round trip between two
 *             processes, measured in the same run, on top of the bare step.
 *   threaded  threaded timing at real time, 60 frames a second, 30 s of hover:
 *             the CPU time of the game process and of aviqor-server.
 *
 * usage: bench_aviqor_game_hover [manual|threaded] [--library PATH] [--seconds S]
 * Without a mode both run. --library measures another build of the library
 * (its server beside it).
 */
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <math.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "aviqor.h"

extern char** environ;

#define MANUAL_FRAME 0.01f
#define THREADED_FRAME (1.0f / 60.0f)
#define HOVER_HEIGHT 2.0f /* m above the start */
/* A channel poll on the wire, header included: its request with a short
 * preset id, and its reply. */
#define POLL_REQUEST_BYTES 48
#define POLL_REPLY_BYTES 55
#define BARE_ROUND_TRIPS 20000
#define BARE_SPIN 100e-6 /* s each side tries before it blocks, as the link does in an advance */

enum { ROLL, PITCH, THROTTLE, YAW, AUX1, AUX2, CHANNELS = 12 };

static struct {
    const char* (*last_error)(void);
    void (*global_config_defaults)(avq_global_config*);
    int (*global_init)(const avq_global_config*);
    int (*global_terminate)(void);
    int (*drone_create)(const avq_drone_desc*, avq_drone**);
    int (*drone_delete)(avq_drone*);
    int (*step)(float);
    void (*input_set_channels)(const float*, unsigned);
    int (*drone_tick)(avq_drone*, float, avq_frame*);
} api;

static void* symbol(void* library, const char* name) {
    void* address = dlsym(library, name);
    if (!address) {
        fprintf(stderr, "missing export %s\n", name);
        exit(1);
    }
    return address;
}

static void load(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        exit(1);
    }
    *(void**)&api.last_error = symbol(library, "avq_last_error");
    *(void**)&api.global_config_defaults = symbol(library, "avq_global_config_defaults");
    *(void**)&api.global_init = symbol(library, "avq_global_init");
    *(void**)&api.global_terminate = symbol(library, "avq_global_terminate");
    *(void**)&api.drone_create = symbol(library, "avq_drone_create");
    *(void**)&api.drone_delete = symbol(library, "avq_drone_delete");
    *(void**)&api.step = symbol(library, "avq_step");
    *(void**)&api.input_set_channels = symbol(library, "avq_input_set_channels");
    *(void**)&api.drone_tick = symbol(library, "avq_drone_tick");
}

static void check(const char* what, int result) {
    if (result != AVQ_OK) {
        fprintf(stderr, "%s failed: %s\n", what, api.last_error());
        exit(1);
    }
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

/* The pilot: arms once nothing blocks it, flies in ANGLE mode and holds a
 * height with a throttle that an integrating climb-rate loop finds. */
struct Pilot {
    float channels[CHANNELS];
    float integral;
    float startHeight;
};

static void pilotStart(struct Pilot* p, const avq_frame* frame) {
    int i;
    for (i = 0; i < CHANNELS; ++i) p->channels[i] = i == ROLL || i == PITCH || i == YAW ? 0.0f : -1.0f;
    p->channels[AUX2] = 1;
    p->integral = 0.2f;
    p->startHeight = frame->position[1];
}

static void pilotFly(struct Pilot* p, const avq_frame* frame, float dt) {
    const int armed = (frame->flags & AVQ_FRAME_ARMED) != 0;
    const float error = p->startHeight + HOVER_HEIGHT - frame->position[1];
    const float wanted = clampf(2.0f * error, -1.5f, 1.5f);
    const float rateError = wanted - frame->velocity[1];
    if (!armed && frame->arming_blockers == 0) p->channels[AUX1] = 1;
    p->integral = clampf(p->integral + 0.4f * rateError * dt, 0.05f, 0.8f);
    p->channels[THROTTLE] = armed ? 2.0f * clampf(p->integral + 0.12f * rateError, 0.0f, 1.0f) - 1.0f : -1.0f;
    api.input_set_channels(p->channels, CHANNELS);
}

static int hovering(const struct Pilot* p, const avq_frame* frame) {
    return (frame->flags & AVQ_FRAME_ARMED) && fabsf(p->startHeight + HOVER_HEIGHT - frame->position[1]) < 0.3f;
}

static avq_drone* startDrone(const char* dataDir, int timing, avq_frame* frame) {
    avq_global_config config;
    avq_drone* drone = NULL;
    api.global_config_defaults(&config);
    config.data_dir = dataDir;
    config.timing = timing;
    config.flags = AVQ_CONFIG_NO_CONFIGURATOR | AVQ_CONFIG_NO_INPUT;
    check("avq_global_init", api.global_init(&config));
    check("avq_drone_create", api.drone_create(NULL, &drone));
    frame->struct_size = sizeof *frame;
    check("avq_drone_tick", api.drone_tick(drone, 0, frame));
    return drone;
}

static void manual(const char* dataDir, double seconds) {
    avq_frame frame;
    struct Pilot pilot;
    avq_drone* drone = startDrone(dataDir, AVQ_TIMING_MANUAL, &frame);
    long i, frames = (long)(seconds / MANUAL_FRAME + 0.5);
    double start;
    pilotStart(&pilot, &frame);
    /* Boot, arming and the climb, untimed. */
    for (i = 0; i < 3000 && !hovering(&pilot, &frame); ++i) {
        pilotFly(&pilot, &frame, MANUAL_FRAME);
        check("avq_step", api.step(MANUAL_FRAME));
        check("avq_drone_tick", api.drone_tick(drone, MANUAL_FRAME, &frame));
    }
    if (!hovering(&pilot, &frame)) {
        fprintf(stderr, "the drone does not hover\n");
        exit(1);
    }
    start = now();
    for (i = 0; i < frames; ++i) {
        check("avq_drone_tick", api.drone_tick(drone, MANUAL_FRAME, &frame));
        pilotFly(&pilot, &frame, MANUAL_FRAME);
        check("avq_step", api.step(MANUAL_FRAME));
    }
    printf("manual %.6f %.6f %d\n", (double)frames * MANUAL_FRAME, now() - start, hovering(&pilot, &frame));
    check("avq_drone_delete", api.drone_delete(drone));
    api.global_terminate();
}

/* Reads exactly size bytes: tries without blocking for BARE_SPIN, offering
 * the processor between tries, then blocks. False once the peer has gone. */
static int bareRead(int fd, char* data, size_t size) {
    size_t got = 0;
    while (got < size) {
        const double spinEnd = now() + BARE_SPIN;
        ssize_t n;
        for (;;) {
            n = recv(fd, data + got, size - got, MSG_DONTWAIT);
            if (n >= 0 || now() >= spinEnd) break;
            sched_yield();
        }
        if (n < 0) n = recv(fd, data + got, size - got, 0);
        if (n <= 0) return 0;
        got += (size_t)n;
    }
    return 1;
}

static int compareDoubles(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

/* The median of BARE_ROUND_TRIPS back-to-back round trips of a channel poll's
 * sizes between this process and a child over 127.0.0.1, in microseconds; 0
 * when the link cannot be made. */
static double bareRoundTripUs(void) {
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    static double samples[BARE_ROUND_TRIPS];
    char request[POLL_REQUEST_BYTES] = {0}, reply[POLL_REPLY_BYTES] = {0};
    const int one = 1;
    int listener = socket(AF_INET, SOCK_STREAM, 0), link = -1, done = 0;
    pid_t pid;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
        if (listener >= 0) close(listener);
        return 0;
    }
    fflush(stdout);
    pid = fork();
    if (pid == 0) {
        /* The answering side: echoes a reply to each request until the link closes. */
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        close(listener);
        if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) _exit(1);
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        while (bareRead(fd, request, sizeof request) && send(fd, reply, sizeof reply, MSG_NOSIGNAL) == sizeof reply) {
        }
        _exit(0);
    }
    if (pid > 0) {
        struct pollfd waiting = {listener, POLLIN, 0};
        if (poll(&waiting, 1, 5000) == 1) link = accept(listener, NULL, NULL);
    }
    close(listener);
    if (link >= 0) {
        setsockopt(link, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (done = 0; done < BARE_ROUND_TRIPS; ++done) {
            const double start = now();
            if (send(link, request, sizeof request, MSG_NOSIGNAL) != sizeof request ||
                !bareRead(link, reply, sizeof reply))
                break;
            samples[done] = (now() - start) * 1e6;
        }
        close(link);
    }
    if (pid > 0) waitpid(pid, NULL, 0);
    if (done < BARE_ROUND_TRIPS) return 0;
    qsort(samples, BARE_ROUND_TRIPS, sizeof samples[0], compareDoubles);
    return samples[BARE_ROUND_TRIPS / 2];
}

/* User and system CPU seconds of a process, from /proc. */
static double cpuSeconds(int pid) {
    char path[64], text[1024];
    const char* p;
    unsigned long user = 0, system = 0;
    FILE* f;
    size_t n;
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    f = fopen(path, "r");
    if (!f) return -1;
    n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = 0;
    p = strrchr(text, ')'); /* the name may hold blanks */
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2) return -1;
    return (double)(user + system) / (double)sysconf(_SC_CLK_TCK);
}

/* The aviqor-server that this process started. */
static int serverPid(void) {
    DIR* proc = opendir("/proc");
    struct dirent* entry;
    int found = 0;
    while (proc && !found && (entry = readdir(proc)) != NULL) {
        char path[300], text[512], name[64];
        int pid = atoi(entry->d_name), parent = 0;
        FILE* f;
        size_t n;
        if (pid <= 0) continue;
        snprintf(path, sizeof path, "/proc/%d/stat", pid);
        f = fopen(path, "r");
        if (!f) continue;
        n = fread(text, 1, sizeof text - 1, f);
        fclose(f);
        text[n] = 0;
        if (sscanf(text, "%*d (%63[^)]) %*c %d", name, &parent) == 2 && parent == getpid() &&
            strcmp(name, "aviqor-server") == 0)
            found = pid;
    }
    if (proc) closedir(proc);
    return found;
}

static void sleepUntil(double t) {
    struct timespec at;
    at.tv_sec = (time_t)t;
    at.tv_nsec = (long)((t - (double)at.tv_sec) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) != 0) {
    }
}

static void threaded(const char* dataDir, double seconds) {
    avq_frame frame;
    struct Pilot pilot;
    avq_drone* drone = startDrone(dataDir, 0, &frame);
    const int server = serverPid();
    double next = now(), start, gameCpu, serverCpu;
    long i, frames = (long)(seconds / THREADED_FRAME + 0.5);
    if (server == 0) {
        fprintf(stderr, "no aviqor-server below this process\n");
        exit(1);
    }
    pilotStart(&pilot, &frame);
    for (i = 0; i < 60 * 20 && !hovering(&pilot, &frame); ++i) {
        next += THREADED_FRAME;
        sleepUntil(next);
        check("avq_drone_tick", api.drone_tick(drone, THREADED_FRAME, &frame));
        pilotFly(&pilot, &frame, THREADED_FRAME);
    }
    if (!hovering(&pilot, &frame)) {
        fprintf(stderr, "the drone does not hover\n");
        exit(1);
    }
    start = now();
    gameCpu = cpuSeconds(getpid());
    serverCpu = cpuSeconds(server);
    for (i = 0; i < frames; ++i) {
        next += THREADED_FRAME;
        sleepUntil(next);
        check("avq_drone_tick", api.drone_tick(drone, THREADED_FRAME, &frame));
        pilotFly(&pilot, &frame, THREADED_FRAME);
    }
    printf("threaded %.6f %.6f %.6f %d\n", now() - start, cpuSeconds(getpid()) - gameCpu,
           cpuSeconds(server) - serverCpu, hovering(&pilot, &frame));
    check("avq_drone_delete", api.drone_delete(drone));
    api.global_terminate();
}

/* Runs a program and keeps the first line of its standard output that starts
 * with prefix; false when there is none or the program failed. Its standard
 * error is dropped. */
static int runFor(char* const argv[], const char* prefix, char* line, size_t size) {
    int fds[2], status = 0, found = 0;
    pid_t pid;
    posix_spawn_file_actions_t files;
    FILE* out;
    char text[512];
    if (pipe(fds) != 0) return 0;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, fds[1], 1);
    posix_spawn_file_actions_addclose(&files, fds[0]);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0], &files, NULL, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    close(fds[1]);
    out = fdopen(fds[0], "r");
    while (out && fgets(text, sizeof text, out)) {
        if (!found && strncmp(text, prefix, strlen(prefix)) == 0) {
            snprintf(line, size, "%s", text);
            found = 1;
        }
    }
    if (out) fclose(out);
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return found;
}

static int measure(const char* self, const char* mode, const char* library, double seconds, char* line, size_t size) {
    char secondsText[32];
    char* argv[] = {(char*)self,    (char*)mode,        (char*)"--child", (char*)"--library",
                    (char*)library, (char*)"--seconds", secondsText,      NULL};
    snprintf(secondsText, sizeof secondsText, "%g", seconds);
    return runFor(argv, mode, line, size);
}

static double targetFlyingFactor(void) {
    char line[512];
    char* argv[] = {(char*)AVQ_TARGET_FLYING_PROGRAM, NULL};
    double factor = 0;
    if (!runFor(argv, "real-time factor:", line, sizeof line) || sscanf(line, "real-time factor: %lfx", &factor) != 1)
        return 0;
    return factor;
}

/* Removes the measuring child's data folder. */
static int removeEntry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
    (void)st;
    (void)flag;
    (void)ftw;
    return remove(path);
}

static int child(const char* mode, const char* library, double seconds) {
    char dataDir[64];
    snprintf(dataDir, sizeof dataDir, "/tmp/avq-bench-hover-%d", (int)getpid());
    load(library);
    if (strcmp(mode, "manual") == 0)
        manual(dataDir, seconds);
    else
        threaded(dataDir, seconds);
    return nftw(dataDir, removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    const char* mode = NULL;
    const char* library = AVQ_LIBRARY_FILE;
    double seconds = 0, simulated = 0, wall = 0, game = 0, server = 0;
    char line[512];
    int i, held = 0, isChild = 0;
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
            library = argv[++i];
        } else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = atof(argv[++i]);
        } else if (strcmp(argv[i], "--child") == 0) {
            isChild = 1;
        } else if (!mode && (strcmp(argv[i], "manual") == 0 || strcmp(argv[i], "threaded") == 0)) {
            mode = argv[i];
        } else {
            fprintf(stderr, "usage: bench_aviqor_game_hover [manual|threaded] [--library PATH] [--seconds S]\n");
            return 2;
        }
    }
    if (isChild) return mode && seconds > 0 ? child(mode, library, seconds) : 2;

    printf("library: %s\n", library);
    if (!mode || strcmp(mode, "manual") == 0) {
        const double before = targetFlyingFactor();
        double factor, after, flying, rtt;
        if (!measure(argv[0], "manual", library, seconds > 0 ? seconds : 60, line, sizeof line) ||
            sscanf(line, "manual %lf %lf %d", &simulated, &wall, &held) != 3) {
            fprintf(stderr, "the manual run failed\n");
            return 1;
        }
        after = targetFlyingFactor();
        rtt = bareRoundTripUs();
        flying = (before + after) / 2;
        factor = simulated / wall;
        printf("manual timing, 10 ms frames: %.0f s of hover in %.2f s: real-time factor %.1fx%s\n", simulated, wall,
               factor, held ? "" : " (NOT HOVERING at the end)");
        printf("bench_target_flying before and after it: %.1fx and %.1fx\n", before, after);
        if (flying > 0)
            printf("through the library: %.0f%% of the bare firmware and physics (goal at least 40%%)\n",
                   100 * factor / flying);
        if (flying > 0 && rtt > 0) {
            /* Each simulated millisecond waits for one channel reply. */
            const double floorFactor = 1000.0 / (rtt + 1000.0 / flying);
            printf(
                "bare two-process loopback round trip of a poll's sizes: p50 %.1f us; one of them per simulated ms\n"
                "on top of the bare step allows at most %.1fx (%.0f%% of the bare firmware and physics)\n",
                rtt, floorFactor, 100 * floorFactor / flying);
        }
    }
    if (!mode || strcmp(mode, "threaded") == 0) {
        if (!measure(argv[0], "threaded", library, seconds > 0 ? seconds : 30, line, sizeof line) ||
            sscanf(line, "threaded %lf %lf %lf %d", &wall, &game, &server, &held) != 4) {
            fprintf(stderr, "the threaded run failed\n");
            return 1;
        }
        printf("threaded timing at real time, 60 frames a second: %.1f s of hover%s\n", wall,
               held ? "" : " (NOT HOVERING at the end)");
        printf("CPU: game process %.2f s, aviqor-server %.2f s, together %.2f s (%.1f%% of one core)\n", game, server,
               game + server, 100 * (game + server) / wall);
    }
    return 0;
}
