"""Prints the host's transport as the plug-in reports it (asyncio client).

    python3 monitor.py [PORT]
"""
import asyncio
import sys
import time

import tandrel


def describe(t: tandrel.Transport) -> str:
    age = f"{(time.time() - t.timestamp) * 1000:.1f} ms ago" if t.timestamp else "no timestamp"
    return (f"{t.tempo:.2f} BPM {t.numerator}/{t.denominator}, song {t.song_position:.3f}, "
            f"bar {t.bar_position:.3f} ({age})")


async def main(port: int) -> None:
    async with tandrel.AsyncCompanion(port=port, connect_timeout=None, auto_reconnect=True) as c:
        print(f"now: {describe(await c.sync())}", flush=True)
        async for report in c.reports():
            if isinstance(report, tandrel.Tempo):
                print(f"tempo {report.bpm:.2f} BPM", flush=True)
            elif isinstance(report, tandrel.PlayState):
                print(f"{'playing' if report.playing else 'stopped'}, before: "
                      f"{describe(report.transport)}", flush=True)
            elif hasattr(report, "transport"):
                print(f"{type(report).__name__}: {describe(report.transport)}", flush=True)
            else:
                print(report, flush=True)


if __name__ == "__main__":
    try:
        asyncio.run(main(int(sys.argv[1]) if len(sys.argv) > 1 else 12345))
    except KeyboardInterrupt:
        pass
