#!/usr/bin/env python3
"""A till on aiohttp (Debian: python3-aiohttp): trusts the installation's CA,
pings every 20 s, starts a session, pays answering the prompts, asks
"/transaction/status" for the result and closes with 1000.

  LUMORA_SERVICE_URL=wss://localhost:8443 LUMORA_TOKEN_URL=https://localhost:8444/token \\
  LUMORA_CA_FILE=build/stage/Certificado/ca_cert.pem python3 examples/python/till_aiohttp.py
"""
import asyncio
import json

import aiohttp

import till


async def main():
    token = till.session_token()
    async with aiohttp.ClientSession() as http:
        # aiohttp sends no Origin header and no pings unless heartbeat is set:
        # then it pings every heartbeat seconds and closes when no pong comes.
        async with http.ws_connect(till.SERVICE_URL, ssl=till.tls_context(), heartbeat=till.PING_SECONDS) as ws:
            steps = till.conversation(token)
            request = next(steps)
            try:
                while True:
                    if request is not None:
                        await ws.send_str(json.dumps(request))
                    frame = await ws.receive(timeout=till.READ_TIMEOUT)
                    if frame.type != aiohttp.WSMsgType.TEXT:
                        raise till.TillError(f"connection ended: {frame.type.name} {frame.data}")
                    request = steps.send(json.loads(frame.data))
            except StopIteration:
                pass
            await ws.close(code=aiohttp.WSCloseCode.OK)  # 1000


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except (till.TillError, OSError, asyncio.TimeoutError, aiohttp.ClientError) as e:
        till.fail(e)
