"""Threads: calls on one Load are serialised, and separate Loads run in parallel."""

import threading

import pytest

import qel900
from conftest import JOIN_LIMIT_S, ScriptedPeer, sim_resource, simulator

ROUNDS = 40
SHARED_ROUNDS = 150


def _run_threads(targets):
    failures = []

    def guarded(target):
        try:
            target()
        except BaseException as error:  # reported by the main thread
            failures.append(error)

    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(JOIN_LIMIT_S)
        assert not thread.is_alive(), "a thread did not finish"
    assert failures == []


@pytest.mark.parametrize("kind", ["sim", "socket"])
def test_two_loads_in_two_threads_keep_their_own_settings(kind):
    with simulator("KX320") as first, simulator("KX320") as second:
        names = [first.socket, second.socket] if kind == "socket" else \
            [sim_resource("KX320"), sim_resource("KX320")]
        loads = [qel900.Load(name, reset=True, error_detection="poll") for name in names]

        def work(load, base):
            def run():
                for step in range(ROUNDS):
                    level = base + step * 0.01
                    load.current = level
                    assert load.current == pytest.approx(level)
                    assert load.identity.model == "KX320"
            return run

        try:
            _run_threads([work(loads[0], 1.0), work(loads[1], 3.0)])
        finally:
            for load in loads:
                load.close()


def test_one_load_shared_by_threads_never_mixes_replies(open_load):
    # Without the Load's lock, one thread's reply reaches the other over a socket.
    load = open_load("KX311")
    load.current = 1.25

    def reader(query, expected):
        def run():
            for _ in range(SHARED_ROUNDS):
                assert load.query(query) == expected
        return run

    def measurer():
        for _ in range(SHARED_ROUNDS):
            assert load.measure_all().voltage > 0

    _run_threads([reader("*IDN?", "KX Instruments,KX311,SIM00001,1.0"),
                  reader("CURR?", "+1.25000E+00"), reader("MODE?", "CURR"), measurer])


def test_a_blocked_call_on_one_load_does_not_stop_another_load():
    peer = ScriptedPeer()
    held = qel900.Load("TCPIP::127.0.0.1::%d::SOCKET" % peer.port, timeout=JOIN_LIMIT_S * 1000)
    other = qel900.Load(sim_resource("KX320"), reset=True)
    replies = []
    try:
        waiter = threading.Thread(target=lambda: replies.append(held.query("HOLD?")))
        waiter.start()
        assert peer.asked.wait(JOIN_LIMIT_S)
        # The first Load is inside its C call now; the second must still work.
        for step in range(5):
            other.current = step * 0.5
            assert other.current == step * 0.5
        assert replies == []
        peer.release.set()
        waiter.join(JOIN_LIMIT_S)
        assert replies == ["1"]
    finally:
        peer.close()
        other.close()
        held.close()
