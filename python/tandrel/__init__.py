"""Tandrel Bridge from Python: the protocol, a blocking and an asyncio client, and helpers to
play loops through the plug-in. Standard library only. See docs/python.md."""

from . import protocol
from .aio import AsyncCompanion
from .client import Companion
from .errors import ConnectError, ConnectionLost, ProtocolError, ReplyTimeout, TandrelError
from .music import Event, Note, Phrase, key_name, loop_bodies, scale_pitches
from .protocol import (GENERATED, GENERATING, IDLE, MAJOR, MINOR, PLAY_NOW, Chord, EnableDAWMode,
                       GenerateRequest, KeyOption, PlayState, PositionJump, ScaleOption, SkipNext,
                       SkipPrevious, Tempo, Transport, TransportReply, TransportSnapshot, Unknown)

__version__ = "1.0.2"

__all__ = [
    "protocol", "Companion", "AsyncCompanion",
    "TandrelError", "ConnectError", "ConnectionLost", "ProtocolError", "ReplyTimeout",
    "Note", "Event", "Phrase", "loop_bodies", "scale_pitches", "key_name",
    "IDLE", "GENERATING", "GENERATED", "MAJOR", "MINOR", "PLAY_NOW",
    "Transport", "GenerateRequest", "Tempo", "PlayState", "Chord", "SkipNext", "SkipPrevious",
    "TransportReply", "KeyOption", "ScaleOption", "TransportSnapshot", "EnableDAWMode",
    "PositionJump", "Unknown",
]
