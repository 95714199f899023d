#!/usr/bin/env python3
"""A till on Python's websockets (Debian: python3-websockets): trusts the
installation's CA, pings every 20 s, starts a session, pays answering the
prompts, asks "/transaction/status" for the result and closes with 1000.

  LUMORA_SERVICE_URL=wss://localhost:8443 LUMORA_TOKEN_URL=https://localhost:8444/token \\
  LUMORA_CA_FILE=build/stage/Certificado/ca_cert.pem python3 examples/python/till_websockets.py
"""
import asyncio
import json

import websockets

import till


async def main():
    token = till.session_token()
    # websockets sends no Origin header, and pings every ping_interval
    # seconds, closing the connection when no pong comes within ping_timeout.
    async with websockets.connect(till.SERVICE_URL, ssl=till.tls_context(),
                                  ping_interval=till.PING_SECONDS, ping_timeout=till.PONG_TIMEOUT) as ws:
        steps = till.conversation(token)
        request = next(steps)
        try:
            while True:
                if request is not None:
                    await ws.send(json.dumps(request))
                message = json.loads(await asyncio.wait_for(ws.recv(), till.READ_TIMEOUT))
                request = steps.send(message)
        except StopIteration:
            pass
    # Leaving the block closes with code 1000 and waits for the service's close.


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except (till.TillError, OSError, asyncio.TimeoutError, websockets.WebSocketException) as e:
        till.fail(e)
