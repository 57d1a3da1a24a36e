/*
 * aviqor: an FPV drone flight simulator for games.
 *
 * The only header a game needs. Plain C (C89 or later) and C++; every record
 * is little-endian with natural alignment and 8-byte pointers, and its layout
 * is checked below. Records that can grow begin with struct_size: set it with
 * the record's _defaults function, or to the record's sizeof. Output records
 * need it too: the library writes no more than struct_size bytes, refuses a
 * record below its minimum with AVQ_ERROR_ABI_MISMATCH (a detonation stays
 * queued instead), and where it may write less than the whole record it sets
 * struct_size to the bytes it wrote. Only avq_input_status and
 * avq_configurator_info take a struct_size of 0 for the whole record.
 * Failing calls return a negative avq_result and leave "NAME: message" in
 * avq_last_error() of the calling thread. The exports that return void have
 * no failure to report: an argument they cannot use (NULL, not a number, out
 * of range) is ignored, brought into range or read as none, as noted beside
 * them.
 *
 * Threads: any export may be called from any thread. Most hold one
 * process-wide lock for the whole call, so calls from several threads run one
 * after the other (a tick waits while another thread runs avq_cli_exec).
 * These take no lock and may run at any time: the version and result
 * queries, avq_last_error, avq_free, the _defaults functions,
 * avq_coords_preset, avq_shared_data_dir, avq_is_initialized, avq_set_paused,
 * avq_is_paused, avq_set_time_scale, avq_control_poll, avq_input_set_channels,
 * avq_input_clear_channels, avq_audio_configure and avq_audio_read (the
 * game's audio thread).
 *
 * Rotations (the drone's and every camera's, x, y, z, w) turn the game's own
 * axes of avq_coords: a rotation takes the game's forward axis to the forward
 * direction of the drone or camera, its up axis to up and its right axis to
 * right, so the identity faces the game's forward, upright.
 */
#ifndef AVIQOR_H
#define AVIQOR_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__GNUC__)
#define AVQ_API __attribute__((visibility("default")))
#else
#define AVQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- results ---- */

typedef enum avq_result {
    AVQ_OK = 0,
    AVQ_ERROR_INVALID_ARGUMENT = -1,
    AVQ_ERROR_NOT_INITIALIZED = -2,
    AVQ_ERROR_ALREADY_INITIALIZED = -3,
    AVQ_ERROR_DRONE_EXISTS = -4,
    AVQ_ERROR_NOT_FOUND = -5,
    AVQ_ERROR_IO = -6,
    AVQ_ERROR_BUSY = -7,
    AVQ_ERROR_ABI_MISMATCH = -8,
    AVQ_ERROR_PARSE = -9,
    AVQ_ERROR_TIMEOUT = -10,
    AVQ_ERROR_INTERNAL = -11
} avq_result;

/* Any non-zero timing selects manual timing; 0 is threaded. Threaded, the
 * simulation runs by itself at step_rate and avq_step fails. Manual, it moves
 * only in avq_step, which runs the whole steps that its seconds cover at
 * step_rate (the rest carries over to the next call); avq_drone_tick then only
 * reads the newest state and never advances it.
 *
 * When input reaches a manual step: avq_step hands the advance to the server
 * and returns before its steps have run. Before each step the server asks for
 * the radio channels and gets the ones current at that moment (the game's
 * from avq_input_set_channels, else the radio's), so input set after
 * avq_step returns may reach some of that advance's steps, depending on
 * timing. avq_drone_tick waits until the last advance has run, as does every
 * call that asks the server for something (the next avq_step, avq_cli_exec).
 * For a run that repeats exactly, each frame: avq_drone_tick, then set the
 * input, then avq_step. The game's channels count for 0.5 s after they were
 * set, up to the start of the advance that reads them. */
#define AVQ_TIMING_MANUAL 1

#define AVQ_MAX_PORTAL_LINKS 16

/* ---- coordinates and initialisation ---- */

/* Axis codes: axis = code >> 1 (0 x, 1 y, 2 z); an odd code is the negative direction. */
typedef struct avq_coords {
    uint32_t right;
    uint32_t up;
    uint32_t forward;
    float units_per_meter;
} avq_coords;

/* Receives every log line at or above log_level, until avq_global_terminate
 * returns. It runs on the thread that logged: a game's thread inside an
 * export, or the library's own log thread for the lines of its other threads
 * and of aviqor-server. Calls never overlap, but they do run beside the game's
 * other threads, so the callback must be thread-safe, and it must not call
 * aviqor's exports. text lives only during the call: copy it to keep it. */
typedef void (*avq_log_fn)(void* user, int level, const char* text);

/* avq_global_config.flags */
#define AVQ_CONFIG_NO_INPUT 1u        /* radio and gamepad input not started at init */
#define AVQ_CONFIG_NO_CONFIGURATOR 2u /* the firmware configurator ports stay closed */
#define AVQ_CONFIG_NO_STALL 4u        /* the simulation never stalls without game frames */
#define AVQ_CONFIG_NO_LENS 8u         /* the game draws no fisheye lens */
#define AVQ_CONFIG_VIDEO_EFFECTS 16u  /* the game draws video noise and the camera's resolution */

typedef struct avq_global_config {
    uint32_t struct_size;
    uint32_t reserved0;
    const char* data_dir; /* required, UTF-8 */
    avq_coords coords;
    avq_log_fn log_callback;
    void* log_user;
    int32_t log_level;         /* 0 detail, 1 information, 2 warning, 3 error */
    int32_t configurator_port; /* first firmware WebSocket port */
    int32_t timing;            /* 0 threaded, else AVQ_TIMING_MANUAL */
    float step_rate;           /* simulation steps per second */
    float stall_timeout;       /* seconds without a game frame; 0 or less: no stall */
    uint32_t flags;            /* AVQ_CONFIG_* */
    const char* app_name;
    const char* app_version;
    const char* app_url;
} avq_global_config;

/* A stall: in threaded timing, when no avq_drone_tick has come for
 * stall_timeout seconds while a drone exists (the game hangs, loads or stops
 * in a debugger), the simulation holds still as if paused and does not make
 * up the time afterwards: a drone that is armed or off the ground stays where
 * it was, a disarmed one on the ground keeps settling. Meanwhile avq_is_paused
 * returns 1; ticks coming again end it, the first frame after it perhaps still
 * with AVQ_FRAME_PAUSED. Manual timing and AVQ_CONFIG_NO_STALL never stall. */

/* ---- drone ---- */

typedef struct avq_drone avq_drone;

typedef struct avq_drone_desc {
    uint32_t struct_size;
    uint32_t reserved0;
    const char* preset;      /* name or id; NULL or "" keeps the current one */
    float position[3];       /* game units */
    float orientation[4];    /* x, y, z, w in game axes */
    float pilot_position[3]; /* all 0: at the drone's start position */
} avq_drone_desc;

typedef struct avq_cargo {
    uint32_t struct_size;
    float mass;        /* kg, 0..50 */
    float offset[3];   /* game units, at most 10 m long */
    float radius;      /* game units, 0..5 m */
    float line_length; /* game units, 0..10 m; read when struct_size >= 28 */
} avq_cargo;

typedef struct avq_portal_rect {
    float position[3]; /* game units */
    float rotation[4]; /* x, y, z, w in game axes */
    float width;
    float height;
} avq_portal_rect;

/* Entering one rectangle from its front leaves through the other. */
typedef struct avq_portal_link {
    avq_portal_rect a;
    avq_portal_rect b;
} avq_portal_link;

/* avq_set_view: the view the game shows. The frame carries all three
 * cameras; the mode says which one the sound is heard from when it follows the
 * view, and which one the overlay's collision view draws from. */
typedef enum avq_view {
    AVQ_VIEW_ONBOARD = 0, /* the drone's camera, onboard_camera */
    AVQ_VIEW_CHASE = 1,   /* chase_camera */
    AVQ_VIEW_PILOT = 2,   /* the pilot's line of sight, pilot_camera */
    /* the pilot's view from the game's own camera, whose pose the game passes
       to avq_audio_set_listener */
    AVQ_VIEW_PILOT_LISTENER = 3
} avq_view;

/* avq_sim_set_options / avq_sim_get_options */
#define AVQ_SIM_NO_BATTERY_DRAIN 1u
#define AVQ_SIM_NO_DAMAGE 2u

/* ---- world ---- */

/* avq_material.flags */
#define AVQ_MATERIAL_BREAKS_PROPS 1u /* propellers that touch it break */
#define AVQ_MATERIAL_NO_COLLISION 2u /* the drone passes through; it still blocks the video signal */
#define AVQ_MATERIAL_VIDEO_CLEAR 4u  /* clear to the video signal */

typedef struct avq_material {
    float restitution; /* clamped to 0..1 */
    float friction;    /* 0 or less becomes 0 */
    uint32_t flags;    /* AVQ_MATERIAL_* */
} avq_material;

typedef struct avq_mesh {
    const void* positions; /* each vertex begins with f32 x, y, z */
    uint32_t vertex_count;
    uint32_t stride;         /* bytes per vertex; 0 means 12 */
    const uint32_t* indices; /* 3 per triangle; NULL: vertices in order */
    uint32_t triangle_count;
    uint32_t reserved0;
    const uint8_t* materials; /* one per triangle; NULL: default_material */
    uint8_t default_material;
    uint8_t reserved1[7];
} avq_mesh;

typedef struct avq_transform {
    float position[3];
    float rotation[4]; /* x, y, z, w */
    float scale[3];    /* a component of 0 counts as 1 */
} avq_transform;

/* What the extended raycast callback fills. */
typedef struct avq_raycast_hit_ex {
    uint32_t struct_size; /* 60 */
    float distance;       /* game units */
    float normal[3];      /* game axes */
    uint8_t material_id;
    uint8_t reserved0[3];
    int32_t object_id;        /* 0 none */
    uint32_t flags;           /* bit 0: the object's pose is valid */
    float object_position[3]; /* game units */
    float object_rotation[4]; /* x, y, z, w in game axes */
} avq_raycast_hit_ex;

/* All in game axes and units; non-zero means a hit. The plain form's out_hit
 * receives the distance followed by the surface normal (four floats). */
typedef int (*avq_raycast_fn)(void* user, const float origin[3], const float direction[3], float max_distance,
                              float* out_hit);
typedef int (*avq_raycast_ex_fn)(void* user, const float origin[3], const float direction[3], float max_distance,
                                 avq_raycast_hit_ex* out_hit);

/* ---- radio link and pilot ---- */

typedef struct avq_rc_link_config {
    uint32_t struct_size;
    uint32_t enabled;
    uint32_t mode;         /* RC link preset 0..8 */
    uint32_t max_power_mw; /* 10..1000 */
    uint32_t dynamic_power;
} avq_rc_link_config;

typedef struct avq_rc_link_state {
    uint32_t struct_size;
    uint32_t enabled;
    uint32_t connected;
    float link_quality; /* percent */
    float rssi_dbm;
    float snr_db;
    float power_mw;
    float sensitivity_dbm;
    float rate_hz;
} avq_rc_link_state;

#define AVQ_PILOT_STAND_IN 1u
#define AVQ_PILOT_POSE 2u

typedef struct avq_pilot_config {
    uint32_t struct_size;
    uint32_t support;        /* AVQ_PILOT_* */
    float stand_in_distance; /* game units */
    float return_distance;   /* game units */
} avq_pilot_config;

/* ---- controls and input ---- */

/* avq_control_desc.kind; any other value counts as AVQ_CONTROL_PRESS. */
typedef enum avq_control_kind {
    AVQ_CONTROL_PRESS = 0,  /* held while an input is on; a press counts once, a radio switch's flip both ways */
    AVQ_CONTROL_TOGGLE = 1, /* on or off: each press flips it; a radio switch sets it */
    AVQ_CONTROL_HOLD = 2    /* held while an input is on; a press counts once */
} avq_control_kind;

/* avq_control_desc.default_button: a gamepad button by number (the named ones
 * below; up to 31 the pad's further buttons), one of the two triggers, or no
 * gamepad input (any other value). */
typedef enum avq_gamepad_input {
    AVQ_GAMEPAD_NONE = -1,
    AVQ_GAMEPAD_A = 0, /* A / Cross */
    AVQ_GAMEPAD_B = 1, /* B / Circle */
    AVQ_GAMEPAD_X = 2, /* X / Square */
    AVQ_GAMEPAD_Y = 3, /* Y / Triangle */
    AVQ_GAMEPAD_BACK = 4,
    AVQ_GAMEPAD_GUIDE = 5,
    AVQ_GAMEPAD_START = 6,
    AVQ_GAMEPAD_LEFT_STICK = 7,
    AVQ_GAMEPAD_RIGHT_STICK = 8,
    AVQ_GAMEPAD_LEFT_SHOULDER = 9,
    AVQ_GAMEPAD_RIGHT_SHOULDER = 10,
    AVQ_GAMEPAD_DPAD_UP = 11,
    AVQ_GAMEPAD_DPAD_DOWN = 12,
    AVQ_GAMEPAD_DPAD_LEFT = 13,
    AVQ_GAMEPAD_DPAD_RIGHT = 14,
    AVQ_GAMEPAD_LEFT_TRIGGER = 32,
    AVQ_GAMEPAD_RIGHT_TRIGGER = 33
} avq_gamepad_input;

typedef struct avq_control_desc {
    uint32_t struct_size;   /* the first element's size is the array stride */
    int32_t id;             /* non-zero, unique */
    const char* name;       /* unique; names the control's radio binding and key choice */
    const char* label;      /* NULL or "": the name */
    int32_t kind;           /* avq_control_kind */
    int32_t default_key;    /* a key code of avq_input_key (1..511), else none */
    int32_t default_button; /* avq_gamepad_input */
    uint32_t reserved0;
} avq_control_desc;

typedef struct avq_input_status {
    uint32_t struct_size;
    int32_t source; /* 0 none, 1 radio, 2 gamepad, 3 keyboard, 4 the game's channels */
    char source_name[128];
    uint32_t radio_present;
    int32_t device_count;
} avq_input_status;

/* ---- wind ---- */

#define AVQ_WIND_UNSHELTERED 1u /* used unchanged, without the shelter probe */
#define AVQ_WIND_NO_MEAN 2u     /* turbulence and sources only */

typedef struct avq_wind {
    uint32_t struct_size;
    float velocity[3];      /* game units per second */
    float reference_height; /* game units; 0 or less means 10 m */
    float turbulence;       /* -1..1; negative: from the height */
    uint32_t flags;         /* AVQ_WIND_* */
} avq_wind;

typedef struct avq_wind_source {
    float position[3];
    float direction[3];
    float speed;  /* game units per second */
    float radius; /* game units */
    int32_t kind;
} avq_wind_source;

/* ---- firmware ---- */

typedef struct avq_configurator_info {
    uint32_t struct_size;
    uint32_t enabled;
    uint32_t port;
    uint32_t clients;
    char address[64];
} avq_configurator_info;

/* ---- media and overlay ---- */

typedef struct avq_texture {
    uint32_t width;
    uint32_t height;
    const uint8_t* pixels; /* RGBA rows, owned by the library */
    uint32_t revision;
    uint32_t reserved0;
} avq_texture;

typedef struct avq_draw_vertex {
    float x, y; /* display pixels, origin top left */
    float u, v;
    uint32_t color; /* bytes R, G, B, A */
} avq_draw_vertex;

typedef struct avq_draw_cmd {
    float clip_min_x, clip_min_y, clip_max_x, clip_max_y;
    uint64_t texture_id; /* 1 overlay font atlas, 2 OSD font sheet */
    uint32_t index_offset;
    uint32_t element_count;
    uint32_t vertex_offset;
    uint32_t reserved0;
} avq_draw_cmd;

typedef struct avq_draw_list {
    const avq_draw_vertex* vertices;
    int32_t vertex_count;
    uint32_t reserved0;
    const uint32_t* indices;
    int32_t index_count;
    uint32_t reserved1;
    const avq_draw_cmd* commands;
    int32_t command_count;
    uint32_t reserved2;
} avq_draw_list;

typedef void (*avq_clipboard_set_fn)(void* user, const char* text);
typedef const char* (*avq_clipboard_get_fn)(void* user);

/* Owned by its producer; valid until the producer's next call. */
typedef struct avq_draw_data {
    float display_width;
    float display_height;
    int32_t list_count;
    uint32_t reserved0;
    const avq_draw_list* lists;
    int32_t total_vertex_count;
    int32_t total_index_count;
} avq_draw_data;

/* ---- warhead ---- */

typedef enum avq_kamikaze_ending_view {
    AVQ_KAMIKAZE_ENDING_SIGNAL_LOST = 0,
    AVQ_KAMIKAZE_ENDING_CUTSCENE = 1
} avq_kamikaze_ending_view;

typedef enum avq_kamikaze_ending_then {
    AVQ_KAMIKAZE_THEN_RESPAWN = 0,
    AVQ_KAMIKAZE_THEN_RECALL = 1,
    AVQ_KAMIKAZE_THEN_NOTHING = 2
} avq_kamikaze_ending_then;

#define AVQ_KAMIKAZE_NO_OSD 1u

typedef struct avq_kamikaze_config {
    uint32_t struct_size;
    float arming_delay;     /* s, 0..600 */
    float min_impact_speed; /* game units per second */
    uint32_t flags;         /* AVQ_KAMIKAZE_NO_OSD */
    float payload_mass;     /* kg; negative: automatic */
    float payload_drop;     /* negative: automatic */
    float ending_duration;  /* s, 0..30 */
    int32_t ending_view;    /* avq_kamikaze_ending_view */
    int32_t ending_then;    /* avq_kamikaze_ending_then */
    float ignition_delay;   /* s, 0..1 */
} avq_kamikaze_config;

typedef struct avq_kamikaze_state {
    uint32_t struct_size;
    int32_t state; /* 0 safe, 1 arming, 2 live, 3 finished, 4 ignited */
    float arming_left;
    uint32_t flags;
    int32_t detonations;
    float payload_kg;
    float total_mass_kg;
    float ignition_left;
} avq_kamikaze_state;

typedef struct avq_detonation {
    uint32_t struct_size;
    uint32_t reserved0;
    double time;
    int32_t cause; /* 0 impact, 1 explode switch, 2 host */
    float position[3];
    float velocity[3];
    float normal[3];
    uint8_t material_id;
    uint8_t reserved1[3];
    int32_t surface_object;
    int32_t drone_part; /* -1 body, 0..3 rotor */
    uint32_t reserved2;
} avq_detonation;

/* ---- frame ---- */

/* A view to render. lens is a radial lens over a plain perspective picture
 * rendered with fov_deg and aspect: with k1, k2, scale = lens[0..2], a point
 * of the finished picture at distance d from its centre shows what the
 * perspective picture shows at d * (1 + k1 d^2 + k2 d^4) / scale, both
 * measured in half-diagonals of the picture (its corners at 1; a scale of
 * 1 + k1 + k2 keeps them in place). fov_deg is the perspective picture's; with
 * the library's own fisheye it is widened so that the finished picture shows
 * the chosen field of view between its top and bottom edges. (0, 0, 1) is a
 * plain perspective. */
typedef struct avq_camera {
    float position[3];
    float rotation[4];
    float forward[3];
    float up[3];
    float right[3];
    float fov_deg;    /* vertical */
    float aspect;     /* width / height */
    float near_plane; /* game units: 0.01 m onboard, 0.05 m chase, 0.1 m pilot */
    float lens[3];    /* k1, k2, scale; (0, 0, 1) is a plain perspective */
} avq_camera;

typedef struct avq_motor {
    float rpm;
    float thrust_n;
    float current_a;
    float temperature_c;
    float command;
    float prop_damage;
    float position[3];
    float spin;
    uint32_t flags; /* bit 0 burnt, bit 1 prop damaged, bit 2 prop destroyed */
} avq_motor;

typedef struct avq_contact {
    float point[3];
    float normal[3];
    float impact_speed;
    float magnitude;
    uint8_t material_id;
    uint8_t reserved0[3];
    int32_t object_id;
    int32_t part; /* 0..3 rotor, -1 body, -2 cargo */
} avq_contact;

/* avq_frame.flags */
#define AVQ_FRAME_ARMED (1u << 0)
#define AVQ_FRAME_FAILSAFE (1u << 1)
#define AVQ_FRAME_CRASHED (1u << 2)
#define AVQ_FRAME_BEEPER (1u << 3)
#define AVQ_FRAME_PAUSED (1u << 4)
#define AVQ_FRAME_GROUND_CONTACT (1u << 5)
#define AVQ_FRAME_MODE_BIT0 (1u << 6)
#define AVQ_FRAME_MODE_BIT1 (1u << 7)
#define AVQ_FRAME_ANGLE_MODE AVQ_FRAME_MODE_BIT0   /* the firmware flies in ANGLE mode */
#define AVQ_FRAME_HORIZON_MODE AVQ_FRAME_MODE_BIT1 /* the firmware flies in HORIZON mode */
#define AVQ_FRAME_CRASH_FLIP (1u << 8)
#define AVQ_FRAME_OSD_OFF (1u << 9)
#define AVQ_FRAME_ACTIVE (1u << 10)
#define AVQ_FRAME_WARHEAD_FINISHED (1u << 11)
#define AVQ_FRAME_HEARD_FROM_PILOT (1u << 12)

/* avq_frame.arming_blockers: why the firmware refuses to arm, one bit per
 * reason; arming_text spells the set ones with these names. */
#define AVQ_ARMING_BLOCKER_NOGYRO (1u << 0)
#define AVQ_ARMING_BLOCKER_FAILSAFE (1u << 1)
#define AVQ_ARMING_BLOCKER_RXLOSS (1u << 2)
#define AVQ_ARMING_BLOCKER_NOT_DISARMED (1u << 3)
#define AVQ_ARMING_BLOCKER_BOXFAILSAFE (1u << 4)
#define AVQ_ARMING_BLOCKER_RUNAWAY (1u << 5)
#define AVQ_ARMING_BLOCKER_CRASH (1u << 6)
#define AVQ_ARMING_BLOCKER_THROTTLE (1u << 7)
#define AVQ_ARMING_BLOCKER_ANGLE (1u << 8)
#define AVQ_ARMING_BLOCKER_BOOTGRACE (1u << 9)
#define AVQ_ARMING_BLOCKER_NOPREARM (1u << 10)
#define AVQ_ARMING_BLOCKER_LOAD (1u << 11)
#define AVQ_ARMING_BLOCKER_CALIB (1u << 12)
#define AVQ_ARMING_BLOCKER_CLI (1u << 13)
#define AVQ_ARMING_BLOCKER_CMS (1u << 14)
#define AVQ_ARMING_BLOCKER_BST (1u << 15)
#define AVQ_ARMING_BLOCKER_MSP (1u << 16)
#define AVQ_ARMING_BLOCKER_PARALYZE (1u << 17)
#define AVQ_ARMING_BLOCKER_GPS (1u << 18)
#define AVQ_ARMING_BLOCKER_RESCUE_SW (1u << 19)
#define AVQ_ARMING_BLOCKER_DSHOT_TELEM (1u << 20)
#define AVQ_ARMING_BLOCKER_REBOOT_REQD (1u << 21)
#define AVQ_ARMING_BLOCKER_DSHOT_BBANG (1u << 22)
#define AVQ_ARMING_BLOCKER_NO_ACC_CAL (1u << 23)
#define AVQ_ARMING_BLOCKER_MOTOR_PROTO (1u << 24)
#define AVQ_ARMING_BLOCKER_FLIP_SWITCH (1u << 25)
#define AVQ_ARMING_BLOCKER_ALT_HOLD_SW (1u << 26)
#define AVQ_ARMING_BLOCKER_POS_HOLD_SW (1u << 27)
#define AVQ_ARMING_BLOCKER_ARM_SWITCH (1u << 28)

#define AVQ_FRAME_MIN_SIZE 1852u

typedef struct avq_frame {
    uint32_t struct_size; /* at least AVQ_FRAME_MIN_SIZE */
    uint32_t reserved0;
    double time;
    uint32_t flags;           /* AVQ_FRAME_* */
    uint32_t arming_blockers; /* AVQ_ARMING_BLOCKER_* */
    char arming_text[96];
    float position[3];
    float rotation[4];
    float velocity[3];
    float angular_velocity[3];
    float speed_kmh;
    float ground_distance;
    avq_camera onboard_camera;
    avq_camera chase_camera;
    avq_camera pilot_camera;
    avq_motor motors[4];
    float battery_voltage;
    float cell_voltage;
    float battery_current_a;
    float battery_used_mah;
    float battery_capacity_mah;
    uint32_t battery_cells;
    float video_noise;
    float video_breakup;
    float video_quality;
    uint32_t digital_video;
    uint32_t contact_count;
    avq_contact contacts[16];
    uint8_t osd[480]; /* 30 columns by 16 rows */
    uint32_t osd_revision;
    /* A record of AVQ_FRAME_MIN_SIZE bytes ends here. */
    float channels[12];
    float wind[3];
    int32_t teleport_count;
    int32_t last_portal_crossing;
    uint32_t cargo_flags;
    float cargo_position[3];
    float cargo_velocity[3];
    uint8_t video_link[2680]; /* the video link's picture effects; read with the avq_video_link_* below */
    uint32_t reserved1;
} avq_frame;

/* Three values of video_link that drawing the OSD needs, at these byte
 * offsets (int32 each): the player's OSD look, chosen on the overlay's OSD
 * page (0 analog look, 1 HD look), the video system (0 NTSC, 1 PAL,
 * 2 digital) and the OSD rows the drone's video uses (13 or 16). Pass the look
 * as the style of avq_osd_draw_data and avq_osd_render_rgba; they take the
 * rows and the video system from the drone's preset themselves. A game that
 * draws the osd grid itself shows 16 rows in the HD look, else the rows read
 * here. Each reader returns 0 for a record too short to hold the value. */
#define AVQ_VIDEO_LINK_VIDEO_SYSTEM 4u
#define AVQ_VIDEO_LINK_OSD_STYLE 88u
#define AVQ_VIDEO_LINK_OSD_ROWS 2676u

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define AVQ_INLINE static inline
#elif defined(__GNUC__)
#define AVQ_INLINE static __inline__
#elif defined(_MSC_VER)
#define AVQ_INLINE static __inline
#else
#define AVQ_INLINE static
#endif

AVQ_INLINE int32_t avq_video_link_value(const avq_frame* frame, uint32_t offset) {
    int32_t value = 0;
    if (frame && frame->struct_size >= offsetof(avq_frame, video_link) + offset + sizeof value)
        memcpy(&value, frame->video_link + offset, sizeof value);
    return value;
}
AVQ_INLINE int32_t avq_video_link_osd_style(const avq_frame* frame) {
    return avq_video_link_value(frame, AVQ_VIDEO_LINK_OSD_STYLE);
}
AVQ_INLINE int32_t avq_video_link_video_system(const avq_frame* frame) {
    return avq_video_link_value(frame, AVQ_VIDEO_LINK_VIDEO_SYSTEM);
}
AVQ_INLINE int32_t avq_video_link_osd_rows(const avq_frame* frame) {
    return avq_video_link_value(frame, AVQ_VIDEO_LINK_OSD_ROWS);
}

/* ---- exports ---- */

/* Version, results and memory: no initialisation and no lock needed. The
 * texts of avq_version_string and avq_result_string are constant and live as
 * long as the library is loaded. avq_last_error is the calling thread's own
 * text, empty until a call fails on that thread; it lives as long as the
 * thread and keeps its text until the thread's next failing call
 * (avq_global_init empties it first). */
AVQ_API int avq_abi_version(void);
AVQ_API const char* avq_version_string(void);
AVQ_API const char* avq_result_string(int code);
AVQ_API const char* avq_last_error(void);
AVQ_API void avq_free(void* memory);

/* Record defaults; a NULL record is ignored. */
AVQ_API void avq_global_config_defaults(avq_global_config* config);
AVQ_API void avq_drone_desc_defaults(avq_drone_desc* desc);
AVQ_API void avq_rc_link_config_defaults(avq_rc_link_config* config);
AVQ_API void avq_cargo_defaults(avq_cargo* cargo);
AVQ_API void avq_wind_defaults(avq_wind* wind);
AVQ_API void avq_kamikaze_config_defaults(avq_kamikaze_config* config);

/* Preset 1: right +x, up +y, forward +z; 2: right +y, up +z, forward +x;
 * 3: right -y, up +z, forward +x; else right +x, up +y, forward -z. */
AVQ_API avq_coords avq_coords_preset(int preset, float units_per_meter);
/* A data folder several games can share: $AVIQOR_DATA_DIR, else the user's
 * configuration folder joined with "aviqor". Not created here. */
AVQ_API int avq_shared_data_dir(char* out, unsigned out_size);

/* Life cycle. */
AVQ_API int avq_global_init(const avq_global_config* config);
AVQ_API int avq_is_initialized(void);
AVQ_API int avq_global_terminate(void);

/* The game's world, in game axes and units. Material ids are taken modulo
 * 256. Static surfaces replace all earlier ones (count 0 clears them). A
 * surface object's scale is used only when it is created; moves made while a
 * drone exists (or in manual timing) take effect at the next simulation step,
 * the last move of an object winning. The raycast callbacks are called from
 * avq_drone_tick on the calling thread; installing one removes the other and
 * NULL removes both. Gravity NULL restores (0, -9.81, 0) m/s^2 along the
 * simulation's down axis. */
AVQ_API int avq_material_set(unsigned id, const avq_material* material);
AVQ_API int avq_static_surfaces_load(const avq_mesh* meshes, unsigned count);
AVQ_API int avq_static_surfaces_clear(void);
AVQ_API int avq_surface_object_create(const avq_mesh* mesh, const avq_transform* transform, unsigned* out_object_id);
AVQ_API int avq_surface_object_move(unsigned id, const avq_transform* transform);
AVQ_API int avq_surface_object_delete(unsigned id);
AVQ_API int avq_world_set_raycast_callback(avq_raycast_fn fn, void* user);
AVQ_API int avq_world_set_raycast_callback_ex(avq_raycast_ex_fn fn, void* user);
AVQ_API int avq_world_set_gravity(const float gravity[3]);

/* The one drone of the process. */
AVQ_API int avq_drone_create(const avq_drone_desc* desc, avq_drone** out_drone);
AVQ_API int avq_drone_delete(avq_drone* drone);
AVQ_API int avq_drone_reset(avq_drone* drone, const float position[3], const float rotation[4]);
AVQ_API int avq_drone_repair(avq_drone* drone);
AVQ_API int avq_drone_replace_props(avq_drone* drone);
AVQ_API int avq_drone_damage_props(avq_drone* drone, int motor_index, float amount);
AVQ_API int avq_drone_set_pilot_position(avq_drone* drone, const float position[3]);
AVQ_API int avq_drone_push(avq_drone* drone, const float velocity[3], int replace);
AVQ_API int avq_drone_set_cargo(avq_drone* drone, const avq_cargo* cargo);
AVQ_API int avq_drone_set_preset(avq_drone* drone, const char* preset);
AVQ_API int avq_gps_set_home(const float position[3]);
AVQ_API int avq_portals_set(const avq_portal_link* links, unsigned count);
/* avq_view: which view the game shows; a mode above 3 selects
 * AVQ_VIEW_ONBOARD. */
AVQ_API void avq_set_view(unsigned mode);
/* AVQ_SIM_* flags; other bits are ignored. */
AVQ_API void avq_sim_set_options(unsigned flags);
AVQ_API unsigned avq_sim_get_options(void);

/* Wind and time. */
AVQ_API int avq_wind_set(const avq_wind* wind);
AVQ_API int avq_wind_set_sources(const avq_wind_source* sources, unsigned count);
AVQ_API int avq_wind_add_blast(const float position[3], float strength);
AVQ_API void avq_set_paused(int paused);
AVQ_API int avq_is_paused(void);
/* Clamped to 0.05..4; a scale that is not a number is ignored. */
AVQ_API void avq_set_time_scale(float scale);
/* Manual timing: 0..60 s. It waits for the advance before it, then returns
 * once this one is sent; its steps read the input current as they run (see
 * AVQ_TIMING_MANUAL for the order that repeats exactly). */
AVQ_API int avq_step(float seconds);

/* Radio link and pilot. */
AVQ_API int avq_rc_link_set_config(const avq_rc_link_config* config);
AVQ_API int avq_rc_link_get_config(avq_rc_link_config* config);
AVQ_API int avq_rc_link_get_state(avq_rc_link_state* state);
/* support: AVQ_PILOT_* the game can show; distances in game units (0 or
   less: 20 m and 10 m). */
AVQ_API int avq_pilot_set_support(unsigned support, float stand_in_distance, float return_distance);
AVQ_API int avq_pilot_get_config(avq_pilot_config* config);

/* Warhead. */
AVQ_API int avq_kamikaze_set_config(const avq_kamikaze_config* config);
AVQ_API int avq_kamikaze_get_config(avq_kamikaze_config* config);
/* views: bit 1 cutscene (signal_lost is always supported); thens: bit 0
   respawn, bit 1 recall (nothing is always supported). */
AVQ_API int avq_kamikaze_set_ending_support(unsigned views, unsigned thens, unsigned default_view,
                                            unsigned default_then);
AVQ_API int avq_kamikaze_set_installed(int installed);
AVQ_API int avq_kamikaze_is_installed(void);
AVQ_API int avq_kamikaze_detonate(avq_drone* drone, int force);
AVQ_API int avq_kamikaze_get_state(avq_drone* drone, avq_kamikaze_state* state);
/* 1 and the oldest detonation not yet taken, else 0. */
AVQ_API int avq_kamikaze_poll_detonation(avq_detonation* out);

/* Media and overlay. Texture 1 is the overlay's font atlas, texture 2 the
   OSD font sheet (384 x 288). */
AVQ_API int avq_texture_get(uint64_t id, avq_texture* out);
/* Vertical field of view in degrees: the setting, else the preset camera's.
   Setting 0 goes back to the preset's; otherwise 60..150. */
AVQ_API float avq_camera_get_fov(void);
AVQ_API int avq_camera_set_fov(float degrees);
/* The frame's OSD on texture 2 in a width x height rectangle; style 0 the
   analog look, 1 the HD look. NULL on failure; valid until the next OSD call. */
AVQ_API const avq_draw_data* avq_osd_draw_data(const avq_frame* frame, float width, float height, int style);
/* The frame's OSD into an RGBA image; stride in bytes, 0 for width * 4. Bytes
   of a row beyond width * 4 are left as they are. */
AVQ_API int avq_osd_render_rgba(const avq_frame* frame, uint32_t* pixels, unsigned width, unsigned height,
                                unsigned stride, int style);
/* Sound. Configure and read take no lock of the library: any thread, the
   game's audio thread included, may call them. Rates above 192000 Hz and more
   than 8 channels are clamped; channels beyond the second are silent. */
AVQ_API int avq_audio_configure(unsigned sample_rate, unsigned channels);
/* Writes frames interleaved float frames; returns how many (0 for a NULL
   buffer or no frames). */
AVQ_API int avq_audio_read(float* out, unsigned frames);
/* Volumes 0..2 (default 0.1); a value that is not finite means 0.1. */
AVQ_API void avq_audio_set_volume(float volume);
AVQ_API void avq_audio_set_beep_volume(float volume);
AVQ_API void avq_audio_set_wind_noise_volume(float volume);
/* Where the drone is heard from when heard by the pilot, in game axes and
   units; a NULL position (or one that is not finite) goes back to the pilot's
   head, a NULL rotation is the identity. */
AVQ_API void avq_audio_set_listener(const float position[3], const float rotation[4]);
AVQ_API void avq_overlay_set_open(int open);
AVQ_API int avq_overlay_is_open(void);
AVQ_API int avq_overlay_wants_input(void);
AVQ_API int avq_overlay_wants_text(void);
AVQ_API void avq_overlay_set_toggle_key(int key);
/* Display pixels and the overlay's scale; each value is taken only when it is
   a finite number above 0, sizes up to 16384, the scale clamped to 0.5..4. A
   floating window takes its size from them when it appears (the overlay opens)
   or when avq_overlay_set_embedded changes the mode. */
AVQ_API void avq_overlay_set_display(float width, float height, float scale);
AVQ_API void avq_overlay_set_embedded(int embedded);
AVQ_API void avq_overlay_mouse_move(float x, float y);
/* Buttons 0 left, 1 right, 2 middle, 3 and 4 extra; others are ignored. */
AVQ_API void avq_overlay_mouse_button(int button, int down);
AVQ_API void avq_overlay_mouse_wheel(float horizontal, float vertical);
/* Typed text, taken while the overlay is open; NULL is ignored. */
AVQ_API void avq_overlay_text(const char* utf8);
/* A button of the game's own on the overlay's Fly page; id 0 is ignored, a
   NULL or empty label removes the button. */
AVQ_API void avq_overlay_set_action(int id, const char* label);
AVQ_API int avq_overlay_poll_action(void);
/* NULL when there is nothing to draw; valid until the next call. */
AVQ_API const avq_draw_data* avq_overlay_render(float dt);
/* The game's clipboard for the overlay's copy and paste; NULL functions bring
   back the library's own, which lives in the process only. */
AVQ_API void avq_overlay_set_clipboard(avq_clipboard_set_fn set, avq_clipboard_get_fn get, void* user);
/* Library key codes: upper-case ASCII letters, digits, 9 Tab, 13 Enter,
   27 Escape, 32 Space, 256..259 arrows left, right, up, down, 260 Page Up,
   261 Page Down, 262 Home, 263 End, 264 Insert, 265 Delete, 266 Backspace,
   267..272 left and right Shift, Ctrl, Alt, 273..284 F1..F12; up to 511 for
   the game's other keys. */
AVQ_API int avq_input_key(int code, int down);

/* Controls and input (keys: avq_input_key above). The game's channels (12
 * at most, -1..1: roll, pitch, throttle, yaw, AUX1..AUX8) fly the drone for
 * 0.5 s after each call; missing or non-finite values read as sticks
 * centred, throttle and switches low. */
AVQ_API int avq_controls_set(const avq_control_desc* controls, unsigned count);
AVQ_API int avq_control_poll(int id, int* out_presses);
AVQ_API void avq_input_set_channels(const float* values, unsigned count);
AVQ_API void avq_input_clear_channels(void);
AVQ_API int avq_input_get_status(avq_input_status* status);

/* Once per rendered frame: fills frame (struct_size at least
 * AVQ_FRAME_MIN_SIZE; on return the bytes filled). dt is the game's frame
 * time in seconds (at most 0.25 counts). */
AVQ_API int avq_drone_tick(avq_drone* drone, float dt, avq_frame* frame);
/* The firmware. Texts handed out are released with avq_free. */
/* Runs firmware command-line lines. "save" stores the settings without a
 * reboot, and the simulation server, with the firmware, outlives
 * avq_global_terminate: a setting that needs a reboot (blackbox_device, for
 * one) applies at the game's next start, or at an earlier reboot of Skyvane
 * (the overlay's Configurator page has a button for it). */
AVQ_API int avq_cli_exec(const char* commands, char** out_output);
AVQ_API int avq_import_skyvane_diff(const char* diff_text, char** out_report);
/* NULL or "" sets none. */
AVQ_API void avq_set_default_skyvane_diff(const char* diff_text);
AVQ_API int avq_skyvane_debug(int16_t out_values[8]);
AVQ_API int avq_configurator_get_info(avq_configurator_info* info);
AVQ_API int avq_preset_count(void);
/* Owned by the library, valid until the preset list changes. */
AVQ_API const char* avq_preset_name(unsigned index);
AVQ_API const char* avq_preset_directory(void);

/* ---- layout checks ---- */

#if defined(__cplusplus)
#define AVQ_LAYOUT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define AVQ_LAYOUT(cond, name) _Static_assert(cond, #name)
#else
#define AVQ_LAYOUT(cond, name) typedef char avq_layout_##name[(cond) ? 1 : -1]
#endif
#define AVQ_AT(type, field, offset) AVQ_LAYOUT(offsetof(type, field) == (offset), type##_##field)
#define AVQ_SIZE(type, size) AVQ_LAYOUT(sizeof(type) == (size), type##_size)

AVQ_SIZE(avq_coords, 16);
AVQ_AT(avq_coords, up, 4);
AVQ_AT(avq_coords, forward, 8);
AVQ_AT(avq_coords, units_per_meter, 12);

AVQ_SIZE(avq_global_config, 96);
AVQ_AT(avq_global_config, data_dir, 8);
AVQ_AT(avq_global_config, coords, 16);
AVQ_AT(avq_global_config, log_callback, 32);
AVQ_AT(avq_global_config, log_user, 40);
AVQ_AT(avq_global_config, log_level, 48);
AVQ_AT(avq_global_config, configurator_port, 52);
AVQ_AT(avq_global_config, timing, 56);
AVQ_AT(avq_global_config, step_rate, 60);
AVQ_AT(avq_global_config, stall_timeout, 64);
AVQ_AT(avq_global_config, flags, 68);
AVQ_AT(avq_global_config, app_name, 72);
AVQ_AT(avq_global_config, app_version, 80);
AVQ_AT(avq_global_config, app_url, 88);

AVQ_SIZE(avq_drone_desc, 56);
AVQ_AT(avq_drone_desc, preset, 8);
AVQ_AT(avq_drone_desc, position, 16);
AVQ_AT(avq_drone_desc, orientation, 28);
AVQ_AT(avq_drone_desc, pilot_position, 44);

AVQ_SIZE(avq_cargo, 28);
AVQ_AT(avq_cargo, mass, 4);
AVQ_AT(avq_cargo, offset, 8);
AVQ_AT(avq_cargo, radius, 20);
AVQ_AT(avq_cargo, line_length, 24);

AVQ_SIZE(avq_portal_rect, 36);
AVQ_AT(avq_portal_rect, rotation, 12);
AVQ_AT(avq_portal_rect, width, 28);
AVQ_AT(avq_portal_rect, height, 32);
AVQ_SIZE(avq_portal_link, 72);
AVQ_AT(avq_portal_link, b, 36);

AVQ_SIZE(avq_material, 12);
AVQ_AT(avq_material, friction, 4);
AVQ_AT(avq_material, flags, 8);

AVQ_SIZE(avq_mesh, 48);
AVQ_AT(avq_mesh, vertex_count, 8);
AVQ_AT(avq_mesh, stride, 12);
AVQ_AT(avq_mesh, indices, 16);
AVQ_AT(avq_mesh, triangle_count, 24);
AVQ_AT(avq_mesh, materials, 32);
AVQ_AT(avq_mesh, default_material, 40);

AVQ_SIZE(avq_transform, 40);
AVQ_AT(avq_transform, rotation, 12);
AVQ_AT(avq_transform, scale, 28);

AVQ_SIZE(avq_raycast_hit_ex, 60);
AVQ_AT(avq_raycast_hit_ex, distance, 4);
AVQ_AT(avq_raycast_hit_ex, normal, 8);
AVQ_AT(avq_raycast_hit_ex, material_id, 20);
AVQ_AT(avq_raycast_hit_ex, object_id, 24);
AVQ_AT(avq_raycast_hit_ex, flags, 28);
AVQ_AT(avq_raycast_hit_ex, object_position, 32);
AVQ_AT(avq_raycast_hit_ex, object_rotation, 44);

AVQ_SIZE(avq_rc_link_config, 20);
AVQ_AT(avq_rc_link_config, enabled, 4);
AVQ_AT(avq_rc_link_config, mode, 8);
AVQ_AT(avq_rc_link_config, max_power_mw, 12);
AVQ_AT(avq_rc_link_config, dynamic_power, 16);

AVQ_SIZE(avq_rc_link_state, 36);
AVQ_AT(avq_rc_link_state, enabled, 4);
AVQ_AT(avq_rc_link_state, connected, 8);
AVQ_AT(avq_rc_link_state, link_quality, 12);
AVQ_AT(avq_rc_link_state, rssi_dbm, 16);
AVQ_AT(avq_rc_link_state, snr_db, 20);
AVQ_AT(avq_rc_link_state, power_mw, 24);
AVQ_AT(avq_rc_link_state, sensitivity_dbm, 28);
AVQ_AT(avq_rc_link_state, rate_hz, 32);

AVQ_SIZE(avq_pilot_config, 16);
AVQ_AT(avq_pilot_config, support, 4);
AVQ_AT(avq_pilot_config, stand_in_distance, 8);
AVQ_AT(avq_pilot_config, return_distance, 12);

AVQ_SIZE(avq_control_desc, 40);
AVQ_AT(avq_control_desc, id, 4);
AVQ_AT(avq_control_desc, name, 8);
AVQ_AT(avq_control_desc, label, 16);
AVQ_AT(avq_control_desc, kind, 24);
AVQ_AT(avq_control_desc, default_key, 28);
AVQ_AT(avq_control_desc, default_button, 32);

AVQ_SIZE(avq_input_status, 144);
AVQ_AT(avq_input_status, source, 4);
AVQ_AT(avq_input_status, source_name, 8);
AVQ_AT(avq_input_status, radio_present, 136);
AVQ_AT(avq_input_status, device_count, 140);

AVQ_SIZE(avq_wind, 28);
AVQ_AT(avq_wind, velocity, 4);
AVQ_AT(avq_wind, reference_height, 16);
AVQ_AT(avq_wind, turbulence, 20);
AVQ_AT(avq_wind, flags, 24);

AVQ_SIZE(avq_wind_source, 36);
AVQ_AT(avq_wind_source, direction, 12);
AVQ_AT(avq_wind_source, speed, 24);
AVQ_AT(avq_wind_source, radius, 28);
AVQ_AT(avq_wind_source, kind, 32);

AVQ_SIZE(avq_configurator_info, 80);
AVQ_AT(avq_configurator_info, enabled, 4);
AVQ_AT(avq_configurator_info, port, 8);
AVQ_AT(avq_configurator_info, clients, 12);
AVQ_AT(avq_configurator_info, address, 16);

AVQ_SIZE(avq_texture, 24);
AVQ_AT(avq_texture, height, 4);
AVQ_AT(avq_texture, pixels, 8);
AVQ_AT(avq_texture, revision, 16);

AVQ_SIZE(avq_draw_vertex, 20);
AVQ_AT(avq_draw_vertex, u, 8);
AVQ_AT(avq_draw_vertex, color, 16);
AVQ_SIZE(avq_draw_cmd, 40);
AVQ_AT(avq_draw_cmd, clip_max_y, 12);
AVQ_AT(avq_draw_cmd, texture_id, 16);
AVQ_AT(avq_draw_cmd, index_offset, 24);
AVQ_AT(avq_draw_cmd, element_count, 28);
AVQ_AT(avq_draw_cmd, vertex_offset, 32);
AVQ_SIZE(avq_draw_list, 48);
AVQ_AT(avq_draw_list, vertex_count, 8);
AVQ_AT(avq_draw_list, indices, 16);
AVQ_AT(avq_draw_list, index_count, 24);
AVQ_AT(avq_draw_list, commands, 32);
AVQ_AT(avq_draw_list, command_count, 40);
AVQ_SIZE(avq_draw_data, 32);
AVQ_AT(avq_draw_data, list_count, 8);
AVQ_AT(avq_draw_data, lists, 16);
AVQ_AT(avq_draw_data, total_vertex_count, 24);
AVQ_AT(avq_draw_data, total_index_count, 28);

AVQ_SIZE(avq_kamikaze_config, 40);
AVQ_AT(avq_kamikaze_config, arming_delay, 4);
AVQ_AT(avq_kamikaze_config, min_impact_speed, 8);
AVQ_AT(avq_kamikaze_config, flags, 12);
AVQ_AT(avq_kamikaze_config, payload_mass, 16);
AVQ_AT(avq_kamikaze_config, payload_drop, 20);
AVQ_AT(avq_kamikaze_config, ending_duration, 24);
AVQ_AT(avq_kamikaze_config, ending_view, 28);
AVQ_AT(avq_kamikaze_config, ending_then, 32);
AVQ_AT(avq_kamikaze_config, ignition_delay, 36);

AVQ_SIZE(avq_kamikaze_state, 32);
AVQ_AT(avq_kamikaze_state, state, 4);
AVQ_AT(avq_kamikaze_state, arming_left, 8);
AVQ_AT(avq_kamikaze_state, flags, 12);
AVQ_AT(avq_kamikaze_state, detonations, 16);
AVQ_AT(avq_kamikaze_state, payload_kg, 20);
AVQ_AT(avq_kamikaze_state, total_mass_kg, 24);
AVQ_AT(avq_kamikaze_state, ignition_left, 28);

AVQ_SIZE(avq_detonation, 72);
AVQ_AT(avq_detonation, time, 8);
AVQ_AT(avq_detonation, cause, 16);
AVQ_AT(avq_detonation, position, 20);
AVQ_AT(avq_detonation, velocity, 32);
AVQ_AT(avq_detonation, normal, 44);
AVQ_AT(avq_detonation, material_id, 56);
AVQ_AT(avq_detonation, surface_object, 60);
AVQ_AT(avq_detonation, drone_part, 64);

AVQ_SIZE(avq_camera, 88);
AVQ_AT(avq_camera, rotation, 12);
AVQ_AT(avq_camera, forward, 28);
AVQ_AT(avq_camera, up, 40);
AVQ_AT(avq_camera, right, 52);
AVQ_AT(avq_camera, fov_deg, 64);
AVQ_AT(avq_camera, aspect, 68);
AVQ_AT(avq_camera, near_plane, 72);
AVQ_AT(avq_camera, lens, 76);

AVQ_SIZE(avq_motor, 44);
AVQ_AT(avq_motor, thrust_n, 4);
AVQ_AT(avq_motor, current_a, 8);
AVQ_AT(avq_motor, temperature_c, 12);
AVQ_AT(avq_motor, command, 16);
AVQ_AT(avq_motor, prop_damage, 20);
AVQ_AT(avq_motor, position, 24);
AVQ_AT(avq_motor, spin, 36);
AVQ_AT(avq_motor, flags, 40);

AVQ_SIZE(avq_contact, 44);
AVQ_AT(avq_contact, normal, 12);
AVQ_AT(avq_contact, impact_speed, 24);
AVQ_AT(avq_contact, magnitude, 28);
AVQ_AT(avq_contact, material_id, 32);
AVQ_AT(avq_contact, object_id, 36);
AVQ_AT(avq_contact, part, 40);

AVQ_SIZE(avq_frame, 4632);
AVQ_AT(avq_frame, time, 8);
AVQ_AT(avq_frame, flags, 16);
AVQ_AT(avq_frame, arming_blockers, 20);
AVQ_AT(avq_frame, arming_text, 24);
AVQ_AT(avq_frame, position, 120);
AVQ_AT(avq_frame, rotation, 132);
AVQ_AT(avq_frame, velocity, 148);
AVQ_AT(avq_frame, angular_velocity, 160);
AVQ_AT(avq_frame, speed_kmh, 172);
AVQ_AT(avq_frame, ground_distance, 176);
AVQ_AT(avq_frame, onboard_camera, 180);
AVQ_AT(avq_frame, chase_camera, 268);
AVQ_AT(avq_frame, pilot_camera, 356);
AVQ_AT(avq_frame, motors, 444);
AVQ_AT(avq_frame, battery_voltage, 620);
AVQ_AT(avq_frame, cell_voltage, 624);
AVQ_AT(avq_frame, battery_current_a, 628);
AVQ_AT(avq_frame, battery_used_mah, 632);
AVQ_AT(avq_frame, battery_capacity_mah, 636);
AVQ_AT(avq_frame, battery_cells, 640);
AVQ_AT(avq_frame, video_noise, 644);
AVQ_AT(avq_frame, video_breakup, 648);
AVQ_AT(avq_frame, video_quality, 652);
AVQ_AT(avq_frame, digital_video, 656);
AVQ_AT(avq_frame, contact_count, 660);
AVQ_AT(avq_frame, contacts, 664);
AVQ_AT(avq_frame, osd, 1368);
AVQ_AT(avq_frame, osd_revision, 1848);
AVQ_AT(avq_frame, channels, 1852);
AVQ_AT(avq_frame, wind, 1900);
AVQ_AT(avq_frame, teleport_count, 1912);
AVQ_AT(avq_frame, last_portal_crossing, 1916);
AVQ_AT(avq_frame, cargo_flags, 1920);
AVQ_AT(avq_frame, cargo_position, 1924);
AVQ_AT(avq_frame, cargo_velocity, 1936);
AVQ_AT(avq_frame, video_link, 1948);
AVQ_AT(avq_frame, reserved1, 4628);
AVQ_LAYOUT(AVQ_FRAME_MIN_SIZE == offsetof(avq_frame, channels), avq_frame_min_size);

#undef AVQ_AT
#undef AVQ_SIZE
#undef AVQ_LAYOUT

#ifdef __cplusplus
}
#endif

#endif /* AVIQOR_H */
