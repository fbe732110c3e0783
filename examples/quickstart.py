"""Quickstart: build a small order-pricing workflow and run it.

Built-in nodes do the arithmetic and the text work; two Python callbacks
parse the order and route it by price. The last run goes through the
environment's auto-configuration on the embedded SQLite default, so each
level of the run leaves a checkpoint in a local file. Run it from the
repository root after `make build`:

    PYTHONPATH=python /usr/bin/python3 examples/quickstart.py
"""
import asyncio
import json
import os
import tempfile

from quorvel import NodeRegistry, Runtime, SqliteCheckpointStore, WorkflowBuilder, configure_from_env_full


def parse_order(inputs):
    # "3 x blue widget @ 42.5" -> item, quantity and unit price
    quantity, rest = inputs["order"].split(" x ", 1)
    item, price = rest.rsplit(" @ ", 1)
    return {"item": item.strip(), "quantity": int(quantity), "unit_price": float(price)}


def route(inputs):
    return {"route": "manual-review" if inputs["total"] >= 100 else "auto-approve"}


def build(registry):
    b = WorkflowBuilder()
    b.add_node("ParseOrder", "parse")
    b.add_node("MathOperationsNode", "total", {"operation": "multiply"})
    b.add_node("TextTransformNode", "label", {"operation": "uppercase"})
    b.add_node("Route", "route")
    b.add_node("StringOperationsNode", "receipt", {"operation": "pad_left", "width": 24, "pad_char": "."})
    b.connect("parse", "quantity", "total", "a")
    b.connect("parse", "unit_price", "total", "b")
    b.connect("parse", "item", "label", "text")
    b.connect("total", "result", "route", "total")
    b.connect("label", "result", "receipt", "text")
    return b.build(registry)


def make_registry():
    registry = NodeRegistry()
    registry.register_callback("ParseOrder", parse_order, ["order"], ["item", "quantity", "unit_price"])
    registry.register_callback("Route", route, ["total"], ["route"])
    return registry


def run_on_sqlite(registry, workflow):
    # The local-file level: checkpoints in one SQLite file, the other stores in memory.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "quickstart.db")
        os.environ["QUORVEL_DATABASE_URL"] = "sqlite://" + path
        os.environ["QUORVEL_CHECKPOINT_POLICY"] = "per_level"
        infra = configure_from_env_full(registry)
        runtime = infra.runtime
        result = runtime.execute(workflow, {"order": "7 x brass hinge @ 3.25"})
        store = SqliteCheckpointStore(path)
        latest = store.load_latest(result["run_id"])
        print(f"{infra.level}: total {result['results']['total']['result']}, latest checkpoint {latest}")


def main():
    registry = make_registry()
    workflow = build(registry)
    runtime = Runtime(registry)

    result = runtime.execute(workflow, {"order": "3 x blue widget @ 42.5"})
    r = result["results"]
    print(f"{r['receipt']['result']} x{r['parse']['quantity']} = {r['total']['result']} -> {r['route']['route']}")
    meta = result["metadata"]
    print(f"run {result['run_id']}: {meta['nodes_executed']} nodes in {meta['levels_executed']} levels,"
          f" {meta['total_duration_ms']:.3f} ms")

    async def several():
        orders = ["1 x pencil @ 0.8", "12 x notebook @ 9.99", "2 x desk lamp @ 35"]
        return await asyncio.gather(*(runtime.execute_async(workflow, {"order": o}) for o in orders))

    for res in asyncio.run(several()):
        r = res["results"]
        print(json.dumps({"item": r["label"]["result"], "total": r["total"]["result"], "route": r["route"]["route"]}))

    run_on_sqlite(registry, workflow)


if __name__ == "__main__":
    main()
