/* A stand-in for the ALSA sequencer, preloaded into a host that will not
 * start its engine without one (Qtractor) where the machine has no
 * /dev/snd/seq, as containers and most virtual machines have not. It opens,
 * answers every query with no clients and no ports, takes every event it is
 * given and never delivers one. Test code only: the calls that merely read
 * or write the library's own info records go to the real libasound.
 *
 * Only the calls that reach the device are answered here; they are the ones
 * Qtractor 0.9.31 imports. */

#define _GNU_SOURCE

#include <alsa/asoundlib.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define STANDIN_EXPORT __attribute__ ((visibility ("default")))

/* The handle: a pipe nobody writes to, so a host that polls for input waits
 * its full timeout and never finds any. */
struct standin_seq
{
    int pipe[2];
    int nextPort;
};

typedef struct standin_seq standin_seq;

static standin_seq* standin (snd_seq_t* seq)
{
    return (standin_seq*) seq;
}

STANDIN_EXPORT int snd_seq_open (snd_seq_t** seq, const char* name, int streams, int mode)
{
    (void) name;
    (void) streams;
    (void) mode;
    standin_seq* s = calloc (1, sizeof (standin_seq));
    if (s == NULL)
        return -ENOMEM;
    if (pipe2 (s->pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        free (s);
        return -errno;
    }
    *seq = (snd_seq_t*) s;
    return 0;
}

STANDIN_EXPORT int snd_seq_close (snd_seq_t* seq)
{
    standin_seq* s = standin (seq);
    if (s == NULL)
        return -EINVAL;
    close (s->pipe[0]);
    close (s->pipe[1]);
    free (s);
    return 0;
}

/* The first number the kernel gives a user client. */
STANDIN_EXPORT int snd_seq_client_id (snd_seq_t* seq)
{
    (void) seq;
    return 128;
}

STANDIN_EXPORT int snd_seq_set_client_name (snd_seq_t* seq, const char* name)
{
    (void) seq;
    (void) name;
    return 0;
}

/* ---------------------------------------------------------------------------
 * Ports: the host's own are numbered and kept nowhere; nobody else has any.
 * ------------------------------------------------------------------------- */
STANDIN_EXPORT int snd_seq_create_simple_port (snd_seq_t* seq, const char* name, unsigned int caps,
                                               unsigned int type)
{
    (void) name;
    (void) caps;
    (void) type;
    return standin (seq)->nextPort++;
}

STANDIN_EXPORT int snd_seq_delete_simple_port (snd_seq_t* seq, int port)
{
    (void) seq;
    (void) port;
    return 0;
}

STANDIN_EXPORT int snd_seq_get_port_info (snd_seq_t* seq, int port, snd_seq_port_info_t* info)
{
    memset (info, 0, snd_seq_port_info_sizeof ());
    snd_seq_port_info_set_client (info, snd_seq_client_id (seq));
    snd_seq_port_info_set_port (info, port);
    return 0;
}

STANDIN_EXPORT int snd_seq_set_port_info (snd_seq_t* seq, int port, snd_seq_port_info_t* info)
{
    (void) seq;
    (void) port;
    (void) info;
    return 0;
}

STANDIN_EXPORT int snd_seq_get_any_client_info (snd_seq_t* seq, int client, snd_seq_client_info_t* info)
{
    (void) seq;
    (void) client;
    (void) info;
    return -ENOENT;
}

STANDIN_EXPORT int snd_seq_get_any_port_info (snd_seq_t* seq, int client, int port, snd_seq_port_info_t* info)
{
    (void) seq;
    (void) client;
    (void) port;
    (void) info;
    return -ENOENT;
}

STANDIN_EXPORT int snd_seq_query_next_client (snd_seq_t* seq, snd_seq_client_info_t* info)
{
    (void) seq;
    (void) info;
    return -ENOENT;
}

STANDIN_EXPORT int snd_seq_query_next_port (snd_seq_t* seq, snd_seq_port_info_t* info)
{
    (void) seq;
    (void) info;
    return -ENOENT;
}

STANDIN_EXPORT int snd_seq_query_port_subscribers (snd_seq_t* seq, snd_seq_query_subscribe_t* subs)
{
    (void) seq;
    (void) subs;
    return -ENOENT;
}

STANDIN_EXPORT int snd_seq_subscribe_port (snd_seq_t* seq, snd_seq_port_subscribe_t* sub)
{
    (void) seq;
    (void) sub;
    return 0;
}

STANDIN_EXPORT int snd_seq_unsubscribe_port (snd_seq_t* seq, snd_seq_port_subscribe_t* sub)
{
    (void) seq;
    (void) sub;
    return 0;
}

/* ---------------------------------------------------------------------------
 * The queue: one, whose tempo reads as the kernel's defaults.
 * ------------------------------------------------------------------------- */
STANDIN_EXPORT int snd_seq_alloc_queue (snd_seq_t* seq)
{
    (void) seq;
    return 0;
}

STANDIN_EXPORT int snd_seq_free_queue (snd_seq_t* seq, int q)
{
    (void) seq;
    (void) q;
    return 0;
}

STANDIN_EXPORT int snd_seq_control_queue (snd_seq_t* seq, int q, int type, int value, snd_seq_event_t* ev)
{
    (void) seq;
    (void) q;
    (void) type;
    (void) value;
    (void) ev;
    return 0;
}

STANDIN_EXPORT int snd_seq_get_queue_status (snd_seq_t* seq, int q, snd_seq_queue_status_t* status)
{
    (void) seq;
    (void) q;
    memset (status, 0, snd_seq_queue_status_sizeof ());
    return 0;
}

/* A skew of one: a host that divides by the skew's base finds no zero. */
STANDIN_EXPORT int snd_seq_get_queue_tempo (snd_seq_t* seq, int q, snd_seq_queue_tempo_t* tempo)
{
    (void) seq;
    (void) q;
    memset (tempo, 0, snd_seq_queue_tempo_sizeof ());
    snd_seq_queue_tempo_set_tempo (tempo, 500000);
    snd_seq_queue_tempo_set_ppq (tempo, 96);
    snd_seq_queue_tempo_set_skew (tempo, 0x10000);
    snd_seq_queue_tempo_set_skew_base (tempo, 0x10000);
    return 0;
}

STANDIN_EXPORT int snd_seq_set_queue_tempo (snd_seq_t* seq, int q, snd_seq_queue_tempo_t* tempo)
{
    (void) seq;
    (void) q;
    (void) tempo;
    return 0;
}

STANDIN_EXPORT int snd_seq_set_queue_timer (snd_seq_t* seq, int q, snd_seq_queue_timer_t* timer)
{
    (void) seq;
    (void) q;
    (void) timer;
    return 0;
}

/* ---------------------------------------------------------------------------
 * Events: output is taken and dropped, input never comes.
 * ------------------------------------------------------------------------- */
STANDIN_EXPORT int snd_seq_poll_descriptors_count (snd_seq_t* seq, short events)
{
    (void) seq;
    (void) events;
    return 1;
}

STANDIN_EXPORT int snd_seq_poll_descriptors (snd_seq_t* seq, struct pollfd* pfds, unsigned int space, short events)
{
    if (space < 1)
        return 0;
    pfds[0].fd = standin (seq)->pipe[0];
    pfds[0].events = (short) (events & POLLIN);
    pfds[0].revents = 0;
    return 1;
}

STANDIN_EXPORT int snd_seq_event_input (snd_seq_t* seq, snd_seq_event_t** ev)
{
    (void) seq;
    *ev = NULL;
    return -EAGAIN;
}

STANDIN_EXPORT int snd_seq_event_input_pending (snd_seq_t* seq, int fetch)
{
    (void) seq;
    (void) fetch;
    return 0;
}

STANDIN_EXPORT int snd_seq_event_output (snd_seq_t* seq, snd_seq_event_t* ev)
{
    (void) seq;
    (void) ev;
    return 0;
}

STANDIN_EXPORT int snd_seq_event_output_direct (snd_seq_t* seq, snd_seq_event_t* ev)
{
    (void) seq;
    (void) ev;
    return 0;
}

STANDIN_EXPORT int snd_seq_drain_output (snd_seq_t* seq)
{
    (void) seq;
    return 0;
}

STANDIN_EXPORT int snd_seq_drop_output (snd_seq_t* seq)
{
    (void) seq;
    return 0;
}

STANDIN_EXPORT int snd_seq_drop_input (snd_seq_t* seq)
{
    (void) seq;
    return 0;
}

STANDIN_EXPORT int snd_seq_remove_events (snd_seq_t* seq, snd_seq_remove_events_t* spec)
{
    (void) seq;
    (void) spec;
    return 0;
}
