"""What every Python till example shares: where the service is, trusting the
installation's CA, the session token, and the till's conversation with the
service. The connection itself (keepalive pings, origin, clean close) is the
part that differs between WebSocket libraries: see till_websockets.py,
till_aiohttp.py and till_websocket_client.py.

Settings, from the environment:
  LUMORA_SERVICE_URL  default wss://localhost:8443
  LUMORA_TOKEN_URL    default https://localhost:8444/token (the back office)
  LUMORA_CA_FILE      default build/stage/Certificado/ca_cert.pem
  LUMORA_PING_SECONDS default 20 (the tests ping more often, to exercise it)
"""
import json
import os
import ssl
import sys
import urllib.request
import uuid

SERVICE_URL = os.environ.get("LUMORA_SERVICE_URL", "wss://localhost:8443")
TOKEN_URL = os.environ.get("LUMORA_TOKEN_URL", "https://localhost:8444/token")
CA_FILE = os.environ.get("LUMORA_CA_FILE", "build/stage/Certificado/ca_cert.pem")
# Seconds: a prompt waits at most 120 s for its answer, so a read that
# outlasts it means the service or the connection is gone.
READ_TIMEOUT = 150
PING_SECONDS = float(os.environ.get("LUMORA_PING_SECONDS", "20"))
PONG_TIMEOUT = 20


class TillError(Exception):
    pass


def tls_context():
    # Trust the installation's CA (and the system's store, which the
    # development CA is not in unless installed there).
    return ssl.create_default_context(cafile=CA_FILE)


def session_token():
    with urllib.request.urlopen(TOKEN_URL, context=tls_context(), timeout=10) as answer:
        return json.load(answer)["token"]


def say(*parts):
    print(*parts, flush=True)


def answer_prompt(message, session):
    """The cashier: the answer to a prompt, or None for what only shows."""
    kind = message.get("type")
    base = {"route": "/transaction", "session_uuid": session}
    if kind == "menu":
        options = message["options"]
        choice = next((o for o in options if any(w in o for w in ("Estabelecimento", "Credito"))), options[0])
        say("  menu:", message["title"], "->", choice)
        return {**base, "type": "menu", "response": choice, "back_menu": False}
    if kind == "collect":
        value = "3" if message["field_type"] == 505 else "1"  # 505: number of instalments
        say("  field:", message["title"], "->", value)
        return {**base, "type": "collect", "typed": True, "response": value, "back_menu": False}
    if kind == "question":
        # Keep paying when asked whether to give up; yes to anything else.
        response = "Não" if "cancelar" in message["message"] else "Sim"
        say("  question:", message["message"], "->", response)
        return {**base, "type": "question", "response": response}
    if kind == "confirmation":
        say("  confirmation:", message["message"])
        return {**base, "type": "confirmation"}
    if kind == "message" and message["message"]:
        say("  display:", message["message"])
    elif kind == "error":
        say("  error:", message["message"])
    return None


def conversation(token):
    """The till's side of the protocol as a generator: it yields each request
    to send (None: nothing to send, just read on) and is sent every message the
    service sends. Returns the result of the payment, as "/transaction/status"
    reported it."""
    message = yield {"route": "/session/start", "type": "session", "token": token}
    while message.get("type") != "session":  # "Inicializando TEF..." notices first
        if message.get("type") == "error":
            raise TillError("session refused: " + message["message"])
        message = yield None
    session = message["session_uuid"]
    say("session", session)

    # Before the first customer: can this lane take a payment?
    message = yield {"route": "/diagnosis", "session_uuid": session, "type": "diagnosis"}
    if not message.get("ready"):
        failed = [c["name"] + ": " + c["detail"] for c in message.get("checks", []) if not c["ok"]]
        raise TillError("the lane is not ready: " + "; ".join(failed))
    say("diagnosis: ready")

    # A request id makes a retry safe and lets any connection ask the outcome.
    request_id = str(uuid.uuid4())
    message = yield {"route": "/transaction", "session_uuid": session, "type": "transaction", "operation": 3,
                     "payer_name": "Maria Souza", "transaction_value": 150.0, "number_of_installments": 3,
                     "request_id": request_id}
    while message.get("type") != "result":
        if message.get("type") == "error" and not message["message"].startswith("Erro ao registrar"):
            raise TillError("payment refused: " + message["message"])
        message = yield answer_prompt(message, session)
    say("result:", message["status"])

    message = yield {"route": "/transaction/status", "session_uuid": session, "type": "status",
                     "request_id": request_id}
    while message.get("type") != "transaction_status":  # a second result may come first
        message = yield None
    say("status:", message["state"], message["step"])
    if message["state"] != "approved":
        raise TillError("the payment was not approved: " + json.dumps(message.get("result", {}).get("reason")))
    entry = message["result"]["transaction_data"][0]
    say("paid:", entry["operation"], entry["transaction_value"], "NSU", entry["nsu_code"],
        "payment id", entry["payment_id"])
    return message["result"]


def fail(error):
    say("FAIL", error)
    sys.exit(1)
