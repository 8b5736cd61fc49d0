/* Records JACK ports as they are, 32-bit float, for a host check that
 * compares a host's output bit for bit: the ports are connected before the
 * first cycle is kept, every cycle from then on is kept whole, and the file
 * is written once recording ends (at the frame limit, or on SIGINT or
 * SIGTERM). The audio thread only copies into memory taken beforehand.
 *
 * usage: vedodu_jack_record OUT.f32 SECONDS PORT...
 *   OUT.f32 holds the ports' frames interleaved, native floats; a line on
 *   stdout says "recording" once the ports are connected. */

#include <jack/jack.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum
{
    maxPorts = 8
};

static jack_port_t* ports[maxPorts];
static int portCount;
static float* frames;
static size_t frameLimit;
static atomic_size_t framesKept;
static atomic_int keeping;
static volatile sig_atomic_t stopRequested;

static int process (jack_nframes_t count, void* arg)
{
    (void) arg;
    if (! atomic_load (&keeping))
        return 0;
    const size_t done = atomic_load (&framesKept);
    size_t n = count;
    if (n > frameLimit - done)
        n = frameLimit - done;
    for (int p = 0; p < portCount; ++p)
    {
        const float* in = jack_port_get_buffer (ports[p], count);
        for (size_t i = 0; i < n; ++i)
            frames[(done + i) * (size_t) portCount + (size_t) p] = in[i];
    }
    atomic_store (&framesKept, done + n);
    return 0;
}

static void onSignal (int sig)
{
    (void) sig;
    stopRequested = 1;
}

static void pause10ms (void)
{
    const struct timespec t = { 0, 10 * 1000 * 1000 };
    nanosleep (&t, NULL);
}

int main (int argc, char** argv)
{
    if (argc < 4 || argc - 3 > maxPorts)
    {
        fprintf (stderr, "usage: vedodu_jack_record OUT.f32 SECONDS PORT... (1 to %d ports)\n", maxPorts);
        return 2;
    }
    const double seconds = atof (argv[2]);
    if (! (seconds > 0.0 && seconds <= 600.0))
    {
        fprintf (stderr, "vedodu_jack_record: SECONDS must be more than 0 and at most 600\n");
        return 2;
    }
    portCount = argc - 3;

    jack_status_t status;
    jack_client_t* client = jack_client_open ("vedodu-record", JackNoStartServer, &status);
    if (client == NULL)
    {
        fprintf (stderr, "vedodu_jack_record: no JACK server (status 0x%x)\n", (unsigned) status);
        return 1;
    }

    frameLimit = (size_t) (seconds * jack_get_sample_rate (client));
    frames = calloc (frameLimit * (size_t) portCount, sizeof (float));
    if (frames == NULL)
    {
        fprintf (stderr, "vedodu_jack_record: no memory for %zu frames\n", frameLimit);
        jack_client_close (client);
        return 1;
    }

    for (int p = 0; p < portCount; ++p)
    {
        char name[32];
        snprintf (name, sizeof name, "in_%d", p + 1);
        ports[p] = jack_port_register (client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (ports[p] == NULL)
        {
            fprintf (stderr, "vedodu_jack_record: could not register %s\n", name);
            jack_client_close (client);
            return 1;
        }
    }

    signal (SIGINT, onSignal);
    signal (SIGTERM, onSignal);
    jack_set_process_callback (client, process, NULL);
    if (jack_activate (client) != 0)
    {
        fprintf (stderr, "vedodu_jack_record: could not activate\n");
        jack_client_close (client);
        return 1;
    }

    for (int p = 0; p < portCount; ++p)
    {
        if (jack_connect (client, argv[3 + p], jack_port_name (ports[p])) != 0)
        {
            fprintf (stderr, "vedodu_jack_record: could not connect %s\n", argv[3 + p]);
            jack_client_close (client);
            return 1;
        }
    }

    /* A cycle with the connections half made is not kept. */
    pause10ms ();
    atomic_store (&keeping, 1);
    printf ("recording\n");
    fflush (stdout);

    while (! stopRequested && atomic_load (&framesKept) < frameLimit)
        pause10ms ();

    atomic_store (&keeping, 0);
    jack_deactivate (client);
    jack_client_close (client);

    FILE* out = fopen (argv[1], "wb");
    const size_t kept = atomic_load (&framesKept);
    const int written = out != NULL && fwrite (frames, sizeof (float) * (size_t) portCount, kept, out) == kept;
    if (out == NULL || fclose (out) != 0 || ! written)
    {
        fprintf (stderr, "vedodu_jack_record: could not write %s\n", argv[1]);
        return 1;
    }
    fprintf (stderr, "vedodu_jack_record: %zu frames\n", kept);
    free (frames);
    return 0;
}
