#!/usr/bin/env python3
"""A stand-in for Anki's AnkiConnect add-on (interface version 6) for the card tests.

It speaks like the add-on: a hand-read HTTP request (headers, then Content-Length bytes), one reply,
then the connection is closed; always status 200 with {"result": ..., "error": ...}. It keeps note
types, decks, notes and media in memory and records every request it receives into the record folder:
requests.jsonl (one JSON line per request: method, path, headers, body as received) and media/ (the
bytes of every stored media file, under its media name).

Acting out, for the failure tests:
  --silent               accept connections and read them, but never answer
  --reply BODY           answer every request with BODY as it stands (with --status)
  --status N             the HTTP status of --reply answers
  --stop-after ACTION:N  go away (stop listening and exit) after answering the N-th ACTION request
  --models A,B           note types that exist already (without fields of ours)
  --notes WORD,WORD      notes of "Parlova Recognition" whose first field exists already
  --can-add-lies         canAddNotes answers true for every note (so addNote finds the duplicate)
  --fail ACTION:TEXT     ACTION fails with the error TEXT (after recording the request)
  --result ACTION:JSON   ACTION succeeds with the result JSON instead of doing its work
It prints "listening" on its standard output once the port is open.
"""
import argparse
import base64
import json
import os
import re
import socket
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--record", required=True)
parser.add_argument("--port", type=int, default=8765)
parser.add_argument("--silent", action="store_true")
parser.add_argument("--reply")
parser.add_argument("--status", type=int, default=200)
parser.add_argument("--stop-after")
parser.add_argument("--models", default="")
parser.add_argument("--notes", default="")
parser.add_argument("--can-add-lies", action="store_true")
parser.add_argument("--fail", action="append", default=[])
parser.add_argument("--result", action="append", default=[])
opts = parser.parse_args()

os.makedirs(os.path.join(opts.record, "media"), exist_ok=True)

STATUS_TEXT = {200: "OK", 403: "Forbidden", 500: "Internal Server Error"}


class Collection:
    def __init__(self):
        self.models = {"Basic": ["Front", "Back"], "Basic (and reversed card)": ["Front", "Back"]}
        for name in filter(None, opts.models.split(",")):
            self.models.setdefault(name, ["Front", "Back"])
        self.decks = {"Default": 1}
        self.notes = []
        self.next_id = 1496198395707
        if opts.notes:
            fields = ["Word", "Sentence", "Audio", "Phonetic", "Translation", "Definition", "Lemma", "Source"]
            self.models.setdefault("Parlova Recognition", fields)
            self.decks.setdefault("English (Parlova)", 1519323742721)
            for word in opts.notes.split(","):
                self.notes.append({"model": "Parlova Recognition", "first": word})

    def new_id(self):
        self.next_id += 1
        return self.next_id

    # ---- actions: keyword parameters as the add-on declares them ----

    def version(self):
        return 6

    def modelNames(self):
        return list(self.models)

    def createModel(self, modelName, inOrderFields, cardTemplates, css=None, isCloze=False):
        if len(inOrderFields) == 0:
            raise Exception("Must provide at least one field for inOrderFields")
        if len(cardTemplates) == 0:
            raise Exception("Must provide at least one card for cardTemplates")
        if modelName in self.models:
            raise Exception("Model name already exists")
        tmpls = []
        for i, t in enumerate(cardTemplates):
            tmpls.append({"name": t.get("Name", "Card %d" % (i + 1)), "qfmt": t["Front"], "afmt": t["Back"], "ord": i})
        self.models[modelName] = list(inOrderFields)
        mid = self.new_id()
        return {"id": mid, "name": modelName, "type": 1 if isCloze else 0, "mod": int(time.time()),
                "flds": [{"name": f, "ord": i} for i, f in enumerate(inOrderFields)], "tmpls": tmpls,
                "css": css if css is not None else ".card {}", "latexPre": "", "latexPost": ""}

    def createDeck(self, deck):
        if deck not in self.decks:
            self.decks[deck] = self.new_id()
        return self.decks[deck]

    def _check(self, note):
        model = note["modelName"]
        deck = note["deckName"]
        if model not in self.models:
            raise Exception("model was not found: %s" % model)
        if deck not in self.decks:
            raise Exception("deck was not found: %s" % deck)
        options = note.get("options", {})
        allow = options.get("allowDuplicate", False)
        if not isinstance(allow, bool):
            raise Exception('option parameter "allowDuplicate" must be boolean')
        fields = {k.lower(): v for k, v in note["fields"].items()}
        first = fields.get(self.models[model][0].lower(), "")
        stripped = re.sub(r"<[^>]*>", "", first).strip()
        if not stripped:
            raise Exception("cannot create note because it is empty")
        if not allow and any(n["model"] == model and n["first"] == stripped for n in self.notes):
            raise Exception("cannot create note because it is a duplicate")
        return stripped

    def canAddNotes(self, notes):
        out = []
        for note in notes:
            if opts.can_add_lies:
                out.append(True)
                continue
            try:
                self._check(note)
                out.append(True)
            except Exception:
                out.append(False)
        return out

    def storeMediaFile(self, filename, data=None, path=None, url=None, skipHash=None, deleteExisting=True):
        if data is not None:
            content = base64.b64decode(data)
        elif path is not None:
            with open(path, "rb") as f:
                content = f.read()
        elif url is not None:
            raise Exception("%s download failed with return code 404" % url)
        else:
            raise Exception('You must provide a "data", "path", or "url" field.')
        with open(os.path.join(opts.record, "media", os.path.basename(filename)), "wb") as f:
            f.write(content)
        return filename

    def addNote(self, note):
        first = self._check(note)
        self.notes.append({"model": note["modelName"], "first": first})
        return self.new_id()


collection = Collection()
counts = {}


def record(method, path, headers, body):
    entry = {"method": method, "path": path, "headers": headers, "body": body.decode("utf-8", "replace")}
    with open(os.path.join(opts.record, "requests.jsonl"), "a") as f:
        f.write(json.dumps(entry) + "\n")


def handle(body):
    """The reply body and the action name of one request body."""
    if opts.reply is not None:
        try:
            action = json.loads(body).get("action")
        except Exception:
            action = None
        return opts.reply, action
    if len(body) == 0:
        return "AnkiConnect v.6", None
    try:
        request = json.loads(body)
    except ValueError as e:
        return json.dumps({"result": None, "error": str(e)}), None
    if not isinstance(request, dict):
        return json.dumps({"result": None, "error": "%r is not of type 'object'" % request}), None
    action = request.get("action")
    if not isinstance(action, str) or not action:
        return json.dumps({"result": None, "error": "'action' is a required property"}), None
    version = request.get("version", 4)
    if not isinstance(version, int):
        return json.dumps({"result": None, "error": "%r is not of type 'integer'" % version}), action
    params = request.get("params", {})
    if not isinstance(params, dict):
        return json.dumps({"result": None, "error": "%r is not of type 'object'" % params}), action
    for spec in opts.fail:
        name, _, text = spec.partition(":")
        if name == action:
            return json.dumps({"result": None, "error": text}), action
    for spec in opts.result:
        name, _, value = spec.partition(":")
        if name == action:
            return '{"result": %s, "error": null}' % value, action
    method = getattr(collection, action, None) if not action.startswith("_") else None
    if method is None:
        return json.dumps({"result": None, "error": "unsupported action"}), action
    try:
        result = method(**params)
    except KeyError as e:
        return json.dumps({"result": None, "error": str(e)}), action
    except Exception as e:
        return json.dumps({"result": None, "error": str(e)}), action
    if version <= 4:
        return json.dumps(result), action
    return json.dumps({"result": result, "error": None}), action


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, path = lines[0].split(" ")[:2]
    headers = {}
    for line in lines[1:]:
        key, _, value = line.partition(":")
        headers[key.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return method, path, headers, rest[:length]


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", opts.port))
    listener.listen(16)
    print("listening", flush=True)
    held = []
    stop_action, stop_count = None, 0
    if opts.stop_after:
        stop_action, n = opts.stop_after.split(":")
        stop_count = int(n)
    while True:
        conn, _ = listener.accept()
        request = read_request(conn)
        if request is None:
            conn.close()
            continue
        method, path, headers, body = request
        record(method, path, headers, body)
        if opts.silent:
            held.append(conn)  # keep it open, answer never
            continue
        reply, action = handle(body)
        going = False
        if action is not None:
            counts[action] = counts.get(action, 0) + 1
            going = action == stop_action and counts[action] >= stop_count
        if going:
            # Stop listening before this answer leaves, so the client's next call finds no one.
            listener.close()
        status = opts.status if opts.reply is not None else 200
        payload = reply.encode("utf-8")
        conn.sendall(("HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: http://localhost\r\n"
                      "Access-Control-Allow-Headers: *\r\nContent-Length: %d\r\n\r\n"
                      % (status, STATUS_TEXT.get(status, "OK"), len(payload))).encode("latin-1") + payload)
        conn.close()
        if going:
            sys.exit(0)


main()
