#!/usr/bin/env python3
"""A till on websocket-client (Debian: python3-websocket), blocking calls:
trusts the installation's CA, pings every 20 s from a thread, starts a
session, pays answering the prompts, asks "/transaction/status" for the
result and closes with 1000.

  LUMORA_SERVICE_URL=wss://localhost:8443 LUMORA_TOKEN_URL=https://localhost:8444/token \\
  LUMORA_CA_FILE=build/stage/Certificado/ca_cert.pem python3 examples/python/till_websocket_client.py
"""
import json
import threading

import websocket

import till


def keep_alive(ws, stop):
    # create_connection sends no pings by itself (WebSocketApp's run_forever
    # has ping_interval). Sending is locked inside the library, so a ping may
    # go out between two messages of the main thread.
    while not stop.wait(till.PING_SECONDS):
        ws.ping()


def main():
    token = till.session_token()
    # The library sends "Origin: http://localhost:<port>" made up from the
    # URL; with allowed_origins= empty the service admits that origin on its
    # own port. suppress_origin=True sends none instead.
    ws = websocket.create_connection(till.SERVICE_URL, timeout=till.READ_TIMEOUT,
                                     sslopt={"ca_certs": till.CA_FILE})
    stop = threading.Event()
    pinger = threading.Thread(target=keep_alive, args=(ws, stop), daemon=True)
    pinger.start()
    try:
        steps = till.conversation(token)
        request = next(steps)
        try:
            while True:
                if request is not None:
                    ws.send(json.dumps(request))
                request = steps.send(json.loads(ws.recv()))
        except StopIteration:
            pass
    finally:
        stop.set()
        pinger.join()
        ws.close(status=websocket.STATUS_NORMAL)  # 1000, waits briefly for the service's close


if __name__ == "__main__":
    try:
        main()
    except (till.TillError, OSError, websocket.WebSocketException) as e:
        till.fail(e)
