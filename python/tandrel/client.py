"""The blocking client.

Threads: send() and the helpers that only send (send_loop, clear, title, ...) may be called
from any thread, also while another thread waits in receive(); they never wait for an answer.
receive(), sync(), serve() and play_now() read from the connection: call them from one thread at
a time. connect(), reconnect() and close() belong to the thread that reads.
"""

from __future__ import annotations

import collections
import socket
import threading
import time
from typing import Callable, Deque, Iterator, Optional, Sequence, Union

from . import protocol as p
from ._core import DEFAULT_HOST, DEFAULT_PORT, REQUESTS, Answer, _Core
from .errors import ConnectionLost, ReplyTimeout
from .music import Event, Note, Phrase

__all__ = ["Companion"]


class Companion(_Core):
    """A connection to the plug-in's server.

    ``connect_timeout``: how long connect() keeps trying (every ``retry_interval`` seconds);
    0 tries once, ``None`` forever. With ``auto_reconnect``, a lost connection is made again by
    the same rules the next time the client sends or receives, and everything the helpers sent
    (the loop, the title, the editor's state) is sent again; without it ConnectionLost is raised.

    ``with Companion() as c:`` connects and closes at the end.
    """

    def __init__(self, host: str = DEFAULT_HOST, port: int = DEFAULT_PORT, *,
                 connect_timeout: Optional[float] = 5.0, retry_interval: float = 0.25,
                 auto_reconnect: bool = False) -> None:
        super().__init__(host, port, connect_timeout, retry_interval, auto_reconnect)
        self._sock: Optional[socket.socket] = None
        self._send_lock = threading.Lock()
        self._pending: Deque[p.Message] = collections.deque()
        #: Connections made so far (1 after the first connect, 2 after a reconnection...).
        self.connections = 0

    # --- connection ---------------------------------------------------------------------------

    def __enter__(self) -> "Companion":
        if self._sock is None:
            self.connect()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    @property
    def connected(self) -> bool:
        return self._sock is not None

    def connect(self, timeout: Optional[float] = -1.0, retries: Optional[int] = None) -> None:
        """Connects, trying every ``retry_interval`` seconds for up to ``timeout`` seconds
        (default: the constructor's ``connect_timeout``; 0 tries once, None forever) and at most
        ``retries`` more times after the first attempt. Raises ConnectError naming the address,
        the attempts and the last cause. Thread: the reading thread. Blocks."""
        if timeout is not None and timeout < 0:
            timeout = self.connect_timeout
        self.close()
        started = time.monotonic()
        attempts = 0
        while True:
            attempts += 1
            left = None if timeout is None else timeout - (time.monotonic() - started)
            try:
                sock = socket.create_connection((self.host, self.port),
                                                timeout=2.0 if left is None else max(min(left, 2.0), 0.05))
            except OSError as error:
                cause: object = error
            else:
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                sock.settimeout(None)
                self._sock = sock
                self._reader = p.FrameReader()
                self.connections += 1
                return
            elapsed = time.monotonic() - started
            if (timeout is not None and elapsed >= timeout) or (
                    retries is not None and attempts > retries):
                raise self._connect_error(cause, attempts, elapsed)
            time.sleep(self.retry_interval if timeout is None
                       else min(self.retry_interval, timeout - elapsed))

    def reconnect(self, timeout: Optional[float] = -1.0, resend: bool = True) -> None:
        """Closes the connection, connects again (as connect()) and, with ``resend``, sends the
        state the helpers sent before: the plug-in forgot it when the old connection ended."""
        self.connect(timeout)
        if resend:
            self._write(self._frames(self._state_bodies()))

    def close(self) -> None:
        """Closes the connection; messages not yet received are dropped. Idempotent."""
        sock, self._sock = self._sock, None
        self._pending.clear()
        if sock is not None:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()

    def _lost_connection(self, cause: object) -> None:
        # Raises ConnectionLost, or reconnects with auto_reconnect.
        self.close()
        if not self.auto_reconnect:
            raise self._lost(cause)
        self.reconnect()

    # --- sending ------------------------------------------------------------------------------

    def _write(self, data: bytes) -> None:
        if not data:
            return
        with self._send_lock:
            sock = self._sock
            if sock is None:
                raise self._not_connected()
            try:
                sock.sendall(data)
                return
            except OSError as error:
                cause = error
        self._lost_connection(cause)
        with self._send_lock:  # sent again on the new connection
            assert self._sock is not None
            self._sock.sendall(data)

    def send(self, *bodies: bytes) -> None:
        """Sends message bodies (from the ``protocol.encode_*`` functions) in one write. Bodies
        sent this way are not remembered for a reconnection; the helpers below are.
        Thread-safe: yes. Blocks only while the system's send buffer is full."""
        self._write(self._frames(bodies))

    def send_loop(self, notes: Sequence[Union[Note, Event]], length: float,
                  title: Optional[str] = None) -> None:
        """Replaces the plug-in's loop: Clear, the loop length, every note (note on and note off)
        and event before the loop end, then the title if given. Thread-safe: yes."""
        self._write(self._frames(self._remember_loop(notes, length, title)))

    def send_phrase(self, phrase: Phrase) -> None:
        """send_loop() of the phrase, then its track index if it has one."""
        self._write(self._frames(self._phrase_bodies(phrase)))

    def clear(self) -> None:
        """The plug-in forgets the loop and stops its notes. Thread-safe: yes."""
        self._write(self._frames([self._remember(p.encode_clear())]))

    def title(self, text: str) -> None:
        self._write(self._frames([self._remember(p.encode_title(text))]))

    def generation_status(self, status: int) -> None:
        self._write(self._frames([self._remember(p.encode_generation_status(status))]))

    def track_index(self, index: int) -> None:
        self._write(self._frames([self._remember(p.encode_track_index(index))]))

    def set_key(self, key: int) -> None:
        self.key = key
        self._write(self._frames([self._remember(p.encode_key(key))]))

    def set_scale(self, scale: int) -> None:
        self.scale = scale
        self._write(self._frames([self._remember(p.encode_scale(scale))]))

    def daw_mode(self, on: bool) -> None:
        self._write(self._frames([self._remember(p.encode_daw_mode(on))]))

    def key_enabled(self, enabled: bool) -> None:
        self._write(self._frames([self._remember(p.encode_key_enabled(enabled))]))

    def scale_enabled(self, enabled: bool) -> None:
        self._write(self._frames([self._remember(p.encode_scale_enabled(enabled))]))

    def note_now(self, pitch: int, velocity: int = 100) -> None:
        """A note on played at once (the host must be stopped); send note_off_now() after."""
        self.send(p.encode_note_on(p.PLAY_NOW, pitch, velocity))

    def note_off_now(self, pitch: int) -> None:
        self.send(p.encode_note_off(p.PLAY_NOW, pitch))

    def play_now(self, notes: Sequence[Union[Note, Event]], bpm: float = 120.0) -> None:
        """Plays notes at once, in real time at ``bpm`` (their start and length in quarter notes
        from now), while the host is stopped; returns after the last note off. Blocks."""
        events = sorted(_timeline(notes), key=lambda e: e.time)
        started = time.monotonic()
        for e in events:
            delay = started + e.time * 60.0 / bpm - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            self.send(p.encode_event(p.PLAY_NOW, e.status, e.data1, e.data2))

    # --- receiving ----------------------------------------------------------------------------

    def receive(self, timeout: Optional[float] = None) -> Optional[p.Message]:
        """The next message from the plug-in, decoded; None after ``timeout`` seconds (None:
        wait as long as it takes). Raises ConnectionLost (without auto_reconnect) or
        ProtocolError. Thread: one reading thread at a time."""
        if self._pending:
            return self._pending.popleft()
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            try:
                body = self._reader.next_body()
            except p.FrameError as error:
                self.close()
                raise self._protocol_error(error) from None
            if body is not None:
                return p.decode(body)
            if self._sock is None:
                raise self._not_connected()
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                return None
            self._sock.settimeout(left)
            try:
                data = self._sock.recv(65536)
            except socket.timeout:
                return None
            except OSError as error:
                self._lost_connection(error)
                continue
            if not data:
                cause = ("the plug-in closed the connection in the middle of a frame"
                         if self._reader.pending else "the plug-in closed the connection")
                self._lost_connection(cause)
                continue
            self._reader.feed(data)

    def messages(self, timeout: Optional[float] = None) -> Iterator[p.Message]:
        """Every message as it arrives; ends after ``timeout`` seconds without one."""
        while True:
            message = self.receive(timeout)
            if message is None:
                return
            yield message

    def _ask(self, request: bytes, kind: type, timeout: float, what: str) -> p.Message:
        # Sends the request and waits for its answer; messages of other kinds stay for
        # receive(), in order. A request lost with a connection is sent again on the next one.
        held = []
        deadline = time.monotonic() + timeout
        self.send(request)
        asked_on = self.connections
        try:
            while True:
                if self.connections != asked_on:
                    asked_on = self.connections
                    self.send(request)
                left = deadline - time.monotonic()
                message = self.receive(min(left, 0.25)) if left > 0 else None
                if message is None and left > 0.25:
                    continue
                if message is None:
                    raise ReplyTimeout(f"no {what} from the plug-in at {self.address} within "
                                       f"{timeout:g} s", self.host, self.port, "timeout")
                if isinstance(message, kind):
                    return message
                held.append(message)
        finally:
            self._pending.extendleft(reversed(held))

    def sync(self, timeout: float = 5.0) -> p.Transport:
        """Sends a Transport query and waits for the snapshot: once it is here, the plug-in has
        taken in everything sent before. Returns the snapshot's transport. Raises ReplyTimeout."""
        return self._ask(p.encode_transport_query(), p.TransportSnapshot, timeout,
                         "transport snapshot").transport

    def request_transport(self, timeout: float = 5.0) -> p.Transport:
        """Sends a Transport request and waits for the reply (the host's next processing block
        that knows a tempo sends it; none comes while the host does not process)."""
        return self._ask(p.encode_transport_request(), p.TransportReply, timeout,
                         "transport reply").transport

    def serve(self, answer: Optional[Answer] = None,
              on_report: Optional[Callable[[p.Message], None]] = None, *,
              duration: Optional[float] = None, stop: Optional[threading.Event] = None) -> None:
        """Reads messages and answers the editor's requests until ``duration`` seconds have
        passed or ``stop`` is set (checked at least every 0.1 s), else forever.

        ``answer(request)`` is called on this thread for Generate, Skip next, Skip previous, Key
        option, Scale option and Enable DAW mode. For a Generate the editor shows Generating
        before the call; a returned Phrase is uploaded (send_phrase) and the editor shows
        Generated (None: Idle). For a skip, a returned Phrase is uploaded the same way. Key and
        Scale options are confirmed with Key and Scale, Enable DAW mode with DAW mode on, after
        the call. ``self.key`` and ``self.scale`` follow the editor. Every other message goes
        to ``on_report``."""
        end = None if duration is None else time.monotonic() + duration
        while stop is None or not stop.is_set():
            left = 0.1 if end is None else min(0.1, end - time.monotonic())
            if end is not None and left <= 0:
                return
            message = self.receive(left if stop is not None or end is not None else None)
            if message is None:
                continue
            if isinstance(message, REQUESTS):
                self.send(*self._before_answer(message))
                result = answer(message) if answer is not None else None
                self.send(*self._after_answer(message, result))
            elif on_report is not None:
                on_report(message)


def _timeline(items: Sequence[Union[Note, Event]]):
    for item in items:
        if isinstance(item, Note):
            yield Event(item.start, 0x90, item.pitch, item.velocity)
            yield Event(item.start + item.length, 0x80, item.pitch, 0)
        else:
            yield item
