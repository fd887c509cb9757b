/*
 * A virtual camera for the tests: one PipeWire video source node, made on
 * the stream API, that serves every client that links to it, one after the
 * other or several at once, for as long as it runs.
 *
 * The picture: the left half of the frame in one colour, the right half in
 * another, and a white band a tenth of the frame high that moves down the
 * frame once every two seconds, so a test can tell which camera it sees,
 * whether it is mirrored, and whether it moves.
 *
 *   tonalix_virtual_camera --name "Bench Cam" [--left RRGGBB] [--right RRGGBB]
 *                          [--location front|back] [--wait-for-session-manager]
 *
 * It prints "ready" on its own line once the node is in the graph. SIGUSR1
 * stalls it (the node stays, no frame is sent) and SIGUSR2 lets frames flow
 * again; SIGTERM and SIGINT remove the node and end it, as an unplug does.
 * The node drives its own graph at 30 frames a second, so it needs no other
 * clock.
 */

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define FRAMES_PER_SECOND 30
#define BAND_PERIOD_SECONDS 2.0
#define SESSION_MANAGER_TIMEOUT_SECONDS 30

/* State shared by the callbacks: main passes its address as the data pointer of the stream, core,
   signal and frame timer callbacks. They run on the one main loop, so no field needs a lock. main
   zeroes it first, which makes the camera start out not streaming, not stalled and without a
   format. */
struct camera {
    struct pw_main_loop *loop;
    struct pw_context *context;
    struct pw_core *core;
    struct spa_hook core_listener;
    struct pw_stream *stream;
    struct spa_hook stream_listener;
    struct spa_source *timer;
    struct spa_video_info_raw format;
    /* Bytes in a row of the agreed format, or 0 while there is none; on_process draws only when it
       is above 0. */
    int32_t stride;
    /* Set by STREAMING and cleared by PAUSED; the other states leave it as it was. */
    int streaming;
    /* Kept apart from streaming, so a stall outlasts clients that come and go. */
    int stalled;
    /* PAUSED comes back when streaming stops, and this keeps the ready line to a single print. */
    int announced;
    /* Counts the frames drawn; it does not restart for a new client. */
    uint64_t sequence;
    uint32_t left;   /* 0xRRGGBB */
    uint32_t right;
};

/* The monotonic clock keeps the band moving evenly even when the system time is set. */
static double monotonic_seconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* BGRx in memory: blue, green, red, unused. */
static uint32_t bgrx(uint32_t rgb)
{
    /* 0xe0e000 splits into r = e0, g = e0, b = 00 and packs to 0xffe0e000, which a little-endian
       machine stores as 00 e0 e0 ff. */
    uint32_t r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    return b | (g << 8) | (r << 16) | (0xffu << 24);
}

static void draw(struct camera *camera, uint8_t *pixels)
{
    const int width = (int)camera->format.size.width;
    const int height = (int)camera->format.size.height;
    /* 72 rows for a height of 720; at least one, so a frame under 10 rows high still gets a band. */
    const int band = height / 10 > 0 ? height / 10 : 1;
    const double phase = monotonic_seconds() / BAND_PERIOD_SECONDS;
    /* The fraction of the period gone by picks the place, over height + band rows so that the band
       slides fully in and out. At 720 rows it starts at -72, is at 0.5 * 792 - 72 = 324 halfway
       and ends near 720. It follows the clock and not the frame count, so a stall does not shift
       it. */
    const int bandTop = (int)((phase - (double)(long)phase) * (double)(height + band)) - band;
    const uint32_t left = bgrx(camera->left), right = bgrx(camera->right), white = bgrx(0xffffff);
    for (int y = 0; y < height; ++y) {
        /* Rows lie stride bytes apart, so the step is taken on the byte pointer, before the cast
           to pixels. */
        uint32_t *row = (uint32_t *)(pixels + (size_t)y * (size_t)camera->stride);
        const int inBand = y >= bandTop && y < bandTop + band;
        for (int x = 0; x < width; ++x)
            row[x] = inBand ? white : (x < width / 2 ? left : right);
    }
}

/* Fills one buffer for a graph cycle that on_timeout triggered. A buffer taken from the stream
   goes back to it whether drawn or not; one kept here would be lost to the pool, and an empty pool
   means no more frames. */
static void on_process(void *data)
{
    struct camera *camera = data;
    /* Null when no buffer is free, as when clients still hold them; this frame is then skipped. */
    struct pw_buffer *buffer = pw_stream_dequeue_buffer(camera->stream);
    if (!buffer)
        return;
    struct spa_buffer *spa = buffer->buffer;
    if (spa->datas[0].data && camera->stride > 0) {
        draw(camera, spa->datas[0].data);
        /* Found only if the header asked for in on_param_changed was agreed on, so it may be null. */
        struct spa_meta_header *header = spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(*header));
        if (header) {
            header->pts = -1;
            header->flags = 0;
            header->seq = camera->sequence;
            header->dts_offset = 0;
        }
        ++camera->sequence;
        spa->datas[0].chunk->offset = 0;
        /* The chunk tells the reader how much is valid: 5120 * 720 = 3686400 bytes at 1280x720. */
        spa->datas[0].chunk->size = (uint32_t)camera->stride * camera->format.size.height;
        spa->datas[0].chunk->stride = camera->stride;
    }
    pw_stream_queue_buffer(camera->stream, buffer);
}

/* Works out from streaming and stalled whether frames are due, so it is called after either may
   have changed. Calling it again while running restarts the interval with an immediate tick. */
static void update_timer(struct camera *camera)
{
    struct pw_loop *loop = pw_main_loop_get_loop(camera->loop);
    if (camera->streaming && !camera->stalled) {
        /* One nanosecond brings the first tick at once; a value of zero would disarm the timer
           instead. */
        struct timespec first = {0, 1};
        /* 1000000000 / 30 = 33333333 ns between frames. */
        struct timespec interval = {0, 1000000000L / FRAMES_PER_SECOND};
        pw_loop_update_timer(loop, camera->timer, &first, &interval, false);
    } else {
        /* No value and no interval disarm the timer; the source itself stays for the next start. */
        pw_loop_update_timer(loop, camera->timer, NULL, NULL, false);
    }
}

/* Draws nothing itself: the trigger starts a graph cycle, and that calls on_process. The number of
   expirations is ignored, so a late tick makes one frame and not a burst. */
static void on_timeout(void *data, uint64_t expirations)
{
    (void)expirations;
    struct camera *camera = data;
    /* A driver runs the graph itself: each tick makes one frame. */
    if (camera->streaming && !camera->stalled)
        pw_stream_trigger_process(camera->stream);
}

static void on_state_changed(void *data, enum pw_stream_state old, enum pw_stream_state state, const char *error)
{
    (void)old;
    struct camera *camera = data;
    switch (state) {
    /* Without its stream the process has nothing left to serve, so an error or a lost connection
       ends the main loop. */
    case PW_STREAM_STATE_ERROR:
        fprintf(stderr, "virtual camera: stream error: %s\n", error ? error : "unknown");
        pw_main_loop_quit(camera->loop);
        break;
    case PW_STREAM_STATE_UNCONNECTED:
        pw_main_loop_quit(camera->loop);
        break;
    /* Reached once the node exists, which is when its id can be printed, and again when streaming
       stops. */
    case PW_STREAM_STATE_PAUSED:
        camera->streaming = 0;
        if (!camera->announced) {
            camera->announced = 1;
            printf("ready %u\n", pw_stream_get_node_id(camera->stream));
            /* Output to a pipe is buffered in blocks; without the flush a test reading it would
               not see the line. */
            fflush(stdout);
        }
        break;
    case PW_STREAM_STATE_STREAMING:
        camera->streaming = 1;
        break;
    default:
        break;
    }
    update_timer(camera);
}

/* Takes the agreed format, then answers with the buffers and metadata that fit it. A format that
   cannot be parsed leaves the stride alone and sends no answer. */
static void on_param_changed(void *data, uint32_t id, const struct spa_pod *param)
{
    struct camera *camera = data;
    /* A client left: the next one negotiates afresh. */
    if (id != SPA_PARAM_Format)
        return;
    if (!param) {
        camera->stride = 0;
        return;
    }
    if (spa_format_video_raw_parse(param, &camera->format) < 0)
        return;
    /* 1280 pixels give 5120 bytes. Four bytes a pixel is a multiple of 4 already, so the rounding
       changes nothing. */
    camera->stride = (int32_t)SPA_ROUND_UP_N(camera->format.size.width * 4, 4);

    /* The params point into this storage, so it has to live until pw_stream_update_params has read
       them. */
    uint8_t storage[1024];
    struct spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const struct spa_pod *params[2];
    /* Four buffers by preference, 2 to 16 accepted, each with one block because the pixels are
       packed in a single plane. At 640x480 a buffer is 2560 * 480 = 1228800 bytes. */
    params[0] = spa_pod_builder_add_object(&builder,
        SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
        SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 16),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(camera->stride * (int32_t)camera->format.size.height),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(camera->stride),
        SPA_PARAM_BUFFERS_align, SPA_POD_Int(16));
    params[1] = spa_pod_builder_add_object(&builder,
        SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
        SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(struct spa_meta_header)));
    pw_stream_update_params(camera->stream, params, 2);
}

static const struct pw_stream_events stream_events = {
    PW_VERSION_STREAM_EVENTS,
    .state_changed = on_state_changed,
    .param_changed = on_param_changed,
    .process = on_process,
};

/* An error on another object is only logged; one on the core concerns the connection itself, so it
   ends the loop. */
static void on_core_error(void *data, uint32_t id, int seq, int res, const char *message)
{
    (void)seq;
    struct camera *camera = data;
    fprintf(stderr, "virtual camera: error on object %u: %s (%s)\n", id, message, spa_strerror(res));
    if (id == PW_ID_CORE)
        pw_main_loop_quit(camera->loop);
}

static const struct pw_core_events core_events = {
    PW_VERSION_CORE_EVENTS,
    .error = on_core_error,
};

/* The loop delivers signals as ordinary events, so this may print and change timers, which a plain
   signal handler may not. */
static void on_signal(void *data, int number)
{
    struct camera *camera = data;
    if (number == SIGUSR1 || number == SIGUSR2) {
        /* The signal sets the state rather than toggling it, so a repeated SIGUSR1 stays a stall. */
        camera->stalled = number == SIGUSR1;
        fprintf(stderr, "virtual camera: %s\n", camera->stalled ? "stalled" : "sending again");
        update_timer(camera);
        return;
    }
    pw_main_loop_quit(camera->loop);
}

/* Waiting for the session manager: it links clients to the node, so a
 * camera that is listed before it runs could not be opened yet. */
struct registry_wait {
    struct pw_main_loop *loop;
    int found;
};

/* The registry reports the objects that exist already and then the new ones, so a session manager
   started earlier is found too. Only a client whose application name is exactly WirePlumber
   counts. */
static void on_global(void *data, uint32_t id, uint32_t permissions, const char *type, uint32_t version,
                      const struct spa_dict *props)
{
    (void)id;
    (void)permissions;
    (void)version;
    struct registry_wait *wait = data;
    if (strcmp(type, PW_TYPE_INTERFACE_Client) != 0 || !props)
        return;
    const char *name = spa_dict_lookup(props, PW_KEY_APP_NAME);
    if (name && strcmp(name, "WirePlumber") == 0) {
        wait->found = 1;
        pw_main_loop_quit(wait->loop);
    }
}

static const struct pw_registry_events registry_events = {
    PW_VERSION_REGISTRY_EVENTS,
    .global = on_global,
};

/* Leaves found at 0, which is how the waiting function tells a timeout from success. */
static void on_wait_timeout(void *data, uint64_t expirations)
{
    (void)expirations;
    pw_main_loop_quit(((struct registry_wait *)data)->loop);
}

/* Runs the camera's own main loop until on_global or the timeout quits it. Any other quit, such as
   SIGTERM or a core error, also returns with found still 0. */
static int wait_for_session_manager(struct camera *camera)
{
    struct registry_wait wait = {camera->loop, 0};
    struct pw_registry *registry = pw_core_get_registry(camera->core, PW_VERSION_REGISTRY, 0);
    struct spa_hook listener;
    spa_zero(listener);
    pw_registry_add_listener(registry, &listener, &registry_events, &wait);
    struct pw_loop *loop = pw_main_loop_get_loop(camera->loop);
    struct spa_source *timeout = pw_loop_add_timer(loop, on_wait_timeout, &wait);
    struct timespec limit = {SESSION_MANAGER_TIMEOUT_SECONDS, 0};
    /* No interval, so it fires once. */
    pw_loop_update_timer(loop, timeout, &limit, NULL, false);
    pw_main_loop_run(camera->loop);
    /* The timer and the listener point at locals of this function, so both must go before it
       returns and the loop runs again. */
    pw_loop_destroy_source(loop, timeout);
    spa_hook_remove(&listener);
    pw_proxy_destroy((struct pw_proxy *)registry);
    return wait.found;
}

/* Reads hexadecimal up to 0xffffff and leaves the colour untouched on failure. Short input is
   accepted: "ff" becomes 0x0000ff, a pure blue. */
static int parse_colour(const char *text, uint32_t *colour)
{
    char *end = NULL;
    unsigned long value = strtoul(text, &end, 16);
    /* Empty text needs its own test, since strtoul then stops at the terminator just as it does
       after a full parse. */
    if (!*text || *end || value > 0xffffff)
        return 0;
    *colour = (uint32_t)value;
    return 1;
}

static void usage(void)
{
    fprintf(stderr, "usage: tonalix_virtual_camera --name NAME [--left RRGGBB] [--right RRGGBB] "
                    "[--location front|back] [--wait-for-session-manager]\n");
}

/* Returns 2 for bad arguments, 1 when PipeWire or the session manager cannot be reached, and 0
   after a run that the loop ended. */
int main(int argc, char **argv)
{
    struct camera camera;
    memset(&camera, 0, sizeof camera);
    camera.left = 0xe000e0;
    camera.right = 0xe0e000;
    const char *name = NULL, *location = NULL;
    int waitForSessionManager = 0;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        /* An option that lacks its value matches no branch below and falls through to the usage
           message. */
        const int hasValue = i + 1 < argc;
        if (strcmp(arg, "--name") == 0 && hasValue) {
            name = argv[++i];
        } else if (strcmp(arg, "--location") == 0 && hasValue) {
            location = argv[++i];
        } else if (strcmp(arg, "--left") == 0 && hasValue) {
            if (!parse_colour(argv[++i], &camera.left)) {
                usage();
                return 2;
            }
        } else if (strcmp(arg, "--right") == 0 && hasValue) {
            if (!parse_colour(argv[++i], &camera.right)) {
                usage();
                return 2;
            }
        } else if (strcmp(arg, "--wait-for-session-manager") == 0) {
            waitForSessionManager = 1;
        } else {
            usage();
            return 2;
        }
    }
    if (!name || !*name) {
        usage();
        return 2;
    }

    pw_init(&argc, &argv);
    camera.loop = pw_main_loop_new(NULL);
    struct pw_loop *loop = pw_main_loop_get_loop(camera.loop);
    pw_loop_add_signal(loop, SIGINT, on_signal, &camera);
    pw_loop_add_signal(loop, SIGTERM, on_signal, &camera);
    pw_loop_add_signal(loop, SIGUSR1, on_signal, &camera);
    pw_loop_add_signal(loop, SIGUSR2, on_signal, &camera);
    camera.context = pw_context_new(loop, NULL, 0);
    camera.core = camera.context ? pw_context_connect(camera.context, NULL, 0) : NULL;
    if (!camera.core) {
        fprintf(stderr, "virtual camera: cannot connect to PipeWire\n");
        return 1;
    }
    pw_core_add_listener(camera.core, &camera.core_listener, &core_events, &camera);
    /* Done before the stream is made, so no client can see the camera during the wait. */
    if (waitForSessionManager && !wait_for_session_manager(&camera)) {
        fprintf(stderr, "virtual camera: the session manager did not show up\n");
        return 1;
    }

    char nodeName[256];
    /* "Bench Cam" becomes the node name tonalix-virtual-camera.Bench-Cam, cut to fit the array,
       while the description keeps the name as given. */
    snprintf(nodeName, sizeof nodeName, "tonalix-virtual-camera.%s", name);
    for (char *c = nodeName; *c; ++c)
        if (*c == ' ')
            *c = '-';
    struct pw_properties *props = pw_properties_new(
        PW_KEY_MEDIA_CLASS, "Video/Source",
        PW_KEY_MEDIA_ROLE, "Camera",
        PW_KEY_NODE_NAME, nodeName,
        PW_KEY_NODE_DESCRIPTION, name,
        NULL);
    if (location)
        pw_properties_set(props, "camera.location", location);
    /* The stream takes ownership of props, so they are not freed here. */
    camera.stream = pw_stream_new(camera.core, name, props);
    pw_stream_add_listener(camera.stream, &camera.stream_listener, &stream_events, &camera);
    /* Must exist before the stream connects, because on_state_changed sets it on each change of
       state. */
    camera.timer = pw_loop_add_timer(loop, on_timeout, &camera);

    /* One format for each size, as a webcam's node lists its modes. */
    static const struct spa_rectangle sizes[] = {{1280, 720}, {640, 480}};
    enum { kSizes = sizeof sizes / sizeof sizes[0] };
    uint8_t storage[2048];
    struct spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const struct spa_pod *params[kSizes];
    for (int i = 0; i < kSizes; ++i)
        params[i] = spa_pod_builder_add_object(&builder,
            SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
            SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx),
            SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&sizes[i]),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&SPA_FRACTION(FRAMES_PER_SECOND, 1)));
    /* DRIVER lets on_timeout start the graph cycles; MAP_BUFFERS gives on_process a pointer to
       write through. */
    if (pw_stream_connect(camera.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS, params, kSizes) < 0) {
        fprintf(stderr, "virtual camera: cannot connect the stream\n");
        return 1;
    }
    pw_main_loop_run(camera.loop);

    /* The reverse of the order of making: the stream uses the core, the core its context, and the
       context the loop. */
    pw_stream_destroy(camera.stream);
    pw_core_disconnect(camera.core);
    pw_context_destroy(camera.context);
    pw_main_loop_destroy(camera.loop);
    pw_deinit();
    return 0;
}
