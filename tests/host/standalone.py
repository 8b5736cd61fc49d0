"""What the Standalone's checks share: a desktop at a given scale, and
ending a Standalone, or continuing a stopped window manager, within bounds."""

import os
import signal
import subprocess

# Nothing a check starts may reach the network: the update check reads a feed on loopback.
UPDATE_FEED = "http://127.0.0.1:9/updates.json"


def desktop_env(scratch, scale):
    """The environment of a Standalone living in scratch on a desktop whose
    scale GNOME's setting gives too (as a user's desktop says it), with the
    update check on loopback and its files in scratch."""
    config = os.path.join(scratch, ".config")
    os.makedirs(os.path.join(config, "glib-2.0", "settings"), exist_ok=True)
    with open(os.path.join(config, "glib-2.0", "settings", "keyfile"), "w") as f:
        f.write("[org/gnome/desktop/interface]\nscaling-factor=uint32 %d\n" % scale)
    return dict(os.environ, HOME=scratch, XDG_CONFIG_HOME=config, GSETTINGS_BACKEND="keyfile",
                OMBRIK_UPDATE_DIR=os.path.join(scratch, "updates"), OMBRIK_UPDATE_FEED=UPDATE_FEED,
                no_proxy="*", NO_PROXY="*")


def end(proc, seconds=30):
    """Ends a Standalone that still runs: an interrupt, and a kill once the
    seconds have passed. Its status; None when it had to be killed."""
    if proc is None:
        return None
    if proc.poll() is not None:
        return proc.returncode
    proc.send_signal(signal.SIGINT)
    try:
        return proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


def resume(pid):
    """Continues a window manager a check stopped, if it still runs."""
    try:
        os.kill(pid, signal.SIGCONT)
    except ProcessLookupError:
        pass
