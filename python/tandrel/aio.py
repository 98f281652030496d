"""The asyncio client.

Use one AsyncCompanion from one event loop; it is not thread-safe. Coroutines that only send
(send, send_loop, clear, title, ...) may run while another task iterates reports().
"""

from __future__ import annotations

import asyncio
import inspect
import time
from typing import AsyncIterator, Awaitable, Callable, Optional, Sequence, Union

from . import protocol as p
from ._core import DEFAULT_HOST, DEFAULT_PORT, REQUESTS, _Core
from .client import _timeline
from .errors import ReplyTimeout
from .music import Event, Note, Phrase

__all__ = ["AsyncCompanion"]


class AsyncCompanion(_Core):
    """The asyncio twin of :class:`tandrel.Companion`, with the same options and rules:

    .. code-block:: python

        async with AsyncCompanion() as companion:
            await companion.send_loop(notes, 8.0, title="Hello")
            async for report in companion.reports():
                print(report)
    """

    def __init__(self, host: str = DEFAULT_HOST, port: int = DEFAULT_PORT, *,
                 connect_timeout: Optional[float] = 5.0, retry_interval: float = 0.25,
                 auto_reconnect: bool = False) -> None:
        super().__init__(host, port, connect_timeout, retry_interval, auto_reconnect)
        self._streams: Optional[tuple] = None
        self._pending: list = []
        self.connections = 0

    async def __aenter__(self) -> "AsyncCompanion":
        if self._streams is None:
            await self.connect()
        return self

    async def __aexit__(self, *exc: object) -> None:
        await self.close()

    @property
    def connected(self) -> bool:
        return self._streams is not None

    async def connect(self, timeout: Optional[float] = -1.0, retries: Optional[int] = None) -> None:
        """As Companion.connect(), without blocking the loop. Raises ConnectError."""
        if timeout is not None and timeout < 0:
            timeout = self.connect_timeout
        await self.close()
        started = time.monotonic()
        attempts = 0
        while True:
            attempts += 1
            left = None if timeout is None else timeout - (time.monotonic() - started)
            try:
                self._streams = await asyncio.wait_for(
                    asyncio.open_connection(self.host, self.port),
                    2.0 if left is None else max(min(left, 2.0), 0.05))
            except (OSError, asyncio.TimeoutError) as error:
                cause: object = error if isinstance(error, OSError) else "timed out"
            else:
                self._reader = p.FrameReader()
                self.connections += 1
                return
            elapsed = time.monotonic() - started
            if (timeout is not None and elapsed >= timeout) or (
                    retries is not None and attempts > retries):
                raise self._connect_error(cause, attempts, elapsed)
            await asyncio.sleep(self.retry_interval if timeout is None
                                else min(self.retry_interval, timeout - elapsed))

    async def reconnect(self, timeout: Optional[float] = -1.0, resend: bool = True) -> None:
        """As Companion.reconnect()."""
        await self.connect(timeout)
        if resend:
            await self._write(self._frames(self._state_bodies()))

    async def close(self) -> None:
        streams, self._streams = self._streams, None
        self._pending.clear()
        if streams is not None:
            streams[1].close()
            try:
                await streams[1].wait_closed()
            except OSError:
                pass

    async def _lost_connection(self, cause: object) -> None:
        await self.close()
        if not self.auto_reconnect:
            raise self._lost(cause)
        await self.reconnect()

    # --- sending ------------------------------------------------------------------------------

    async def _write(self, data: bytes) -> None:
        if not data:
            return
        if self._streams is None:
            raise self._not_connected()
        writer = self._streams[1]
        try:
            writer.write(data)
            await writer.drain()
            return
        except OSError as error:
            cause = error
        await self._lost_connection(cause)
        await self._write(data)

    async def send(self, *bodies: bytes) -> None:
        """Sends message bodies in one write (not remembered for a reconnection)."""
        await self._write(self._frames(bodies))

    async def send_loop(self, notes: Sequence[Union[Note, Event]], length: float,
                        title: Optional[str] = None) -> None:
        await self._write(self._frames(self._remember_loop(notes, length, title)))

    async def send_phrase(self, phrase: Phrase) -> None:
        await self._write(self._frames(self._phrase_bodies(phrase)))

    async def _state(self, body: bytes) -> None:
        await self._write(self._frames([self._remember(body)]))

    async def clear(self) -> None:
        await self._state(p.encode_clear())

    async def title(self, text: str) -> None:
        await self._state(p.encode_title(text))

    async def generation_status(self, status: int) -> None:
        await self._state(p.encode_generation_status(status))

    async def track_index(self, index: int) -> None:
        await self._state(p.encode_track_index(index))

    async def set_key(self, key: int) -> None:
        self.key = key
        await self._state(p.encode_key(key))

    async def set_scale(self, scale: int) -> None:
        self.scale = scale
        await self._state(p.encode_scale(scale))

    async def daw_mode(self, on: bool) -> None:
        await self._state(p.encode_daw_mode(on))

    async def key_enabled(self, enabled: bool) -> None:
        await self._state(p.encode_key_enabled(enabled))

    async def scale_enabled(self, enabled: bool) -> None:
        await self._state(p.encode_scale_enabled(enabled))

    async def note_now(self, pitch: int, velocity: int = 100) -> None:
        await self.send(p.encode_note_on(p.PLAY_NOW, pitch, velocity))

    async def note_off_now(self, pitch: int) -> None:
        await self.send(p.encode_note_off(p.PLAY_NOW, pitch))

    async def play_now(self, notes: Sequence[Union[Note, Event]], bpm: float = 120.0) -> None:
        events = sorted(_timeline(notes), key=lambda e: e.time)
        started = time.monotonic()
        for e in events:
            delay = started + e.time * 60.0 / bpm - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
            await self.send(p.encode_event(p.PLAY_NOW, e.status, e.data1, e.data2))

    # --- receiving ----------------------------------------------------------------------------

    async def receive(self, timeout: Optional[float] = None) -> Optional[p.Message]:
        """The next message, or None after ``timeout`` seconds. Raises ConnectionLost (without
        auto_reconnect) or ProtocolError. One task at a time."""
        if self._pending:
            return self._pending.pop(0)
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            try:
                body = self._reader.next_body()
            except p.FrameError as error:
                await self.close()
                raise self._protocol_error(error) from None
            if body is not None:
                return p.decode(body)
            if self._streams is None:
                raise self._not_connected()
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                return None
            try:
                data = await asyncio.wait_for(self._streams[0].read(65536), left)
            except asyncio.TimeoutError:
                return None
            except OSError as error:
                await self._lost_connection(error)
                continue
            if not data:
                await self._lost_connection(
                    "the plug-in closed the connection in the middle of a frame"
                    if self._reader.pending else "the plug-in closed the connection")
                continue
            self._reader.feed(data)

    async def reports(self) -> AsyncIterator[p.Message]:
        """Every message from the plug-in as it arrives, for ``async for``. Ends only by an
        exception (ConnectionLost without auto_reconnect, ProtocolError) or when the loop is left."""
        while True:
            message = await self.receive()
            if message is not None:
                yield message

    async def _ask(self, request: bytes, kind: type, timeout: float, what: str) -> p.Message:
        held = []
        deadline = time.monotonic() + timeout
        await self.send(request)
        asked_on = self.connections
        try:
            while True:
                if self.connections != asked_on:
                    asked_on = self.connections
                    await self.send(request)
                left = deadline - time.monotonic()
                message = await self.receive(min(left, 0.25)) if left > 0 else None
                if message is None and left > 0.25:
                    continue
                if message is None:
                    raise ReplyTimeout(f"no {what} from the plug-in at {self.address} within "
                                       f"{timeout:g} s", self.host, self.port, "timeout")
                if isinstance(message, kind):
                    return message
                held.append(message)
        finally:
            self._pending[:0] = held

    async def sync(self, timeout: float = 5.0) -> p.Transport:
        """As Companion.sync()."""
        return (await self._ask(p.encode_transport_query(), p.TransportSnapshot, timeout,
                                "transport snapshot")).transport

    async def request_transport(self, timeout: float = 5.0) -> p.Transport:
        return (await self._ask(p.encode_transport_request(), p.TransportReply, timeout,
                                "transport reply")).transport

    async def serve(self, answer: Optional[Callable[[p.Message], Union[Optional[Phrase], Awaitable[Optional[Phrase]]]]] = None,
                    on_report: Optional[Callable[[p.Message], object]] = None) -> None:
        """As Companion.serve(); ``answer`` and ``on_report`` may be coroutine functions. Runs
        until cancelled (wrap it in asyncio.wait_for for a time limit) or an exception."""
        async for message in self.reports():
            if isinstance(message, REQUESTS):
                await self.send(*self._before_answer(message))
                result = answer(message) if answer is not None else None
                if inspect.isawaitable(result):
                    result = await result
                await self.send(*self._after_answer(message, result))
            elif on_report is not None:
                result = on_report(message)
                if inspect.isawaitable(result):
                    await result
