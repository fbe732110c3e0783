"""What the multimodal tests share: chat answers in the three providers'
wire formats, readers of the request each provider's fake received, and a
responder that answers the SHA-256 of the media the request carries."""
import base64
import hashlib
import json
import re

from net_kit import Reply

HOSTS = {"openai": "api.openai.com", "anthropic": "api.anthropic.com",
         "google": "generativelanguage.googleapis.com"}
KEYS = {"openai": "OPENAI_API_KEY", "anthropic": "ANTHROPIC_API_KEY", "google": "GOOGLE_API_KEY"}
# The vision providers' default models, which the client routes to their own hosts.
MODELS = {"openai": "gpt-4o", "anthropic": "claude-3-sonnet-20240229", "google": "gemini-1.5-pro"}


def answer(wire, text, delay=0.0):
    """A chat answer holding `text` in the wire format of `wire`, sent
    `delay` seconds after the request."""
    if wire == "openai":
        return Reply(200, delay=delay, body={"id": "chatcmpl-1", "object": "chat.completion", "model": "gpt-4o",
                           "choices": [{"index": 0, "message": {"role": "assistant", "content": text},
                                        "finish_reason": "stop"}],
                           "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2}})
    if wire == "anthropic":
        return Reply(200, delay=delay, body={"id": "msg_1", "type": "message", "role": "assistant",
                           "content": [{"type": "text", "text": text}], "stop_reason": "end_turn",
                           "usage": {"input_tokens": 1, "output_tokens": 1}})
    return Reply(200, delay=delay, body={"candidates": [{"content": {"role": "model", "parts": [{"text": text}]},
                                       "finishReason": "STOP"}],
                       "usageMetadata": {"promptTokenCount": 1, "candidatesTokenCount": 1, "totalTokenCount": 2}})


class Sent:
    """One chat request as a provider's fake received it."""

    def __init__(self, wire, request):
        self.wire = wire
        self.request = request
        self.body = request.json()

    @property
    def model(self):
        if self.wire == "google":
            return re.match(r"/v1beta/models/([^:]*):generateContent", self.request.path).group(1)
        return self.body["model"]

    @property
    def system(self):
        if self.wire == "openai":
            return next(m["content"] for m in self.body["messages"] if m["role"] == "system")
        if self.wire == "anthropic":
            return self.body["system"]
        return "".join(p["text"] for p in self.body["systemInstruction"]["parts"])

    @property
    def user(self):
        """The text of the one user message."""
        if self.wire == "google":
            (turn,) = self.body["contents"]
            return "".join(p["text"] for p in turn["parts"])
        turns = [m for m in self.body["messages"] if m["role"] == "user"]
        assert len(turns) == 1, turns
        content = turns[0]["content"]
        return content if isinstance(content, str) else "".join(b["text"] for b in content)

    @property
    def seed(self):
        return self.body["generationConfig"]["seed"] if self.wire == "google" else self.body.get("seed")

    @property
    def max_tokens(self):
        if self.wire == "google":
            return self.body["generationConfig"]["maxOutputTokens"]
        return self.body.get("max_tokens", self.body.get("max_completion_tokens"))


def media_of(user_text):
    """The bytes carried in a vision or transcription user text, decoded."""
    doc = json.loads(user_text)
    if doc["type"].startswith("audio_transcription"):
        data = doc["audio"]["data"]
    elif doc["provider"] == "openai":
        url = doc["content"][1]["image_url"]["url"]
        data = url.split(";base64,", 1)[1]
    elif doc["provider"] == "anthropic":
        data = doc["content"][0]["source"]["data"]
    else:
        data = doc["contents"][0]["parts"][1]["inlineData"]["data"]
    return base64.b64decode(data, validate=True)


def sha256_responder(wire):
    """Answers a media request with the SHA-256 (hex) of the bytes it
    decodes from it, and any other request (a synthesis) with its own
    system prompt."""

    def respond(request):
        sent = Sent(wire, request)
        try:
            doc = json.loads(sent.user)
        except ValueError:
            doc = None
        if isinstance(doc, dict) and "type" in doc:
            return answer(wire, hashlib.sha256(media_of(sent.user)).hexdigest())
        return answer(wire, sent.system)

    return respond
