"""What the blocking and the asyncio client share: the address, the state a companion sends
again after reconnecting, the error texts, and how the editor's requests are answered."""

from __future__ import annotations

import os
from typing import Callable, Dict, List, Optional, Sequence, Union

from . import protocol as p
from .errors import ConnectError, ConnectionLost, ProtocolError
from .music import Event, Note, Phrase, loop_bodies

DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 12345

#: The editor's requests: what serve() hands to the answer callback.
REQUESTS = (p.GenerateRequest, p.SkipNext, p.SkipPrevious, p.KeyOption, p.ScaleOption,
            p.EnableDAWMode)

Answer = Callable[[p.Message], Optional[Phrase]]


def _cause_text(cause: object) -> str:
    if isinstance(cause, OSError) and cause.errno:
        return os.strerror(cause.errno)  # asyncio's texts name the address again
    if isinstance(cause, OSError) and cause.strerror:
        return cause.strerror
    return str(cause) or type(cause).__name__


class _Core:
    """Address, remembered state and message planning; no I/O."""

    def __init__(self, host: str, port: int, connect_timeout: float, retry_interval: float,
                 auto_reconnect: bool) -> None:
        self.host = host
        self.port = int(port)
        self.connect_timeout = connect_timeout
        self.retry_interval = retry_interval
        self.auto_reconnect = auto_reconnect
        #: The key and scale the editor last asked for (Generate, Key option, Scale option).
        self.key = 0
        self.scale = p.MINOR
        # What the plug-in forgets when a connection ends, sent again after reconnecting.
        self._loop: List[bytes] = []
        self._editor: Dict[int, bytes] = {}
        self._reader = p.FrameReader()

    # --- errors -------------------------------------------------------------------------------

    @property
    def address(self) -> str:
        return f"{self.host}:{self.port}"

    def _connect_error(self, cause: object, attempts: int, seconds: float) -> ConnectError:
        return ConnectError(
            f"cannot connect to the plug-in at {self.address} ({attempts} attempt"
            f"{'s' if attempts != 1 else ''} in {seconds:.1f} s): {_cause_text(cause)}. Is a host "
            f"running with Tandrel Bridge loaded (it serves 127.0.0.1:12345)?",
            self.host, self.port, cause)

    def _lost(self, cause: object) -> ConnectionLost:
        return ConnectionLost(f"the connection to the plug-in at {self.address} was lost: "
                              f"{_cause_text(cause)}", self.host, self.port, cause)

    def _not_connected(self) -> ConnectionLost:
        return ConnectionLost(f"not connected to the plug-in at {self.address}: call connect() "
                              f"first", self.host, self.port, "not connected")

    def _protocol_error(self, cause: object) -> ProtocolError:
        return ProtocolError(f"the peer at {self.address} broke the protocol: {cause}; is it "
                             f"Tandrel Bridge? The connection is closed.", self.host, self.port,
                             cause)

    # --- state --------------------------------------------------------------------------------

    def _remember_loop(self, items: Sequence[Union[Note, Event]], length: float,
                       title: Optional[str]) -> List[bytes]:
        bodies = loop_bodies(items, length)
        self._loop = bodies
        if title is not None:
            self._editor[2] = p.encode_title(title)
            bodies = bodies + [self._editor[2]]
        return bodies

    def _remember(self, body: bytes) -> bytes:
        # Editor state (title, status, track, key, scale, DAW mode, menus): the latest of each.
        if body[0] == 12:
            self._loop = []
        elif body[0] == 8 and body[1] == 0:
            self._loop = []  # DAW mode off forgets the loop too
        if body[0] in (2, 4, 5, 6, 7, 8, 9, 10):
            self._editor[body[0]] = body
        return body

    def _state_bodies(self) -> List[bytes]:
        """The whole state in the order a fresh connection needs it: the loop, then the editor's."""
        bodies = list(self._loop)
        bodies += [self._editor[t] for t in sorted(self._editor)]
        return bodies

    # --- the editor's requests ----------------------------------------------------------------

    def _before_answer(self, request: p.Message) -> List[bytes]:
        if isinstance(request, p.GenerateRequest):
            self.key, self.scale = request.key, request.scale
            return [self._remember(p.encode_generation_status(p.GENERATING))]
        if isinstance(request, p.KeyOption):
            self.key = request.value
        elif isinstance(request, p.ScaleOption):
            self.scale = request.value
        return []

    def _after_answer(self, request: p.Message, result: Optional[Phrase]) -> List[bytes]:
        """What follows the callback's answer: the phrase uploaded and the editor told."""
        if isinstance(request, p.KeyOption):
            return [self._remember(p.encode_key(request.value))]
        if isinstance(request, p.ScaleOption):
            return [self._remember(p.encode_scale(request.value))]
        if isinstance(request, p.EnableDAWMode):
            return [self._remember(p.encode_daw_mode(True))]
        if result is None:
            if isinstance(request, p.GenerateRequest):
                return [self._remember(p.encode_generation_status(p.IDLE))]
            return []
        if not isinstance(result, Phrase):
            raise TypeError(f"the answer to {type(request).__name__} must be a Phrase or None, "
                            f"not {type(result).__name__}")
        bodies = []
        if not isinstance(request, p.GenerateRequest):
            bodies.append(self._remember(p.encode_generation_status(p.GENERATING)))
        bodies += self._phrase_bodies(result)
        bodies.append(self._remember(p.encode_generation_status(p.GENERATED)))
        return bodies

    def _phrase_bodies(self, phrase: Phrase) -> List[bytes]:
        bodies = self._remember_loop(phrase.notes, phrase.length, phrase.title)
        if phrase.track is not None:
            bodies.append(self._remember(p.encode_track_index(phrase.track)))
        return bodies

    @staticmethod
    def _frames(bodies: Sequence[bytes]) -> bytes:
        return b"".join(p.frame(b) for b in bodies)
