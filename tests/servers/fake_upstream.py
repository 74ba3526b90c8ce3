#!/usr/bin/env python3
"""A loopback fake of an AI API upstream, for tests.

    fake_upstream.py --dialect responses --record REQUESTS.jsonl [--reply REPLY.json]
                     [--max-seconds N]

Listens on 127.0.0.1 on an ephemeral port and prints that port on the first
line of standard output (flushed), so the test can point a provider at
http://127.0.0.1:PORT. Stops by itself after --max-seconds (default 300); a
test normally ends it earlier by its process id.

Every request is appended to REQUESTS.jsonl as one JSON object:
  {"method": "POST", "path": "/v1/responses?x=1",
   "headers": [["Host", "127.0.0.1:5"], ...],   # in the order received
   "body": "<the body as text>"}
The line is written and flushed before the answer is sent.

The answer is scripted by REPLY.json (all members optional):
  {"status": 200,              # HTTP status of every answer
   "text": "pong",             # the assistant's text
   "error": {...},             # with a status >= 400: this JSON body instead
   "tool": {"name": "Read",    # ask for this tool call first: a request
            "input": {...}},   #   that offers the tool and carries no
                               #   tool result yet is answered with the
                               #   call, any other with the text
   "tools": [{...}, ...]}      # instead of "tool": candidates, the first
                               #   one the request offers is called
A request whose JSON body has "stream": true (Gemini: a :streamGenerateContent
path) is answered as an event stream, any other whole. The dialect decides
the shapes:
  responses  OpenAI Responses (POST .../responses): response.created,
             response.output_item.added, response.content_part.added,
             response.output_text.delta, response.output_text.done,
             response.content_part.done, response.output_item.done,
             response.completed; whole: the response object.
  anthropic  Anthropic Messages (POST .../messages): message_start,
             content_block_start, ping, content_block_delta,
             content_block_stop, message_delta, message_stop; whole: the
             message object. POST .../messages/count_tokens is answered
             {"input_tokens": 5}.
  chat       OpenAI Chat Completions (POST .../chat/completions): chunks
             with deltas, a usage chunk and [DONE]; whole: the
             chat.completion object.
  gemini     Gemini generateContent (POST .../models/M:generateContent or
             :streamGenerateContent?alt=sse, data-only events);
             :countTokens is answered {"totalTokens": 5}.
Other dialects are added beside these (one function each); GET requests on
any path are answered {"object": "list", "data": []}.
"""

import argparse
import itertools
import json
import socketserver
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

RECORD_LOCK = threading.Lock()
ANSWERS = itertools.count(1)


def numbered(text, number):
    """The answer's ids ("..._fake_1", "chatcmpl-fake-1") made its own, as a
    real upstream's are: a log keyed by them sees two answers as two."""
    return text.replace("_fake_1\"", "_fake_%d\"" % number).replace("\"chatcmpl-fake-1\"", "\"chatcmpl-fake-%d\"" % number)


class Script:
    def __init__(self, path):
        data = {}
        if path:
            with open(path) as f:
                data = json.load(f)
        self.status = int(data.get("status", 200))
        self.text = data.get("text", "pong")
        self.error = data.get("error", {"error": {"message": "scripted failure", "type": "server_error"}})
        self.tool = data.get("tool")
        # Candidates in order: the first one the request offers is called
        # (tools differ in name and arguments between client versions).
        self.tools = data.get("tools") or ([self.tool] if self.tool else [])

    def tool_for(self, request):
        if has_tool_result(request):
            return None
        return next((tool for tool in self.tools if declares_tool(request, tool["name"])), None)


def declares_tool(request, name):
    """Whether the request offers the tool (any dialect's tool list)."""
    if not isinstance(request, dict):
        return False
    for tool in request.get("tools") or []:
        if not isinstance(tool, dict):
            continue
        names = [tool.get("name"), (tool.get("function") or {}).get("name")]
        names += [d.get("name") for d in tool.get("functionDeclarations") or [] if isinstance(d, dict)]
        if name in names:
            return True
    return False


def has_tool_result(request):
    """Whether the request already carries the answer of a tool call."""
    if not isinstance(request, dict):
        return False
    for message in request.get("messages") or []:
        if not isinstance(message, dict):
            continue
        if message.get("role") == "tool":
            return True
        content = message.get("content")
        if isinstance(content, list) and any(isinstance(b, dict) and b.get("type") == "tool_result" for b in content):
            return True
    items = request.get("input")
    for item in items if isinstance(items, list) else []:
        if isinstance(item, dict) and item.get("type") == "function_call_output":
            return True
    for content in request.get("contents") or []:
        for part in (content or {}).get("parts") or []:
            if isinstance(part, dict) and "functionResponse" in part:
                return True
    return False


# ---------------------------------------------------------------- responses

def responses_usage():
    return {"input_tokens": 5, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 2,
            "output_tokens_details": {"reasoning_tokens": 0}, "total_tokens": 7}


def responses_call(tool):
    return {"id": "fc_fake_1", "type": "function_call", "status": "completed", "call_id": "call_fake_1",
            "name": tool["name"], "arguments": json.dumps(tool.get("input", {}))}


def responses_object(model, text, status, tool=None):
    message = {"id": "msg_fake_1", "type": "message", "status": "completed", "role": "assistant",
               "content": [{"type": "output_text", "text": text, "annotations": []}]}
    output = [responses_call(tool)] if tool else [message]
    return {"id": "resp_fake_1", "object": "response", "created_at": int(time.time()), "status": status,
            "model": model, "output": output if status == "completed" else [],
            "usage": responses_usage() if status == "completed" else None}


def responses_events(model, text, tool=None):
    created = responses_object(model, text, "in_progress")
    if tool:
        call = responses_call(tool)
        events = [
            ("response.created", {"response": created}),
            ("response.output_item.added", {"output_index": 0, "item": dict(call, arguments="", status="in_progress")}),
            ("response.function_call_arguments.delta", {"item_id": call["id"], "output_index": 0,
                                                        "delta": call["arguments"]}),
            ("response.function_call_arguments.done", {"item_id": call["id"], "output_index": 0,
                                                       "arguments": call["arguments"]}),
            ("response.output_item.done", {"output_index": 0, "item": call}),
            ("response.completed", {"response": responses_object(model, text, "completed", tool)}),
        ]
        for number, (name, data) in enumerate(events):
            yield name, dict(data, type=name, sequence_number=number)
        return
    item = {"id": "msg_fake_1", "type": "message", "status": "in_progress", "role": "assistant", "content": []}
    part = {"type": "output_text", "text": "", "annotations": []}
    done_part = dict(part, text=text)
    done_item = dict(item, status="completed", content=[done_part])
    events = [
        ("response.created", {"response": created}),
        ("response.in_progress", {"response": created}),
        ("response.output_item.added", {"output_index": 0, "item": item}),
        ("response.content_part.added", {"item_id": "msg_fake_1", "output_index": 0, "content_index": 0, "part": part}),
        ("response.output_text.delta", {"item_id": "msg_fake_1", "output_index": 0, "content_index": 0, "delta": text}),
        ("response.output_text.done", {"item_id": "msg_fake_1", "output_index": 0, "content_index": 0, "text": text}),
        ("response.content_part.done", {"item_id": "msg_fake_1", "output_index": 0, "content_index": 0,
                                        "part": done_part}),
        ("response.output_item.done", {"output_index": 0, "item": done_item}),
        ("response.completed", {"response": responses_object(model, text, "completed")}),
    ]
    for number, (name, data) in enumerate(events):
        yield name, dict(data, type=name, sequence_number=number)


# ---------------------------------------------------------------- anthropic

def anthropic_object(model, text, status, tool=None):
    content = [{"type": "tool_use", "id": "toolu_fake_1", "name": tool["name"], "input": tool.get("input", {})}] \
        if tool else [{"type": "text", "text": text}]
    return {"id": "msg_fake_1", "type": "message", "role": "assistant", "model": model,
            "content": content, "stop_reason": "tool_use" if tool else "end_turn", "stop_sequence": None,
            "usage": {"input_tokens": 5, "output_tokens": 2}}


def anthropic_events(model, text, tool=None):
    start = dict(anthropic_object(model, text, "in_progress"), content=[], stop_reason=None,
                 usage={"input_tokens": 5, "output_tokens": 1})
    if tool:
        block = [
            ("content_block_start", {"index": 0, "content_block": {"type": "tool_use", "id": "toolu_fake_1",
                                                                   "name": tool["name"], "input": {}}}),
            ("content_block_delta", {"index": 0, "delta": {"type": "input_json_delta",
                                                           "partial_json": json.dumps(tool.get("input", {}))}}),
        ]
    else:
        block = [
            ("content_block_start", {"index": 0, "content_block": {"type": "text", "text": ""}}),
            ("ping", {}),
            ("content_block_delta", {"index": 0, "delta": {"type": "text_delta", "text": text}}),
        ]
    events = [("message_start", {"message": start})] + block + [
        ("content_block_stop", {"index": 0}),
        ("message_delta", {"delta": {"stop_reason": "tool_use" if tool else "end_turn", "stop_sequence": None},
                           "usage": {"output_tokens": 2}}),
        ("message_stop", {}),
    ]
    for name, data in events:
        yield name, dict(data, type=name)


# ---------------------------------------------------------------- chat

def chat_usage():
    return {"prompt_tokens": 5, "completion_tokens": 2, "total_tokens": 7}


def chat_object(model, text, status, tool=None):
    message = {"role": "assistant", "content": None if tool else text}
    if tool:
        message["tool_calls"] = [{"id": "call_fake_1", "type": "function",
                                  "function": {"name": tool["name"], "arguments": json.dumps(tool.get("input", {}))}}]
    return {"id": "chatcmpl-fake-1", "object": "chat.completion", "created": int(time.time()), "model": model,
            "choices": [{"index": 0, "message": message, "finish_reason": "tool_calls" if tool else "stop"}],
            "usage": chat_usage()}


def chat_events(model, text, tool=None):
    base = {"id": "chatcmpl-fake-1", "object": "chat.completion.chunk", "created": int(time.time()), "model": model}
    yield None, dict(base, choices=[{"index": 0, "delta": {"role": "assistant", "content": ""}, "finish_reason": None}])
    if tool:
        arguments = json.dumps(tool.get("input", {}))
        call = {"index": 0, "id": "call_fake_1", "type": "function", "function": {"name": tool["name"], "arguments": ""}}
        yield None, dict(base, choices=[{"index": 0, "delta": {"tool_calls": [call]}, "finish_reason": None}])
        yield None, dict(base, choices=[{"index": 0, "delta": {"tool_calls": [
            {"index": 0, "function": {"arguments": arguments}}]}, "finish_reason": None}])
        yield None, dict(base, choices=[{"index": 0, "delta": {}, "finish_reason": "tool_calls"}])
    else:
        yield None, dict(base, choices=[{"index": 0, "delta": {"content": text}, "finish_reason": None}])
        yield None, dict(base, choices=[{"index": 0, "delta": {}, "finish_reason": "stop"}])
    yield None, dict(base, choices=[], usage=chat_usage())
    yield None, "[DONE]"


# ---------------------------------------------------------------- gemini

def gemini_usage():
    return {"promptTokenCount": 5, "candidatesTokenCount": 2, "totalTokenCount": 7}


def gemini_object(model, text, status, tool=None):
    part = {"functionCall": {"name": tool["name"], "args": tool.get("input", {})}} if tool else {"text": text}
    return {"candidates": [{"content": {"role": "model", "parts": [part]}, "finishReason": "STOP", "index": 0}],
            "usageMetadata": gemini_usage(), "modelVersion": model}


def gemini_events(model, text, tool=None):
    if not tool:
        yield None, {"candidates": [{"content": {"role": "model", "parts": [{"text": text}]}, "index": 0}],
                     "modelVersion": model}
        yield None, {"candidates": [{"content": {"role": "model", "parts": [{"text": ""}]}, "finishReason": "STOP",
                                     "index": 0}], "usageMetadata": gemini_usage(), "modelVersion": model}
        return
    yield None, gemini_object(model, text, "completed", tool)


DIALECTS = {
    "responses": (responses_object, responses_events),
    "anthropic": (anthropic_object, anthropic_events),
    "chat": (chat_object, chat_events),
    "gemini": (gemini_object, gemini_events),
}


def gemini_model_of(path):
    """The model of a .../models/M:method path, and whether it streams."""
    path = path.split("?")[0]
    name = path.split("/models/", 1)[1] if "/models/" in path else ""
    model, _, method = name.partition(":")
    return model, method


# ---------------------------------------------------------------- server

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                 "body": body.decode("utf-8", "replace")}
        with RECORD_LOCK, open(self.server.record_path, "a") as f:
            f.write(json.dumps(entry) + "\n")
            f.flush()

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    self.rfile.readline()
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
            return b"".join(chunks)
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def send_json(self, status, value, number=1):
        data = numbered(json.dumps(value), number).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.record(b"")
        self.send_json(200, {"object": "list", "data": []})

    def do_POST(self):
        body = self.read_body()
        self.record(body)
        script = self.server.script
        if script.status >= 400:
            self.send_json(script.status, script.error)
            return
        try:
            request = json.loads(body or b"{}")
        except ValueError:
            request = {}
        model = request.get("model", "") if isinstance(request, dict) else ""
        if self.server.dialect == "anthropic" and self.path.split("?")[0].endswith("/count_tokens"):
            self.send_json(200, {"input_tokens": 5})
            return
        streamed = isinstance(request, dict) and request.get("stream") is True
        if self.server.dialect == "gemini":
            model, method = gemini_model_of(self.path)
            if method == "countTokens":
                self.send_json(200, {"totalTokens": 5})
                return
            streamed = method == "streamGenerateContent"
        tool = script.tool_for(request)
        number = next(ANSWERS)
        whole, stream = DIALECTS[self.server.dialect]
        if streamed:
            self.send_response(script.status)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Cache-Control", "no-cache")
            self.send_header("Connection", "close")
            self.end_headers()
            for name, data in stream(model, script.text, tool):
                payload = data if isinstance(data, str) else json.dumps(data)
                head = "event: %s\n" % name if name else ""
                self.wfile.write((head + "data: %s\n\n" % numbered(payload, number)).encode())
                self.wfile.flush()
            self.close_connection = True
        else:
            self.send_json(script.status, whole(model, script.text, "completed", tool), number)


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dialect", choices=sorted(DIALECTS), required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--reply")
    parser.add_argument("--max-seconds", type=float, default=300)
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.dialect = args.dialect
    server.record_path = args.record
    server.script = Script(args.reply)
    open(args.record, "a").close()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    time.sleep(args.max_seconds)
    server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
