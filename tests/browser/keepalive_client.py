#!/usr/bin/env python3
"""A payment by Debian's python3-websockets with its keepalive on, for the
client matrix (client_matrix.mjs).

Usage: keepalive_client.py PORT CA_FILE TOKEN PING_SECONDS

The client pings every PING_SECONDS and closes the connection (1011) when a
pong takes longer than that; the back office has been told to answer the
registration slowly. Prints the result's status, the number of messages and
the close code, one per line; exits 1 on any failure.
"""
import asyncio
import json
import ssl
import sys

import websockets

TIMEOUT = 60


async def main(port, ca_file, token, ping):
    ctx = ssl.create_default_context(cafile=ca_file)
    async with websockets.connect(f"wss://localhost:{port}", ssl=ctx, ping_interval=ping, ping_timeout=ping) as ws:
        await ws.send(json.dumps({"route": "/session/start", "type": "session", "token": token}))
        session = None
        while session is None:
            reply = json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))
            if reply.get("type") == "session":
                session = reply["session_uuid"]
        await ws.send(json.dumps({"route": "/transaction", "session_uuid": session, "type": "transaction",
                                  "operation": "2", "payer_name": "Maria Souza", "transaction_value": "10,00"}))
        messages = 0
        while True:
            reply = json.loads(await asyncio.wait_for(ws.recv(), TIMEOUT))
            messages += 1
            if reply.get("type") == "result":
                print("status: " + reply["status"], flush=True)
                break
        print("messages: %d" % messages, flush=True)
    print("close code: %s" % ws.close_code, flush=True)


if __name__ == "__main__":
    try:
        asyncio.run(main(int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])))
    except Exception as e:  # the test prints what ended the client
        print("failed: %s: %s" % (type(e).__name__, e), flush=True)
        sys.exit(1)
