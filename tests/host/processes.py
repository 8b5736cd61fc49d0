"""The host checks' processes: bounded waits, ends that are certain,
children that die with the check, and a /dev/shm of the check's own for
those that run a JACK server.

JACK keeps the registry of a user's servers in /dev/shm, eight places for the
whole machine, and a server that dies unannounced keeps its place for good:
on a shared machine, other runs' servers would otherwise take them all."""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import time

_libc = ctypes.CDLL(None, use_errno=True)
_MARK = "VEDODU_PRIVATE_SHM"


def poll(condition, seconds, step=0.2):
    """condition()'s first true value within the time, or its last one."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


def stop(proc, seconds=5):
    """Ends a process: politely (woken first, should it be stopped), then,
    after a bounded wait, for certain."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGCONT)
    proc.terminate()
    try:
        proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=seconds)


def rerun_in_private_shm(script):
    """Runs script again with this process's arguments in a mount namespace
    with an empty /dev/shm of its own, where the system lets it make one
    (as root, or as root of a user namespace), and never returns then.
    Returns where it may not, or once it runs inside, saying which."""
    if os.environ.get(_MARK) or not shutil.which("unshare"):
        return
    env = dict(os.environ, **{_MARK: "1"})
    mount = 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$0" "$@"'
    # Root keeps its own rights (JACK locks its memory); anyone else is root in a namespace of their own.
    unshare = ["unshare", "--mount", "--propagation", "private"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    try:
        probe = subprocess.run(unshare + ["sh", "-c", mount, "true"], capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        print("no mount namespace of its own (%s): the check shares the machine's /dev/shm" % e)
        return
    if probe.returncode != 0:
        print("no mount namespace of its own (%s): the check shares the machine's /dev/shm"
              % probe.stderr.decode(errors="replace").strip())
        return
    sys.stdout.flush()
    os.execvpe("unshare", unshare + ["sh", "-c", mount, sys.executable, os.path.abspath(script)] + sys.argv[1:], env)


def dies_with_check(sig, parent):
    """A preexec_fn for a child: sig for it when the check ends, however it
    ends (killed too), or at once if it already has."""
    def arm():
        pr_set_pdeathsig = 1
        _libc.prctl(pr_set_pdeathsig, int(sig), 0, 0, 0)
        if os.getppid() != parent:
            os._exit(1)
    return arm
