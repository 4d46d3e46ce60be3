"""zuzi-service on a folder for a script, and the settings and surroundings that point the
programs at it: a zuzi.json with every service address on the service's port, and a fresh
HOME, XDG folders and ZUZI_HOME, so that nothing lands in the machine's real ones.
"""

import json
import os
import select
import signal
import subprocess
import time


class ServiceError(Exception):
    pass


class SampleService:
    """zuzi-service --root ROOT --port 0 (answering latency_ms late when given); the port is read from its first line,
    "listening on ADDR:PORT". stop() ends it (SIGTERM, then waits)."""

    def __init__(self, program, root, log_path, timeout=60.0, latency_ms=0):
        self.log = open(log_path, "wb")
        latency = ["--latency", str(latency_ms)] if latency_ms else []
        self.process = subprocess.Popen(
            [program, "--root", root, "--port", "0", *latency],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.log)
        first = self._first_line(timeout)
        prefix = "listening on "
        if not first.startswith(prefix) or ":" not in first:
            self.stop()
            raise ServiceError("zuzi-service did not say where it listens: %r" % first)
        address = first[len(prefix):].strip()
        self.port = int(address.rsplit(":", 1)[1])
        self.origin = "http://" + address

    def _first_line(self, timeout):
        """The first output line; empty when the service ends or stays silent."""
        fd = self.process.stdout.fileno()
        data = b""
        deadline = time.monotonic() + timeout
        while b"\n" not in data:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                break
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            data += chunk
        return data.split(b"\n", 1)[0].decode("utf-8", "replace").rstrip("\r")

    def hold(self):
        """Stops the service where it is (SIGSTOP): requests wait, unanswered, until
        release(). A client in the middle of a job stays in it."""
        self.process.send_signal(signal.SIGSTOP)

    def release(self):
        self.process.send_signal(signal.SIGCONT)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.send_signal(signal.SIGCONT)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.log.close()


def write_config(path, origin):
    """A zuzi.json that points every service address and the maker's pages at origin."""
    config = {
        "itemServiceUrl": origin + "/item?r={rand}&u={account1}&k={account2}&id={id}&n={rows}",
        "configServiceUrl": origin + "/config?v={version}&u={account1}&k={account2}",
        "crawlerConfigUrl": origin + "/crawler?v={version}&u={account1}&k={account2}",
        "placeholderImageUrl": origin + "/site/img/placeholder.jpg",
        "unpackHelpUrl": origin + "/site/maker/unpack.html",
        "siteUrl": origin + "/site/maker/index.html",
        "usageHelpUrl": origin + "/site/maker/help.html",
        "updatePageUrl": origin + "/site/maker/update.html",
        "securityCheckSite": origin + "/site/sec/",
    }
    with open(path, "w", encoding="utf-8") as f:
        json.dump(config, f, ensure_ascii=False, indent=2)
        f.write("\n")


def fresh_environment(folder, config_path):
    """The environment of a program under test: a HOME, XDG folders and ZUZI_HOME of its
    own under folder, ZUZI_CONFIG = config_path. Returns (environment, state folder,
    home folder)."""
    home = os.path.join(folder, "home")
    state = os.path.join(folder, "state")
    runtime = os.path.join(folder, "runtime")
    for d in (home, state, runtime):
        os.makedirs(d, exist_ok=True)
    os.chmod(runtime, 0o700)
    env = dict(os.environ)
    for key in list(env):
        if key.startswith("XDG_") or key.startswith("ZUZI_"):
            del env[key]
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
        "XDG_RUNTIME_DIR": runtime,
        "ZUZI_HOME": state,
        "ZUZI_CONFIG": config_path,
        # WebEngine refuses to start its sandbox as root.
        "QTWEBENGINE_DISABLE_SANDBOX": "1",
    })
    return env, state, home
