"""The DOSBox end-to-end harness, one package for every script that runs DOS
programs in a headless DOSBox against the host receiver: the check scripts
of tests/e2e and tests/dos_runtime, the benchmarks of bench/ and
tools/demo.py.

- dosbox: DOSBox sessions, the receivers on their COM ports, the verdict of
  a check script (runnable by hand, see its text).
- chunks: the receiver's chunk log (--timestamps): when which bytes came.
- wirefeed: WIREFEED.COM sessions: test data, settings files, runs framed by
  SNAPSHOT.COM and the checks every run gets.

Every script imports it the same way, with N its folder's depth below the
source tree (2 in tests/e2e and tests/dos_runtime, 1 in bench and tools):

    sys.path.insert(0, str(Path(__file__).resolve().parents[N] / "tools"))
    from harness import dosbox  # noqa: E402
    from harness import wirefeed as wf  # noqa: E402
"""
