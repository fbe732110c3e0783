"""One-node workflows for the node library's tests: build a workflow of one
node from NodeRegistry() and run it, giving that node's outputs."""
from quorvel import _quorvel as q

# The providers' API hosts the AI nodes call; tests route them to a loopback fake.
PROVIDER_HOSTS = [
    "api.openai.com",
    "api.anthropic.com",
    "generativelanguage.googleapis.com",
    "api.mistral.ai",
    "api.cohere.ai",
    "api.deepseek.com",
]

KEY_VARIABLES = [
    "OPENAI_API_KEY",
    "ANTHROPIC_API_KEY",
    "GOOGLE_API_KEY",
    "GEMINI_API_KEY",
    "MISTRAL_API_KEY",
    "COHERE_API_KEY",
    "DEEPSEEK_API_KEY",
]


def build(type_name, config=None, registry=None):
    registry = registry or q.NodeRegistry()
    b = q.WorkflowBuilder()
    b.add_node(type_name, "n", config or {})
    return registry, b.build(registry)


def run(type_name, config=None, inputs=None):
    registry, workflow = build(type_name, config)
    return q.Runtime(registry).execute(workflow, inputs or {})["results"]["n"]
