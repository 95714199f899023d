#!/usr/bin/env python3
"""WebSocket client scenarios against the service, for the end-to-end tests.

Usage: ws_client.py SCENARIO PORT CA_FILE

Every scenario prints what it saw, one line per event, and exits; every wait
is bounded so a broken server cannot hang the test that runs it.
"""
import asyncio
import gzip
import socket
import ssl
import sys

import websockets

TIMEOUT = 20


def tls_context(ca_file):
    ctx = ssl.create_default_context(cafile=ca_file)
    return ctx


async def connect(port, ca_file):
    return await asyncio.wait_for(
        websockets.connect(f"wss://localhost:{port}", ssl=tls_context(ca_file), ping_interval=None),
        TIMEOUT)


async def recv(ws):
    return await asyncio.wait_for(ws.recv(), TIMEOUT)


def say(line):
    print(line, flush=True)


async def error_reply(port, ca_file):
    ws = await connect(port, ca_file)
    say("origin: " + ws.response_headers.get("Access-Control-Allow-Origin", "-"))
    await ws.send("{}")
    say(await recv(ws))
    await ws.send(gzip.compress(b'{"route":"/unknown"}'))  # a gzip binary message
    say(await recv(ws))
    await ws.close()
    say("close code: %s" % ws.close_code)


async def two_clients(port, ca_file):
    a = await connect(port, ca_file)
    await a.send('{"route":"/transaction","type":"payment","session_uuid":"any"}')
    say("A: " + await recv(a))
    b = await connect(port, ca_file)
    await b.send("{}")
    say("B: " + await recv(b))
    await b.send('{"route":"/transaction","type":"payment","session_uuid":"any"}')
    say("B: " + await recv(b))
    await a.send('{"route":"/transaction","type":"menu","response":"1"}')
    say("A: " + await recv(a))
    await a.close()
    await b.close()


async def disconnect_mid_request(port, ca_file):
    ws = await connect(port, ca_file)
    await ws.send('{"route":"/transaction","type":"payment","session_uuid":"any"}')
    say(await recv(ws))
    ws.transport.abort()  # gone without a close frame
    say("aborted")


async def hold(port, ca_file):
    ws = await connect(port, ca_file)
    await ws.send("{}")
    say(await recv(ws))
    say("ready")
    try:
        await recv(ws)
        say("unexpected message")
    except websockets.ConnectionClosed:
        say("closed by server")


def half_frame(port, ca_file):
    """A client that stops in the middle of a frame and disconnects."""
    raw = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    tls = tls_context(ca_file).wrap_socket(raw, server_hostname="localhost")
    tls.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    reply = b""
    while not reply.endswith(b"\r\n\r\n"):
        chunk = tls.recv(1)
        if not chunk:
            break
        reply += chunk
    say(reply.split(b"\r\n")[0].decode())
    say("accept ok" if b"s3pPLMBiTxaQ9kYGzzhZRbK+xOo=" in reply else "accept wrong")
    tls.sendall(b"\x81\x85\x37\xfa\x21")  # header and part of the mask
    tls.close()
    say("left")


def plain_tcp(port, _ca_file):
    """A client that speaks plain HTTP instead of TLS is dropped."""
    s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    s.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n\r\n")
    data = b""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        say("dropped")
    except ConnectionResetError:
        say("dropped")
    except socket.timeout:
        say("still open")
    say("websocket reply" if b"101 Switching" in data else "no websocket reply")


SCENARIOS = {
    "error_reply": error_reply,
    "two_clients": two_clients,
    "disconnect_mid_request": disconnect_mid_request,
    "hold": hold,
    "half_frame": half_frame,
    "plain_tcp": plain_tcp,
}


def main():
    scenario, port, ca_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    fn = SCENARIOS[scenario]
    try:
        if asyncio.iscoroutinefunction(fn):
            asyncio.run(fn(port, ca_file))
        else:
            fn(port, ca_file)
    except Exception as e:  # reported, not hidden: the test compares the output
        say("error: %s: %s" % (type(e).__name__, e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
