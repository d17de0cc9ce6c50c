// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

// A stand-in for the ALSA sequencer on machines whose kernel has none
// (no /dev/snd/seq): preloaded into Qtractor, it answers the sequencer calls
// that would reach the kernel as a sequencer with no other client would, so
// that Qtractor's MIDI engine starts. Qtractor feeds a MIDI track's plug-ins
// from its own clip scheduler, not through the sequencer, so clips still
// reach them; only ALSA MIDI in and out are lost. The calls that only read
// or fill libasound's own structs stay libasound's.
//
// The queue's clock runs as the kernel's would, at the tempo and skew set,
// from start to stop: Qtractor measures its audio clock against it and
// shifts where it schedules the plug-ins' events by the difference.

#include <alsa/asoundlib.h>

#include <errno.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#define STANDIN_EXPORT __attribute__ ((visibility ("default")))

// What a handle stands for: a pipe whose read end is the poll descriptor,
// never readable since no event ever arrives, and the one queue.
struct standin_seq
{
    int pipe[2];
    int nextPort;
    unsigned int ppq, tempo, skew, skewBase; // tempo: microseconds a beat
    int running;
    double startedAt; // seconds, CLOCK_MONOTONIC, while running
    double elapsed; // seconds the queue ran before that
};

static struct standin_seq* standin (snd_seq_t* seq) { return (struct standin_seq*)seq; }

static double now (void)
{
    struct timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static double queueSeconds (const struct standin_seq* s)
{
    return s->elapsed + (s->running ? now() - s->startedAt : 0.0);
}

// The kernel's struct snd_seq_queue_status, which libasound's type is.
struct kernel_queue_status
{
    int queue;
    int events;
    unsigned int tick;
    struct
    {
        unsigned int tv_sec, tv_nsec;
    } time;
    int running;
    int flags;
    char reserved[64];
};

STANDIN_EXPORT int snd_seq_open (snd_seq_t** seq, const char* name, int streams, int mode)
{
    (void)name;
    (void)streams;
    (void)mode;
    struct standin_seq* s = calloc (1, sizeof *s);
    if (s == NULL)
        return -ENOMEM;
    if (pipe (s->pipe) != 0)
    {
        free (s);
        return -errno;
    }
    // The kernel's defaults.
    s->ppq = 96;
    s->tempo = 500000;
    s->skew = s->skewBase = 0x10000;
    *seq = (snd_seq_t*)s;
    return 0;
}

STANDIN_EXPORT int snd_seq_close (snd_seq_t* seq)
{
    struct standin_seq* s = standin (seq);
    close (s->pipe[0]);
    close (s->pipe[1]);
    free (s);
    return 0;
}

STANDIN_EXPORT int snd_seq_client_id (snd_seq_t* seq)
{
    (void)seq;
    return 128;
}

STANDIN_EXPORT int snd_seq_set_client_name (snd_seq_t* seq, const char* name)
{
    (void)seq;
    (void)name;
    return 0;
}

STANDIN_EXPORT int snd_seq_create_simple_port (snd_seq_t* seq, const char* name, unsigned int caps, unsigned int type)
{
    (void)name;
    (void)caps;
    (void)type;
    return standin (seq)->nextPort++;
}

STANDIN_EXPORT int snd_seq_delete_simple_port (snd_seq_t* seq, int port)
{
    (void)seq;
    (void)port;
    return 0;
}

STANDIN_EXPORT int snd_seq_get_port_info (snd_seq_t* seq, int port, snd_seq_port_info_t* info)
{
    (void)seq;
    snd_seq_port_info_set_port (info, port);
    return 0;
}

STANDIN_EXPORT int snd_seq_set_port_info (snd_seq_t* seq, int port, snd_seq_port_info_t* info)
{
    (void)seq;
    (void)port;
    (void)info;
    return 0;
}

// No other client and no other port: every query ends at once.
STANDIN_EXPORT int snd_seq_get_any_client_info (snd_seq_t* seq, int client, snd_seq_client_info_t* info)
{
    (void)seq;
    (void)client;
    (void)info;
    return -ENOENT;
}

STANDIN_EXPORT int snd_seq_get_any_port_info (snd_seq_t* seq, int client, int port, snd_seq_port_info_t* info)
{
    (void)seq;
    (void)client;
    (void)port;
    (void)info;
    return -ENOENT;
}

STANDIN_EXPORT int snd_seq_query_next_client (snd_seq_t* seq, snd_seq_client_info_t* info)
{
    (void)seq;
    (void)info;
    return -ENOENT;
}

STANDIN_EXPORT int snd_seq_query_next_port (snd_seq_t* seq, snd_seq_port_info_t* info)
{
    (void)seq;
    (void)info;
    return -ENOENT;
}

STANDIN_EXPORT int snd_seq_query_port_subscribers (snd_seq_t* seq, snd_seq_query_subscribe_t* subs)
{
    (void)seq;
    (void)subs;
    return -ENOENT;
}

STANDIN_EXPORT int snd_seq_subscribe_port (snd_seq_t* seq, snd_seq_port_subscribe_t* sub)
{
    (void)seq;
    (void)sub;
    return 0;
}

STANDIN_EXPORT int snd_seq_unsubscribe_port (snd_seq_t* seq, snd_seq_port_subscribe_t* sub)
{
    (void)seq;
    (void)sub;
    return 0;
}

// The queue: always there, its clock as set.
STANDIN_EXPORT int snd_seq_alloc_queue (snd_seq_t* seq)
{
    (void)seq;
    return 0;
}

STANDIN_EXPORT int snd_seq_free_queue (snd_seq_t* seq, int queue)
{
    (void)seq;
    (void)queue;
    return 0;
}

STANDIN_EXPORT int snd_seq_control_queue (snd_seq_t* seq, int queue, int type, int value, snd_seq_event_t* ev)
{
    (void)queue;
    (void)value;
    (void)ev;
    struct standin_seq* s = standin (seq);
    switch (type)
    {
        case SND_SEQ_EVENT_START:
            s->elapsed = 0.0;
            s->running = 1;
            s->startedAt = now();
            break;
        case SND_SEQ_EVENT_CONTINUE:
            if (! s->running)
            {
                s->running = 1;
                s->startedAt = now();
            }
            break;
        case SND_SEQ_EVENT_STOP:
            s->elapsed = queueSeconds (s);
            s->running = 0;
            break;
        default:
            break;
    }
    return 0;
}

STANDIN_EXPORT int snd_seq_get_queue_status (snd_seq_t* seq, int queue, snd_seq_queue_status_t* status)
{
    const struct standin_seq* s = standin (seq);
    if (snd_seq_queue_status_sizeof() != sizeof (struct kernel_queue_status))
        return -ENOSYS;
    const double seconds = queueSeconds (s);
    const double ticksPerSecond = 1e6 * s->ppq / s->tempo * s->skew / s->skewBase;
    struct kernel_queue_status* out = (struct kernel_queue_status*)status;
    out->queue = queue;
    out->events = 0;
    out->tick = (unsigned int)(seconds * ticksPerSecond);
    out->time.tv_sec = (unsigned int)seconds;
    out->time.tv_nsec = (unsigned int)((seconds - (double)out->time.tv_sec) * 1e9);
    out->running = s->running;
    out->flags = 0;
    return 0;
}

STANDIN_EXPORT int snd_seq_get_queue_tempo (snd_seq_t* seq, int queue, snd_seq_queue_tempo_t* tempo)
{
    (void)queue;
    const struct standin_seq* s = standin (seq);
    snd_seq_queue_tempo_set_ppq (tempo, (int)s->ppq);
    snd_seq_queue_tempo_set_tempo (tempo, s->tempo);
    snd_seq_queue_tempo_set_skew (tempo, s->skew);
    snd_seq_queue_tempo_set_skew_base (tempo, s->skewBase);
    return 0;
}

STANDIN_EXPORT int snd_seq_set_queue_tempo (snd_seq_t* seq, int queue, snd_seq_queue_tempo_t* tempo)
{
    (void)queue;
    struct standin_seq* s = standin (seq);
    if (snd_seq_queue_tempo_get_ppq (tempo) <= 0 || snd_seq_queue_tempo_get_tempo (tempo) == 0
        || snd_seq_queue_tempo_get_skew (tempo) == 0 || snd_seq_queue_tempo_get_skew_base (tempo) == 0)
        return -EINVAL;
    // The ticks so far stay; the rate changes from now on.
    const int running = s->running;
    s->elapsed = queueSeconds (s) * 1e6 * s->ppq / s->tempo * s->skew / s->skewBase;
    s->ppq = (unsigned int)snd_seq_queue_tempo_get_ppq (tempo);
    s->tempo = snd_seq_queue_tempo_get_tempo (tempo);
    s->skew = snd_seq_queue_tempo_get_skew (tempo);
    s->skewBase = snd_seq_queue_tempo_get_skew_base (tempo);
    s->elapsed = s->elapsed / (1e6 * s->ppq / s->tempo * s->skew / s->skewBase);
    if (running)
        s->startedAt = now();
    return 0;
}

STANDIN_EXPORT int snd_seq_set_queue_timer (snd_seq_t* seq, int queue, snd_seq_queue_timer_t* timer)
{
    (void)seq;
    (void)queue;
    (void)timer;
    return 0;
}

STANDIN_EXPORT int snd_seq_remove_events (snd_seq_t* seq, snd_seq_remove_events_t* remove)
{
    (void)seq;
    (void)remove;
    return 0;
}

// Events: what goes out is dropped, nothing ever comes in.
STANDIN_EXPORT int snd_seq_event_output (snd_seq_t* seq, snd_seq_event_t* ev)
{
    (void)seq;
    (void)ev;
    return 0;
}

STANDIN_EXPORT int snd_seq_event_output_direct (snd_seq_t* seq, snd_seq_event_t* ev)
{
    (void)seq;
    (void)ev;
    return 0;
}

STANDIN_EXPORT int snd_seq_drain_output (snd_seq_t* seq)
{
    (void)seq;
    return 0;
}

STANDIN_EXPORT int snd_seq_drop_output (snd_seq_t* seq)
{
    (void)seq;
    return 0;
}

STANDIN_EXPORT int snd_seq_drop_input (snd_seq_t* seq)
{
    (void)seq;
    return 0;
}

STANDIN_EXPORT int snd_seq_event_input (snd_seq_t* seq, snd_seq_event_t** ev)
{
    (void)seq;
    *ev = NULL;
    return -EAGAIN;
}

STANDIN_EXPORT int snd_seq_event_input_pending (snd_seq_t* seq, int fetch)
{
    (void)seq;
    (void)fetch;
    return 0;
}

STANDIN_EXPORT int snd_seq_poll_descriptors_count (snd_seq_t* seq, short events)
{
    (void)seq;
    (void)events;
    return 1;
}

STANDIN_EXPORT int snd_seq_poll_descriptors (snd_seq_t* seq, struct pollfd* pfds, unsigned int space, short events)
{
    if (space < 1)
        return 0;
    pfds[0].fd = standin (seq)->pipe[0];
    pfds[0].events = events;
    pfds[0].revents = 0;
    return 1;
}
