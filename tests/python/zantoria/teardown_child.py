"""Run in a child process by test_teardown_orders.py: builds database objects
and the objects that share them, then lets them go in a given way. A crash
ends the process with a signal, which the test reads from the exit status.

    teardown_child.py rebind URL...        one database object per URL in
                                           turn, the names rebound each time
    teardown_child.py orders URL           every order of releasing the
                                           database object and its sharers
    teardown_child.py collected URL        the same objects in a reference
                                           cycle, freed by gc.collect()
    teardown_child.py thread URL           the last references dropped on a
                                           thread other than the main one

Prints "done <count>" once every case has run."""
import gc
import itertools
import sys
import threading

from quorvel import _quorvel as q

FT = q.FieldType


def users():
    m = q.ModelDefinition("User", "users")
    m.field("id", FT.integer(), primary_key=True)
    m.field("name", FT.text(), nullable=True)
    return m


def connect(url):
    db = q.Zantoria(url, auto_migrate=True)
    db.register_model(users())
    return db


def create_user(registry, runtime, name):
    b = q.WorkflowBuilder()
    b.add_node("CreateUser", "c")
    return runtime.execute(b.build(registry), {"name": name})


def rebind(urls):
    count = 0
    for url in urls:
        db = connect(url)
        reg = q.NodeRegistry()
        db.register_nodes(reg)
        rt = q.Runtime(reg)
        create_user(reg, rt, f"rebind-{count}")
        count += 1
    return count


# Every object that shares the database object or its runtime, by name.
def sharers(url, serial):
    db = connect(url)
    reg = q.NodeRegistry()
    db.register_nodes(reg)
    rt = q.Runtime(reg)
    create_user(reg, rt, f"order-{serial}")
    objects = {
        "db": db,
        "registry": reg,
        "runtime": rt,
        "express": db.express,
        "monitor": q.PoolMonitorHandle.spawn(db, 0.05),
        "transaction": db.transaction(),
    }
    objects["express"].count("User")
    return objects


CORE = ["db", "registry", "runtime", "express"]


def release_orders():
    """Every order of the four core objects, with the monitor and the
    transaction let go at a different place in each."""
    for i, core in enumerate(itertools.permutations(CORE)):
        order = list(core)
        order.insert(i % 5, "monitor")
        order.insert((i // 5) % 6, "transaction")
        yield order


def orders(url):
    count = 0
    for order in release_orders():
        objects = sharers(url, count)
        for name in order:
            del objects[name]
        count += 1
    return count


def collected(url):
    count = 0
    for order in itertools.permutations(CORE):
        objects = sharers(url, count)
        cycle = [objects[name] for name in order]
        cycle.append(cycle)
        objects.clear()
        del cycle
        gc.collect()
        count += 1
    return count


def thread(url):
    objects = sharers(url, 0)
    box = [objects]
    del objects
    t = threading.Thread(target=box.clear)
    t.start()
    t.join()
    return 1


def main():
    mode, urls = sys.argv[1], sys.argv[2:]
    if mode == "rebind":
        count = rebind(urls)
    else:
        count = {"orders": orders, "collected": collected, "thread": thread}[mode](urls[0])
    print(f"done {count}", flush=True)


if __name__ == "__main__":
    main()
