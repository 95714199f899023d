#!/usr/bin/env python3
"""Opens a connection to the service with Debian's websocket-client and asks
"/version", to show which Origin headers the service admits.

Usage: origin_client.py HOST PORT CA_FILE ORIGIN
ORIGIN "-" leaves the header to the library (it makes one up from HOST and
PORT, as every program using its defaults does); anything else is sent as is.
Prints "open <reply type>" or "refused <HTTP status>"; every wait is bounded.
"""
import json
import sys

import websocket

host, port, ca_file, origin = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
options = {} if origin == "-" else {"origin": origin}
try:
    ws = websocket.create_connection(f"wss://{host}:{port}", timeout=20, sslopt={"ca_certs": ca_file}, **options)
except websocket.WebSocketBadStatusException as e:
    print(f"refused {e.status_code}", flush=True)
    sys.exit(0)
ws.send(json.dumps({"route": "/version", "type": "version", "category": "service_exe"}))
print("open " + json.loads(ws.recv())["type"], flush=True)
ws.close()
