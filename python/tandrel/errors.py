"""The exceptions of the clients. Each names the plug-in's address and the cause."""

from __future__ import annotations

from typing import Optional

__all__ = ["TandrelError", "ConnectError", "ConnectionLost", "ProtocolError", "ReplyTimeout"]


class TandrelError(Exception):
    """Base of the clients' errors: ``host``, ``port`` and ``cause`` (the underlying exception
    or a text) say what failed where."""

    def __init__(self, message: str, host: str, port: int, cause: Optional[object] = None):
        super().__init__(message)
        self.host = host
        self.port = port
        self.cause = cause


class ConnectError(TandrelError, ConnectionError):
    """No connection could be made within the time and the attempts allowed."""


class ConnectionLost(TandrelError, ConnectionError):
    """The connection ended (or was never made): the plug-in went away, closed it, or
    close() was called."""


class ProtocolError(TandrelError):
    """The peer sent something that is not a frame of the protocol (a length of 0 or above
    1 MiB): it is probably not the plug-in. The connection is closed."""


class ReplyTimeout(TandrelError, TimeoutError):
    """An answer the client waited for (a transport snapshot or reply) did not come in time."""
