#!/usr/bin/env python3
"""Runs the staged service executable as an operator would and checks that a
wss:// client trusting Certificado/ca_cert.pem gets the error reply for {}.

Usage: staged_service_check.py SVC_EXECUTABLE CERT_DIR

The executable is copied into a temporary install folder with the
certificates and a settings file naming a free port, so the staged tree and
any service already running are left alone.
"""
import asyncio
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

import websockets

EXPECTED = '{"type":"error","message":"Campo route nao encontrado."}'


def free_tcp_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, seconds=15):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if proc.poll() is not None:
            return False
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


async def ask(port, ca_file):
    ctx = ssl.create_default_context(cafile=ca_file)
    async with websockets.connect(f"wss://localhost:{port}", ssl=ctx) as ws:
        await ws.send("{}")
        return await asyncio.wait_for(ws.recv(), 20)


def main():
    exe, cert_dir = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        shutil.copy2(exe, os.path.join(folder, "SvcLumoraSiTef"))
        shutil.copytree(cert_dir, os.path.join(folder, "Certificado"))
        port = free_tcp_port()
        with open(os.path.join(folder, "SvcLumoraSiTef.ini"), "w") as f:
            f.write("[sitef]\r\nserver_port=%d\r\n" % port)
        proc = subprocess.Popen([os.path.join(folder, "SvcLumoraSiTef")], cwd=folder,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if not wait_listening(port, proc):
                print("FAIL: the service is not listening on port %d" % port)
                return 1
            reply = asyncio.run(ask(port, os.path.join(folder, "Certificado", "ca_cert.pem")))
            print("reply:", reply)
            if reply != EXPECTED:
                print("FAIL: expected", EXPECTED)
                return 1
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                rc = proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                print("FAIL: the service did not stop on SIGTERM")
                return 1
        if rc != 0:
            print("FAIL: the service exited with", rc)
            return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
