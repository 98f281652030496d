"""The clients against real sockets on loopback with a fake server in place of the plug-in: the
errors they raise, the bytes they send, reconnection with the state sent again, and the answers
to the editor's requests."""

import asyncio
import threading
import time

import pytest

import tandrel
from tandrel import protocol as p
from conftest import FakeServer, free_port, read_bodies, read_exactly

NOTES = [tandrel.Note(60, 0.0, 1.0, 90), tandrel.Note(64, 1.5, 0.5)]
LOOP = [p.encode_clear(), p.encode_loop_length(4.0), p.encode_note_on(0.0, 60, 90),
        p.encode_note_off(1.0, 60), p.encode_note_on(1.5, 64, 100), p.encode_note_off(2.0, 64)]


def connect_blocking(port, **options):
    companion = tandrel.Companion(port=port, **options)
    companion.connect()
    return companion


async def connect_async(port, **options):
    companion = tandrel.AsyncCompanion(port=port, **options)
    await companion.connect()
    return companion


def test_a_closed_port_fails_after_the_retries_naming_address_and_cause():
    port = free_port()
    started = time.monotonic()
    with pytest.raises(tandrel.ConnectError) as caught:
        tandrel.Companion(port=port, connect_timeout=0.6, retry_interval=0.1).connect()
    elapsed = time.monotonic() - started
    error = caught.value
    assert (error.host, error.port) == ("127.0.0.1", port)
    assert isinstance(error.cause, ConnectionRefusedError)
    assert f"127.0.0.1:{port}" in str(error) and "Connection refused" in str(error)
    assert 0.4 < elapsed < 3.0
    # Three attempts exactly: the first and two retries, however long the time allowed.
    with pytest.raises(tandrel.ConnectError, match=r"\(3 attempts in"):
        tandrel.Companion(port=port, retry_interval=0.01).connect(timeout=None, retries=2)
    with pytest.raises(tandrel.ConnectError, match=r"\(1 attempt in"):
        tandrel.Companion(port=port).connect(timeout=0)

    async def run():
        with pytest.raises(tandrel.ConnectError) as caught:
            async with tandrel.AsyncCompanion(port=port, connect_timeout=0.3, retry_interval=0.1):
                pass
        assert caught.value.port == port and isinstance(caught.value.cause, ConnectionRefusedError)
        assert f"127.0.0.1:{port} (" in str(caught.value) and "): Connection refused." in str(caught.value)
    asyncio.run(run())


def test_without_a_connection_sending_and_receiving_say_so():
    companion = tandrel.Companion(port=free_port())
    with pytest.raises(tandrel.ConnectionLost, match="not connected .* call connect"):
        companion.clear()
    with pytest.raises(tandrel.ConnectionLost, match="not connected"):
        companion.receive(0.1)


MALFORMED = [
    (b"\x00\x00\x00\x00", tandrel.ProtocolError, "length 0"),
    (b"\xff\xff\xff\xff", tandrel.ProtocolError, "4294967295 bytes, more than the protocol's 1 MiB"),
    (b"\x00\x00\x00\x09\x02\x00\x00", tandrel.ConnectionLost, "in the middle of a frame"),
]


@pytest.mark.parametrize("data, kind, text", MALFORMED)
def test_a_malformed_stream_raises_naming_the_peer_and_closes(data, kind, text):
    # A good frame first: it is delivered before the error.
    def script(connection, _):
        connection.sendall(p.frame(b"\x02" + bytes.fromhex("0000000000005e40")) + data)
        connection.shutdown(1)
        read_exactly(connection, 0)

    server = FakeServer(script)
    companion = connect_blocking(server.port)
    assert companion.receive(5) == p.Tempo(120.0)
    with pytest.raises(kind, match=text) as caught:
        companion.receive(5)
    assert f"127.0.0.1:{server.port}" in str(caught.value)
    assert not companion.connected
    server.join()

    server = FakeServer(script)

    async def run():
        async with tandrel.AsyncCompanion(port=server.port) as c:
            reports = c.reports()
            assert await reports.__anext__() == p.Tempo(120.0)
            with pytest.raises(kind, match=text):
                await reports.__anext__()
            assert not c.connected
    asyncio.run(run())
    server.join()


def test_receive_times_out_with_none_and_keeps_a_frame_split_across_writes():
    gate = threading.Event()

    def script(connection, _):
        frame = p.frame(b"\x01\x07\x01")
        connection.sendall(frame[:3])
        gate.wait(5)
        connection.sendall(frame[3:])
        read_bodies(connection, 1)

    server = FakeServer(script)
    with connect_blocking(server.port) as companion:
        started = time.monotonic()
        assert companion.receive(0.2) is None
        assert 0.15 < time.monotonic() - started < 2
        gate.set()
        assert companion.receive(5) == p.GenerateRequest(key=7, scale=1)
        companion.send(p.encode_clear())
    server.join()


def test_the_helpers_send_the_documented_bytes_in_order():
    def script(connection, _):
        return read_bodies(connection, 11)

    server = FakeServer(script)
    with connect_blocking(server.port) as companion:
        companion.send_loop(NOTES, 4.0, title="Hi")
        companion.set_key(2)
        companion.set_scale(tandrel.MINOR)
        companion.track_index(-1)
        companion.note_now(61, 80)
    server.join()
    assert server.results[0] == LOOP + [p.encode_title("Hi"), p.encode_key(2), p.encode_scale(1),
                                        p.encode_track_index(-1), p.encode_note_on(-1.0, 61, 80)]


def test_a_sync_keeps_the_reports_that_came_before_the_snapshot():
    snapshot = p.frame(b"\x0a" + bytes(34))

    def script(connection, _):
        assert read_bodies(connection, 1) == [p.encode_transport_query()]
        connection.sendall(p.frame(b"\x05") + p.frame(b"\x06") + snapshot)
        read_bodies(connection, 1)

    server = FakeServer(script)
    with connect_blocking(server.port) as companion:
        assert companion.sync(5) == p.Transport(0.0, 0, 0, 0.0, 0.0, 0)
        assert [companion.receive(1), companion.receive(1)] == [p.SkipNext(), p.SkipPrevious()]
        companion.clear()
    server.join()


@pytest.mark.parametrize("kind", ["blocking", "asyncio"])
def test_auto_reconnect_sends_the_state_again_after_a_lost_connection(kind):
    def script(connection, index):
        if index == 0:
            first = read_bodies(connection, 9)
            connection.sendall(p.frame(b"\x05"))
            return first  # closing the connection
        bodies = read_bodies(connection, 9)
        connection.sendall(p.frame(b"\x06"))
        read_bodies(connection, 1)
        return bodies

    server = FakeServer(script, connections=2)
    if kind == "blocking":
        companion = connect_blocking(server.port, auto_reconnect=True, retry_interval=0.05)
        companion.send_loop(NOTES, 4.0, title="Hi")
        companion.set_key(5)
        companion.daw_mode(True)
        received = [companion.receive(5), companion.receive(5)]
        companion.clear()
        companion.close()
    else:
        async def run():
            c = await connect_async(server.port, auto_reconnect=True, retry_interval=0.05)
            await c.send_loop(NOTES, 4.0, title="Hi")
            await c.set_key(5)
            await c.daw_mode(True)
            reports = c.reports()
            got = [await reports.__anext__(), await reports.__anext__()]
            await c.clear()
            await c.close()
            return got, c.connections
        received, connections = asyncio.run(run())
        assert connections == 2
    server.join()
    assert received == [p.SkipNext(), p.SkipPrevious()]
    state = LOOP + [p.encode_title("Hi"), p.encode_key(5), p.encode_daw_mode(True)]
    assert server.results[0] == state
    # The new connection gets the loop first, then the editor's state in type order.
    assert server.results[1] == state


def test_a_lost_connection_without_auto_reconnect_raises():
    server = FakeServer(lambda connection, _: None)
    companion = connect_blocking(server.port)
    server.join()
    with pytest.raises(tandrel.ConnectionLost, match=f"127.0.0.1:{server.port} was lost: the "
                                                     f"plug-in closed the connection$"):
        companion.receive(5)


REQUESTS = [p.frame(b"\x01\x02\x01"), p.frame(b"\x08\x09"), p.frame(b"\x09\x00"), p.frame(b"\x05"),
            p.frame(b"\x0b"), p.frame(b"\x02" + bytes.fromhex("0000000000005e40"))]


def expected_answers():
    phrase = [p.encode_clear(), p.encode_loop_length(4.0), p.encode_note_on(0.0, 62, 100),
              p.encode_note_off(1.0, 62), p.encode_title("D minor"), p.encode_track_index(1)]
    return ([p.encode_generation_status(1)] + phrase + [p.encode_generation_status(2)]  # Generate
            + [p.encode_key(9), p.encode_scale(0)]  # options confirmed
            + [p.encode_generation_status(1), p.encode_clear(), p.encode_loop_length(4.0),
               p.encode_note_on(0.0, 69, 100), p.encode_note_off(1.0, 69), p.encode_title("A major"),
               p.encode_track_index(2), p.encode_generation_status(2)]  # Skip next
            + [p.encode_daw_mode(True)])


def answer_with(seen, companion):
    phrases = []

    def answer(request):
        seen.append(request)
        if isinstance(request, (p.GenerateRequest, p.SkipNext)):
            phrases.append(request)
            return tandrel.Phrase([tandrel.Note(60 + companion.key, 0.0, 1.0)], 4.0,
                                  title=tandrel.key_name(companion.key, companion.scale),
                                  track=len(phrases))
        return None
    return answer


@pytest.mark.parametrize("kind", ["blocking", "asyncio"])
def test_serve_answers_the_editors_requests_through_the_callback(kind):
    count = len(expected_answers())

    def script(connection, _):
        connection.sendall(b"".join(REQUESTS))
        answers = read_bodies(connection, count)
        assert connection.recv(1) == b""  # until the client closes: nothing more
        return answers

    server = FakeServer(script)
    seen, reports = [], []
    if kind == "blocking":
        companion = connect_blocking(server.port)
        stop = threading.Event()
        threading.Timer(1.0, stop.set).start()
        companion.serve(answer_with(seen, companion), reports.append, stop=stop)
        companion.close()
    else:
        async def run():
            c = await connect_async(server.port)

            async def on_report(report):  # a coroutine is awaited
                reports.append(report)

            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(c.serve(answer_with(seen, c), on_report), 1.0)
            await c.close()
        asyncio.run(run())
    server.join()
    assert seen == [p.GenerateRequest(2, 1), p.KeyOption(9), p.ScaleOption(0), p.SkipNext(),
                    p.EnableDAWMode()]
    assert reports == [p.Tempo(120.0)]
    assert server.results[0] == expected_answers()
