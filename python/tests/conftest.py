"""Shared helpers of the Python package's tests: a fake server on port 0 and, for the tests
that load the plug-in, the command-driven test host (tandrel-scripthost)."""

import json
import os
import pathlib
import socket
import subprocess
import sys
import threading

import pytest

PYTHON_DIR = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(PYTHON_DIR))


def free_port():
    """A port nobody serves: bound, then released."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FakeServer:
    """A TCP server on 127.0.0.1, port 0, that runs ``script(connection, index)`` on a thread
    for each connection it accepts (index 0, 1, ...). What the scripts return is kept in
    ``results``; their exceptions in ``errors``."""

    def __init__(self, script, connections=1):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.results, self.errors = [], []
        self.thread = threading.Thread(target=self._run, args=(script, connections), daemon=True)
        self.thread.start()

    def _run(self, script, connections):
        for index in range(connections):
            connection, _ = self.listener.accept()
            with connection:
                connection.settimeout(10)
                try:
                    self.results.append(script(connection, index))
                except Exception as error:  # reported by join()
                    self.errors.append(error)

    def join(self, timeout=10):
        self.thread.join(timeout)
        self.listener.close()
        assert not self.thread.is_alive(), "the fake server's script did not finish"
        assert not self.errors, self.errors


def read_exactly(connection, size):
    data = b""
    while len(data) < size:
        chunk = connection.recv(size - len(data))
        if not chunk:
            raise EOFError(f"the client closed after {len(data)} of {size} bytes")
        data += chunk
    return data


def read_bodies(connection, count):
    bodies = []
    for _ in range(count):
        length = int.from_bytes(read_exactly(connection, 4), "big")
        bodies.append(read_exactly(connection, length))
    return bodies


class ScriptHost:
    """tandrel-scripthost as a child process: cmd() sends one command and returns its JSON
    answer, failing the test when the host answers with an error (unless ``check`` is false)."""

    def __init__(self, program, bundle):
        self.process = subprocess.Popen([program, bundle], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)

    def cmd(self, line, check=True):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        assert answer, f"the test host ended at the command {line!r}"
        result = json.loads(answer)
        if check:
            assert result["ok"], f"{line!r}: {result.get('error')}"
        return result

    def wait(self, message_id, since=0, ms=10000):
        """The attributes of the first message ``message_id`` at or after index ``since``."""
        return self.cmd(f"wait {message_id} {since} {ms}")["attributes"]

    def mark(self):
        return self.cmd("mark")["index"]

    def play(self, samples, block=441):
        """The events emitted as (kind, sample, number, value), in time order; events at one
        sample stay in the order the plug-in emitted them."""
        return sorted((tuple(e) for e in self.cmd(f"play {samples} {block}")["events"]),
                      key=lambda e: e[1])

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(30)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


def built(name):
    """A built program's path from the environment (CTest passes them); fails the test when
    missing, so the plug-in tests cannot pass by not running."""
    path = os.environ.get(name)
    if not path or not os.path.exists(path):
        pytest.fail(f"{name} is not set to a built file ({path!r}); run these tests through "
                    f"ctest (ctest -R Python) after building the plain configuration")
    return path


@pytest.fixture
def host():
    h = ScriptHost(built("TANDREL_SCRIPTHOST"), built("TANDREL_BUNDLE"))
    try:
        h.cmd("start")
        yield h
    finally:
        h.close()


@pytest.fixture
def companion_cli():
    return built("TANDREL_COMPANION")


@pytest.fixture
def example_env():
    env = dict(os.environ)
    env["PYTHONPATH"] = str(PYTHON_DIR) + os.pathsep + env.get("PYTHONPATH", "")
    return env
