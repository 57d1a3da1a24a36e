/*
 * Loads libaviqor.so by path as a game would (dlopen, the public header and
 * nothing else) and runs one life cycle twice: init in manual timing, one
 * drone, one second of simulation, terminate. The simulation server must be
 * the same process both times and alive in between.
 *
 * usage: aviqor-load <libaviqor.so> <data folder>
 * Prints one line per step; exits 0 when every call returned AVQ_OK.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "aviqor.h"

static struct {
    const char* (*last_error)(void);
    void (*global_config_defaults)(avq_global_config*);
    int (*global_init)(const avq_global_config*);
    int (*global_terminate)(void);
    int (*is_initialized)(void);
    int (*drone_create)(const avq_drone_desc*, avq_drone**);
    int (*drone_delete)(avq_drone*);
    int (*step)(float);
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
    printf("%s: %d\n", what, result);
    if (result != AVQ_OK) {
        fprintf(stderr, "%s failed: %s\n", what, api.last_error());
        exit(1);
    }
}

/* The child of this process named aviqor-server that has not ended; 0 when none. */
static long serverProcess(void) {
    DIR* proc = opendir("/proc");
    struct dirent* entry;
    long found = 0;
    if (!proc) return 0;
    while (!found && (entry = readdir(proc)) != NULL) {
        char path[300], line[512], name[64], state;
        long pid = strtol(entry->d_name, NULL, 10), parent;
        FILE* stat;
        if (pid <= 0) continue;
        snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        stat = fopen(path, "r");
        if (!stat) continue;
        if (fgets(line, sizeof line, stat) && sscanf(line, "%*s (%63[^)]) %c %ld", name, &state, &parent) == 3 &&
            parent == (long)getpid() && strcmp(name, "aviqor-server") == 0 && state != 'Z')
            found = pid;
        fclose(stat);
    }
    closedir(proc);
    return found;
}

static long lifeCycle(const char* dataDir) {
    avq_global_config config;
    avq_drone* drone = NULL;
    long server;
    api.global_config_defaults(&config);
    config.data_dir = dataDir;
    config.timing = AVQ_TIMING_MANUAL;
    /* Tests run side by side: no fixed configurator ports. */
    config.flags = AVQ_CONFIG_NO_CONFIGURATOR;
    check("avq_global_init", api.global_init(&config));
    check("avq_drone_create", api.drone_create(NULL, &drone));
    check("avq_step", api.step(1.0f));
    check("avq_drone_delete", api.drone_delete(drone));
    check("avq_global_terminate", api.global_terminate());
    server = serverProcess();
    printf("server %ld alive after terminate\n", server);
    if (server == 0 || api.is_initialized() != 0) exit(1);
    return server;
}

int main(int argc, char** argv) {
    long first, second;
    if (argc != 3) {
        fprintf(stderr, "usage: aviqor-load <libaviqor.so> <data folder>\n");
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    *(void**)&api.last_error = symbol("avq_last_error");
    *(void**)&api.global_config_defaults = symbol("avq_global_config_defaults");
    *(void**)&api.global_init = symbol("avq_global_init");
    *(void**)&api.global_terminate = symbol("avq_global_terminate");
    *(void**)&api.is_initialized = symbol("avq_is_initialized");
    *(void**)&api.drone_create = symbol("avq_drone_create");
    *(void**)&api.drone_delete = symbol("avq_drone_delete");
    *(void**)&api.step = symbol("avq_step");

    first = lifeCycle(argv[2]);
    second = lifeCycle(argv[2]);
    if (first != second) {
        fprintf(stderr, "a second server %ld replaced %ld\n", second, first);
        return 1;
    }
    printf("ok\n");
    return 0;
}
