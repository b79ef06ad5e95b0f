#!/usr/bin/python3
"""Counts what WIREFEED.COM spends on every byte it sends: the linked image
runs, instruction by instruction, in a CPU emulator (Unicorn, 16-bit real
mode) against a small model of the machine that follows DOSBox 0.74's rules.
The counts are exact and repeat on any host; the emulated time only decides
which bytes meet which interrupt.

    /usr/bin/python3 bench/com_replay.py [--build DIR] [--detail] [--at CYCLES ...] [REGIME ...]
    /usr/bin/python3 bench/com_replay.py [--build DIR] --check

REGIME is `one-byte` (a CPU slower than the line: every byte finds the
transmitter idle and gets its own interrupt) or `burst` (a CPU faster than
the line: the ring fills and each interrupt refills the FIFO), or for
receiving (`WIREFEED /R /N:SIZE GOT.BIN`, a peer sending at the full line
rate) `receive-8000` and `receive-3000` (DOSBox fixed 8000 and 3000); all
four when none is given. --at adds a run at each of those DOSBox cycles
settings, whichever regime it gives.

--check is the short run CTest makes (com_replay_check): both sending
regimes with smaller files, each run on to the program's exit; it fails
(status 1) when the program does not end with "Done, sent N bytes" and
status 0, when the line did not carry the file, or when a figure is
impossible. Without Unicorn the status is 77, which CTest reports as
skipped.

The model (each part only as deep as the program needs):
- CPU: one cycle per instruction, a REP iteration counting as one; IN adds
  CycleMax/1024 cycles and OUT CycleMax/1365, as DOSBox charges them. An
  interrupt is taken before the first instruction that finds it deliverable
  and IF set, so one raised while IF is clear comes right after the STI.
  Interrupt dispatch itself costs nothing.
- UART (COM1, 3F8h, IRQ 4), DOSBox's 16550A as its null modem drives it: a
  THR write to an idle transmitter holds the byte in the FIFO for an eighth
  of a byte time, then moves it to the shift register and, the FIFO empty,
  raises THR empty; a byte lasts its bits plus 10 us on the first and its
  bits on the next; the shift register takes the next FIFO byte as it
  finishes, raising THR empty when that empties the FIFO. Enabling IER bit 1
  with the FIFO empty raises THR empty at once; an IIR read that reports THR
  empty clears it, as does a THR write. The IRQ line rises only on the change
  from nothing pending to something pending. MSR reads CTS and DSR on.
  Receiving: once IER has enabled the receive interrupt, 20 ms on, the peer
  puts a byte into the receive FIFO (16 bytes with FCR bit 0, else 1) every
  byte time; at the FIFO's trigger level (FCR bits 6-7) it raises received
  data, below it a time-out 4 byte times after the last byte; RBR reads
  take from the FIFO, LSR bit 0 says whether it holds any; a byte that
  finds it full is lost (an overrun).
- 8259: IMR at 21h, non-specific EOI at 20h, fixed priorities.
- 8253 channel 0: the divisor written through 43h/40h paces IRQ 0.
- BIOS: INT 08h counts the tick at 0040:006Ch and sends its own EOI; every
  other vector is a bare IRET.
- DOS: INT 21h functions 25h, 35h (vectors), 3Ch, 3Dh, 3Eh, 3Fh, 40h (files
  on an in-memory drive; standard output and error captured) and 4Ch, each
  costing two cycles as a DOSBox callback does.

Idle time is skipped, not stepped: while the program waits for room in a
full transmit ring with no interrupt due, the clock jumps to the next
device event. The wait is not part of a byte's cost, so nothing counted
changes. A receiving program polls its ring, which only an interrupt
changes: each call of the idle hook with no interrupt due jumps the clock
to the next interrupt, so the loop is counted once per interrupt, as the
least a poll costs.

The figures cover a window of the transfer: sending, from the byte after
the first quarter of the file left THR (the ring full by then in the burst
regime) to the read that finds the end of the file; receiving, from the RBR
read of the byte after the first quarter to that of the last byte of the
third.
"""

import argparse
import bisect
import collections
import heapq
import os
import re
import subprocess
import sys
from pathlib import Path

try:
    from unicorn import Uc, UcError, UC_ARCH_X86, UC_MODE_16, UC_HOOK_CODE, UC_HOOK_INTR, \
        UC_HOOK_INSN, UC_HOOK_MEM_WRITE
    from unicorn import x86_const as X
except ImportError:
    print("com_replay.py: needs Unicorn's Python module (Debian: apt-get install python3-unicorn; "
          "run with /usr/bin/python3)", file=sys.stderr)
    sys.exit(77)

ROOT = Path(__file__).resolve().parent.parent

PSP_SEG = 0x1000
ENV_SEG = 0x0F00
BIOS_SEG = 0xF000
BIOS_IRET = 0x0000
BIOS_INT08 = 0x0010
MEMORY_TOP_SEG = 0xA000
PIT_HZ = 1193182.0
IF_FLAG = 0x200
CARRY = 0x1

COM1 = 0x3F8
COM1_IRQ = 4
PIC_CMD, PIC_IMR = 0x20, 0x21
UART_NAMES = {0: "RBR/THR", 1: "IER", 2: "IIR/FCR", 3: "LCR", 4: "MCR", 5: "LSR", 6: "MSR", 7: "SCR"}

# DOSBox's interrupt sources, in IER bit order, and the IIR values they show.
RX, TX, ERROR, MSR_SRC, TIMEOUT = 0x01, 0x02, 0x04, 0x08, 0x10


def linear(seg, off):
    return (seg << 4) + off


class Pic:
    """The master 8259 as far as the program uses it."""

    def __init__(self, machine):
        self.machine = machine
        self.imr = 0xFF & ~(1 << 0)   # the BIOS leaves the timer unmasked
        self.irr = 0
        self.isr = 0

    def raise_irq(self, irq):
        self.irr |= 1 << irq
        self.machine.update_ready()

    def lower_irq(self, irq):
        self.irr &= ~(1 << irq)
        self.machine.update_ready()

    def ready(self):
        """The IRQ the CPU would take now, or -1."""
        requests = self.irr & ~self.imr
        if not requests:
            return -1
        irq = (requests & -requests).bit_length() - 1
        if self.isr and (self.isr & -self.isr).bit_length() - 1 <= irq:
            return -1
        return irq

    def acknowledge(self, irq):
        self.irr &= ~(1 << irq)
        self.isr |= 1 << irq
        self.machine.update_ready()

    def eoi(self):
        if self.isr:
            self.isr &= self.isr - 1
        self.machine.update_ready()


class Uart:
    """COM1 as DOSBox 0.74's serial port and null modem move bytes (see the
    module's description). Times are in CPU cycles."""

    def __init__(self, machine):
        self.m = machine
        self.ier = 0
        self.lcr = 0
        self.mcr = 0
        self.fcr = 0
        self.scr = 0xFF
        self.divisor = 12
        self.tx_idle = True          # LSR bit 6: shift register and FIFO empty
        self.fifo = []
        self.fifo_size = 1
        self.guard = False           # the first byte waits in the FIFO
        self.waiting = 0
        self.irq_active = False
        self.wire = bytearray()
        self.lost = 0
        self.rx_fifo = []
        self.rx_data = b""           # what the peer sends
        self.rx_next = None          # index of the peer's next byte, None: not started
        self.rx_lost = 0
        self.rx_reads = 0
        self.rx_timeout_gen = 0

    def byte_cycles(self):
        bit_ms = 1000.0 / 115200.0 * (self.divisor or 1)
        ms = bit_ms * (7 + (self.lcr & 3))
        if self.lcr & 4:
            ms += bit_ms
        if self.lcr & 8:
            ms += bit_ms
        return ms * self.m.cycles_per_ms

    def iir_value(self):
        val = self.ier & self.waiting
        if val & ERROR:
            return 0x06
        if val & TIMEOUT:
            return 0x0C
        if val & RX:
            return 0x04
        if val & TX:
            return 0x02
        if val & MSR_SRC:
            return 0x00
        return 0x01

    def compute(self):
        val = self.ier & self.waiting
        out2 = self.mcr & 0x08
        if val and not self.irq_active:
            self.irq_active = True
            if out2:
                self.m.pic.raise_irq(COM1_IRQ)
        elif not val and self.irq_active:
            self.irq_active = False
            if out2:
                self.m.pic.lower_irq(COM1_IRQ)

    def rise(self, source):
        self.waiting |= source
        self.compute()

    def clear(self, source):
        self.waiting &= ~source
        self.compute()

    def send(self, byte, first):
        self.wire.append(byte)
        if first:
            self.m.schedule(self.byte_cycles() / 8, self.moved_to_shift_register)
        else:
            self.m.schedule(self.byte_cycles(), self.byte_done)

    def moved_to_shift_register(self):
        if self.guard:
            self.guard = False
            self.fifo.pop(0)
        if not self.fifo:
            self.rise(TX)
        self.m.schedule(self.byte_cycles() + 0.01 * self.m.cycles_per_ms, self.byte_done)

    def byte_done(self):
        if self.fifo:
            self.send(self.fifo.pop(0), False)
            if not self.fifo:
                self.rise(TX)
        else:
            self.tx_idle = True

    # ---- receiving ----

    def rx_capacity(self):
        return 16 if self.fcr & 1 else 1

    def rx_trigger(self):
        return (1, 4, 8, 14)[self.fcr >> 6] if self.fcr & 1 else 1

    def start_peer(self):
        if self.rx_next is None and self.rx_data:
            self.rx_next = 0
            self.m.schedule(20.0 * self.m.cycles_per_ms, self.rx_byte_arrives)

    def rx_byte_arrives(self):
        if len(self.rx_fifo) < self.rx_capacity():
            self.rx_fifo.append(self.rx_data[self.rx_next])
        else:
            self.rx_lost += 1
        self.rx_next += 1
        if len(self.rx_fifo) >= self.rx_trigger():
            self.rise(RX)
        else:
            self.arm_rx_timeout()
        if self.rx_next < len(self.rx_data):
            self.m.schedule(self.byte_cycles(), self.rx_byte_arrives)

    def arm_rx_timeout(self):
        self.rx_timeout_gen += 1
        generation = self.rx_timeout_gen

        def timeout():
            if generation == self.rx_timeout_gen and self.rx_fifo:
                self.rise(TIMEOUT)
        self.m.schedule(4 * self.byte_cycles(), timeout)

    def rx_take(self):
        if not self.rx_fifo:
            return 0
        value = self.rx_fifo.pop(0)
        self.rx_reads += 1
        self.m.rx_byte_read(self.rx_reads)
        self.clear(TIMEOUT)
        if len(self.rx_fifo) < self.rx_trigger():
            self.clear(RX)
        if self.rx_fifo:
            self.arm_rx_timeout()
        return value

    def read(self, reg):
        dlab = self.lcr & 0x80
        if reg == 0:
            return self.divisor & 0xFF if dlab else self.rx_take()
        if reg == 1:
            return self.divisor >> 8 if dlab else self.ier & 0x0F
        if reg == 2:
            value = self.iir_value()
            if value == 0x02:
                self.clear(TX)
            return value | (0xC0 if self.fcr & 1 else 0)
        if reg == 3:
            return self.lcr
        if reg == 4:
            return self.mcr & 0x1F
        if reg == 5:
            value = (0x40 if self.tx_idle else 0) | (0x20 if not self.fifo else 0) | \
                (0x01 if self.rx_fifo else 0)
            self.clear(ERROR)
            return value
        if reg == 6:
            self.clear(MSR_SRC)
            return 0x30
        return self.scr

    def write(self, reg, value):
        dlab = self.lcr & 0x80
        if reg == 0 and dlab:
            self.divisor = (self.divisor & 0xFF00) | value
        elif reg == 0:
            self.clear(TX)
            if self.tx_idle:
                self.guard = True
                self.fifo.append(value)
                self.tx_idle = False
                self.send(value, True)
            elif len(self.fifo) < self.fifo_size:
                self.fifo.append(value)
            else:
                self.lost += 1
        elif reg == 1 and dlab:
            self.divisor = (self.divisor & 0xFF) | (value << 8)
        elif reg == 1:
            if not self.fifo and value & TX:
                self.waiting |= TX
            self.ier = value & 0x0F
            if self.fcr & 1 and value & RX:
                self.ier |= TIMEOUT
            if value & RX:
                self.start_peer()
            self.compute()
        elif reg == 2:
            if value & 1 and not self.fcr & 1:
                self.fifo_size = 16
            elif not value & 1 and self.fcr & 1:
                self.fifo_size = 1
            self.fcr = value & 0xCF
            if value & 2:
                self.rx_fifo.clear()
            if value & 4:
                self.fifo.clear()
        elif reg == 3:
            self.lcr = value
        elif reg == 4:
            old_out2 = self.mcr & 0x08
            self.mcr = value
            if not old_out2 and value & 0x08 and self.irq_active:
                self.m.pic.raise_irq(COM1_IRQ)
            elif old_out2 and not value & 0x08 and self.irq_active:
                self.m.pic.lower_irq(COM1_IRQ)
        elif reg == 7:
            self.scr = value


class Pit:
    """Channel 0 of the 8253: only the rate of IRQ 0."""

    def __init__(self, machine):
        self.m = machine
        self.divisor = 65536
        self.latch = []
        self.generation = 0

    def period(self):
        return self.divisor / PIT_HZ * 1000.0 * self.m.cycles_per_ms

    def start(self):
        self.generation += 1
        generation = self.generation
        self.m.schedule(self.period(), lambda: self.tick(generation))

    def tick(self, generation):
        if generation != self.generation:
            return
        self.m.pic.raise_irq(0)
        self.m.schedule(self.period(), lambda: self.tick(generation))

    def write(self, port, value):
        if port == 0x43:
            self.latch = []
        elif port == 0x40:
            self.latch.append(value)
            if len(self.latch) == 2:
                self.divisor = (self.latch[0] | self.latch[1] << 8) or 65536
                self.latch = []
                self.start()


class Counts:
    """What is counted, by context: instructions per address, port reads and
    writes per port, interrupts taken."""

    def __init__(self):
        self.instructions = collections.defaultdict(collections.Counter)
        self.port_in = collections.Counter()
        self.port_out = collections.Counter()
        self.irqs = collections.Counter()
        self.waited = 0

    def copy(self):
        c = Counts()
        for ctx, counter in self.instructions.items():
            c.instructions[ctx] = collections.Counter(counter)
        c.port_in = collections.Counter(self.port_in)
        c.port_out = collections.Counter(self.port_out)
        c.irqs = collections.Counter(self.irqs)
        c.waited = self.waited
        return c

    def minus(self, earlier):
        c = Counts()
        for ctx, counter in self.instructions.items():
            c.instructions[ctx] = counter - earlier.instructions.get(ctx, collections.Counter())
        c.port_in = self.port_in - earlier.port_in
        c.port_out = self.port_out - earlier.port_out
        c.irqs = self.irqs - earlier.irqs
        c.waited = self.waited - earlier.waited
        return c


class Machine:
    def __init__(self, image, layout, cycles_per_ms, files, args, window_from, to_exit=False, receive=None,
                 idle_at=None, window_to=None):
        self.cycles_per_ms = float(cycles_per_ms)
        self.in_cost = self.cycles_per_ms / 1024.0
        self.out_cost = self.cycles_per_ms / 1365.0
        self.cycles = 0.0
        self.events = []
        self.event_seq = 0
        self.next_event = float("inf")
        self.pic = Pic(self)
        self.uart = Uart(self)
        self.pit = Pit(self)
        self.irq_ready = -1
        self.counts = Counts()
        self.frames = []             # (return linear address, ss, sp, context)
        self.context = "foreground"
        self.pending_irq = None
        self.exit_code = None
        self.files = {k.upper(): bytes(v) for k, v in files.items()}
        self.handles = {}
        self.stdout = bytearray()
        self.stderr = bytearray()
        self.thr_writes = 0
        self.window_from = window_from
        self.window_to = window_to   # THR writes that end the window, or None: at the end of the file
        self.file_read_out = False   # the read that found the end of the file came
        self.window_start = None     # (counts, cycles, bytes sent)
        self.window_end = None
        self.window_byte_cycles = None
        self.data_file = args.split()[-1].upper() if args.split() else None
        self.ring_full = False
        self.to_exit = to_exit       # run on past the window, to the program's exit
        self.layout = layout
        self.first_write_delays = []
        self.isr_started_at = None
        self.receive_window = receive    # (first byte, last byte) read from RBR, or None: sending
        self.idle_at = idle_at           # linear address of the idle hook
        if receive:
            self.uart.rx_data = self.files.pop("PEER")

        uc = Uc(UC_ARCH_X86, UC_MODE_16)
        self.uc = uc
        uc.mem_map(0, 0x100000)
        uc.mem_write(linear(PSP_SEG, 0x100), image)
        self._write_psp(args)
        self._write_bios()
        uc.hook_add(UC_HOOK_CODE, self.on_code)
        uc.hook_add(UC_HOOK_INTR, self.on_int)
        uc.hook_add(UC_HOOK_INSN, self.on_in, None, 1, 0, X.UC_X86_INS_IN)
        uc.hook_add(UC_HOOK_INSN, self.on_out, None, 1, 0, X.UC_X86_INS_OUT)
        count_at = linear(PSP_SEG, layout["sender_port"] + layout["tx_count"])
        uc.hook_add(UC_HOOK_MEM_WRITE, self.on_tx_count, None, count_at, count_at + 1)
        self.tx_count_at = count_at
        self.tx_size_at = linear(PSP_SEG, layout["sender_port"] + layout["tx_size"])
        self.wait_timer_at = linear(PSP_SEG, layout["tick_wait_timer"])
        for seg_reg in (X.UC_X86_REG_CS, X.UC_X86_REG_DS, X.UC_X86_REG_ES, X.UC_X86_REG_SS):
            uc.reg_write(seg_reg, PSP_SEG)
        uc.reg_write(X.UC_X86_REG_ESP, 0xFFFE)
        uc.reg_write(X.UC_X86_REG_EFLAGS, 0x202)
        self.pit.start()

    # ---- set-up -------------------------------------------------------------

    def _write_psp(self, args):
        uc = self.uc
        psp = linear(PSP_SEG, 0)
        uc.mem_write(psp, b"\xCD\x20")
        uc.mem_write(psp + 2, MEMORY_TOP_SEG.to_bytes(2, "little"))
        uc.mem_write(psp + 0x2C, ENV_SEG.to_bytes(2, "little"))
        tail = (" " + args if args else "").encode()
        uc.mem_write(psp + 0x80, bytes([len(tail)]) + tail + b"\r")
        env = b"COMSPEC=Z:\\COMMAND.COM\0\0\x01\x00C:\\WIREFEED.COM\0"
        uc.mem_write(linear(ENV_SEG, 0), env)

    def _write_bios(self):
        uc = self.uc
        uc.mem_write(linear(BIOS_SEG, BIOS_IRET), b"\xCF")
        # push ax; push ds; mov ax,40h; mov ds,ax; add word [6Ch],1;
        # adc word [6Eh],0; mov al,20h; out 20h,al; pop ds; pop ax; iret
        int08 = bytes([0x50, 0x1E, 0xB8, 0x40, 0x00, 0x8E, 0xD8, 0x83, 0x06, 0x6C, 0x00, 0x01,
                       0x83, 0x16, 0x6E, 0x00, 0x00, 0xB0, 0x20, 0xE6, 0x20, 0x1F, 0x58, 0xCF])
        uc.mem_write(linear(BIOS_SEG, BIOS_INT08), int08)
        for v in range(256):
            off = BIOS_INT08 if v == 8 else BIOS_IRET
            uc.mem_write(v * 4, off.to_bytes(2, "little") + BIOS_SEG.to_bytes(2, "little"))

    # ---- time and events ------------------------------------------------------

    def schedule(self, delay, action):
        self.event_seq += 1
        heapq.heappush(self.events, (self.cycles + delay, self.event_seq, action))
        self.next_event = self.events[0][0]

    def run_events(self):
        while self.events and self.events[0][0] <= self.cycles:
            _, _, action = heapq.heappop(self.events)
            action()
        self.next_event = self.events[0][0] if self.events else float("inf")

    def update_ready(self):
        self.irq_ready = self.pic.ready()

    # ---- hooks ------------------------------------------------------------------

    def on_code(self, uc, address, size, _):
        frames = self.frames
        if frames and address == frames[-1][0]:
            if (uc.reg_read(X.UC_X86_REG_SS), uc.reg_read(X.UC_X86_REG_SP)) == frames[-1][1:3]:
                frames.pop()
                self.context = frames[-1][3] if frames else "foreground"
        if self.cycles >= self.next_event:
            self.run_events()
        if self.irq_ready >= 0 and uc.reg_read(X.UC_X86_REG_EFLAGS) & IF_FLAG:
            self.pending_irq = (self.irq_ready, address)
            uc.emu_stop()
            return
        self.cycles += 1
        self.counts.instructions[self.context][address] += 1
        if address == self.idle_at and self.context == "foreground" and self.irq_ready < 0:
            self.skip_to_interrupt()
        if self.context == "foreground" and self.irq_ready < 0 and (self.ring_full or self._draining()):
            # Waiting for room, or past the file's end or the window for the
            # ring to drain or a countdown to end: nothing happens until the
            # next device event.
            if self.next_event > self.cycles and self.next_event != float("inf"):
                self.counts.waited += self.next_event - self.cycles
                self.cycles = self.next_event

    def skip_to_interrupt(self):
        """A poll of the receive ring: nothing it looks at changes before the
        next interrupt."""
        while self.irq_ready < 0 and self.events:
            at = self.events[0][0]
            if at > self.cycles:
                self.counts.waited += at - self.cycles
                self.cycles = at
            self.run_events()

    def rx_byte_read(self, n):
        if not self.receive_window:
            return
        first, last = self.receive_window
        if n == first:
            self.window_start = (self.counts.copy(), self.cycles, n)
        elif n == last:
            self.window_end = (self.counts.copy(), self.cycles, n)

    def _draining(self):
        if self.window_end is None and not self.file_read_out:
            return False
        uc = self.uc
        return uc.mem_read(self.tx_count_at, 2) != b"\0\0" or uc.mem_read(self.wait_timer_at, 2) != b"\0\0"

    def take_interrupt(self, irq, address):
        uc = self.uc
        self.pic.acknowledge(irq)
        cs = uc.reg_read(X.UC_X86_REG_CS)
        ip = address - (cs << 4)
        ss = uc.reg_read(X.UC_X86_REG_SS)
        sp = uc.reg_read(X.UC_X86_REG_SP)
        flags = uc.reg_read(X.UC_X86_REG_EFLAGS) & 0xFFFF
        frame = flags.to_bytes(2, "little")
        new_sp = (sp - 6) & 0xFFFF
        uc.mem_write(linear(ss, new_sp), ip.to_bytes(2, "little") + cs.to_bytes(2, "little") + frame)
        uc.reg_write(X.UC_X86_REG_SP, new_sp)
        uc.reg_write(X.UC_X86_REG_EFLAGS, flags & ~(IF_FLAG | 0x100))
        vector = 8 + irq
        target = uc.mem_read(vector * 4, 4)
        context = "tick" if irq == 0 else "uart"
        self.frames.append((address, ss, sp, context))
        self.context = context
        self.counts.irqs[context] += 1
        if context == "uart":
            self.isr_started_at = self.cycles
        uc.reg_write(X.UC_X86_REG_CS, int.from_bytes(target[2:4], "little"))
        return int.from_bytes(target[0:2], "little")

    def on_in(self, uc, port, size, _):
        self.cycles += self.in_cost
        self.counts.port_in[(self.context, port)] += 1
        if COM1 <= port < COM1 + 8:
            return self.uart.read(port - COM1)
        if port == PIC_IMR:
            return self.pic.imr
        if port == 0x61:
            return 0x20
        return 0xFF

    def on_out(self, uc, port, size, value, _):
        self.cycles += self.out_cost
        self.counts.port_out[(self.context, port)] += 1
        value &= 0xFF
        if COM1 <= port < COM1 + 8:
            if port == COM1 and not self.uart.lcr & 0x80:
                self._thr_written()
            self.uart.write(port - COM1, value)
        elif port == PIC_IMR:
            self.pic.imr = value
            self.update_ready()
        elif port == PIC_CMD:
            if value == 0x20:
                self.pic.eoi()
        elif port in (0x40, 0x43):
            self.pit.write(port, value)

    def _thr_written(self):
        if self.isr_started_at is not None and self.context == "uart":
            self.first_write_delays.append(self.cycles - self.isr_started_at)
            self.isr_started_at = None
        if self.window_start is None and self.thr_writes == self.window_from:
            self.window_start = (self.counts.copy(), self.cycles, self.thr_writes)
        self.thr_writes += 1
        if self.window_end is None and self.thr_writes == self.window_to:
            self.end_window()

    def end_window(self):
        self.window_end = (self.counts.copy(), self.cycles, self.thr_writes)
        self.window_byte_cycles = self.uart.byte_cycles()  # before the close restores the line

    def on_tx_count(self, uc, access, address, size, value, _):
        tx_size = int.from_bytes(uc.mem_read(self.tx_size_at, 2), "little")
        if size == 2:
            count = value & 0xFFFF
        else:
            old = int.from_bytes(uc.mem_read(self.tx_count_at, 2), "little")
            count = (old & 0xFF00) | (value & 0xFF) if address == self.tx_count_at else \
                (old & 0xFF) | (value & 0xFF) << 8
        self.ring_full = tx_size > 0 and count >= tx_size - 1

    def on_int(self, uc, intno, _):
        if intno != 0x21:
            return
        self.cycles += 2
        ax = uc.reg_read(X.UC_X86_REG_AX)
        ah, al = ax >> 8, ax & 0xFF
        bx = uc.reg_read(X.UC_X86_REG_BX)
        cx = uc.reg_read(X.UC_X86_REG_CX)
        dx = uc.reg_read(X.UC_X86_REG_DX)
        ds = uc.reg_read(X.UC_X86_REG_DS)
        ok, result = True, None
        if ah == 0x25:
            uc.mem_write(al * 4, dx.to_bytes(2, "little") + ds.to_bytes(2, "little"))
        elif ah == 0x35:
            v = uc.mem_read(al * 4, 4)
            uc.reg_write(X.UC_X86_REG_BX, int.from_bytes(v[0:2], "little"))
            uc.reg_write(X.UC_X86_REG_ES, int.from_bytes(v[2:4], "little"))
        elif ah in (0x3C, 0x3D):
            name = self._string(ds, dx).upper().replace("C:\\", "")
            if ah == 0x3C:
                self.files[name] = b""
            if name in self.files:
                handle = 5 + len(self.handles)
                self.handles[handle] = [name, 0]
                result = handle
            else:
                ok, result = False, 2
        elif ah == 0x3E:
            ok = self.handles.pop(bx, None) is not None
            result = None if ok else 6
        elif ah == 0x3F:
            if bx in self.handles:
                name, pos = self.handles[bx]
                data = self.files[name][pos:pos + cx]
                uc.mem_write(linear(ds, dx), data)
                self.handles[bx][1] = pos + len(data)
                result = len(data)
                if not data and name == self.data_file:
                    self.file_read_out = True
                if not data and name == self.data_file and self.window_end is None and self.window_to is None:
                    self.end_window()
                    if not self.to_exit:
                        uc.emu_stop()
            else:
                ok, result = False, 6
        elif ah == 0x40:
            data = bytes(uc.mem_read(linear(ds, dx), cx))
            if bx in self.handles:
                name = self.handles[bx][0]
                self.files[name] += data
            else:
                (self.stdout if bx == 1 else self.stderr).extend(data)
            result = cx
        elif ah == 0x4C:
            self.exit_code = al
            uc.emu_stop()
        else:
            ok, result = False, 1
        flags = uc.reg_read(X.UC_X86_REG_EFLAGS)
        uc.reg_write(X.UC_X86_REG_EFLAGS, (flags & ~CARRY) | (0 if ok else CARRY))
        if result is not None:
            uc.reg_write(X.UC_X86_REG_AX, result)

    def _string(self, seg, off):
        raw = bytes(self.uc.mem_read(linear(seg, off), 128))
        return raw.split(b"\0")[0].decode("latin-1")

    # ---- running ----------------------------------------------------------------------

    def run(self, cycle_limit):
        uc = self.uc
        ip = 0x100
        while self.exit_code is None and (self.to_exit or self.receive_window or self.window_end is None):
            self.pending_irq = None
            try:
                uc.emu_start(ip, 0x1FFFFF)
            except UcError as e:
                cs = uc.reg_read(X.UC_X86_REG_CS)
                raise RuntimeError(f"emulation failed at {cs:04x}:{uc.reg_read(X.UC_X86_REG_EIP):x}: {e}")
            if self.cycles > cycle_limit:
                raise RuntimeError("the program ran past the cycle limit")
            if self.pending_irq is not None:
                ip = self.take_interrupt(*self.pending_irq)
            elif self.exit_code is None and (self.to_exit or self.receive_window or self.window_end is None):
                cs = uc.reg_read(X.UC_X86_REG_CS)
                raise RuntimeError(f"emulation stopped at {cs:04x}:{uc.reg_read(X.UC_X86_REG_EIP):x}")


# ---- the image's symbols and the port record's layout ------------------------------------

def read_symbols(elf):
    out = subprocess.run(["nm", "-n", "-S", "-C", str(elf)], capture_output=True, text=True, check=True)
    functions = []
    for line in out.stdout.splitlines():
        parts = line.split(None, 3)
        if len(parts) == 4 and parts[2] in "tTwW":
            functions.append((int(parts[0], 16), int(parts[1], 16), parts[3]))
        elif len(parts) == 3 and parts[1] in "tT":
            functions.append((int(parts[0], 16), 0, parts[2]))
    variables = {}
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[-1] in ("sender_port", "tick_wait_timer"):
            variables[parts[-1]] = int(parts[0], 16)
    for name in ("sender_port", "tick_wait_timer"):
        if name not in variables:
            raise RuntimeError(f"{elf} has no symbol {name}")
    return functions, variables


LAYOUT_PROBE = """
#include <stddef.h>
#include "serial/serial.h"
extern "C" const unsigned probe_tx_count = offsetof(ComPort, tx_count);
extern "C" const unsigned probe_tx_size = offsetof(ComPort, tx_size);
"""


def port_layout():
    """Field offsets of ComPort as the DOS build lays it out (-m16 code uses
    the i386 ABI, so -m32 gives the same offsets)."""
    cmd = ["g++", "-std=c++20", "-m32", "-S", "-o", "-", "-x", "c++", "-", f"-I{ROOT}",
           f"-I{ROOT}/platform/dos/include", "-DWIREFEED_DOS=1", "-ffreestanding"]
    out = subprocess.run(cmd, input=LAYOUT_PROBE, capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("the layout probe did not compile:\n" + out.stderr)
    layout = {}
    for name in ("tx_count", "tx_size"):
        m = re.search(rf"probe_{name}:\s*\.long\s+(\d+)", out.stdout)
        if not m:
            raise RuntimeError(f"the layout probe gave no offset of {name}")
        layout[name] = int(m.group(1))
    return layout


class Symbols:
    def __init__(self, functions):
        self.starts = [f[0] for f in functions]
        self.functions = functions

    def name_of(self, offset):
        i = bisect.bisect_right(self.starts, offset) - 1
        if i < 0:
            return "?"
        start, size, name = self.functions[i]
        if size and offset >= start + size:
            return "?"
        return name


# ---- regimes -------------------------------------------------------------------------------

class Regime(collections.namedtuple("Regime", "cycles_per_ms baud size what args data whole")):
    """A send to replay: DOSBox's cycles setting, the line, the file, the
    command line and its data (a function of the size), and whether the
    window is the whole file rather than its middle."""


def test_data(n):
    return bytes(((i * 7 + (i >> 8)) & 0xFF) for i in range(n))


def data_without_line_ends(n):
    return bytes(b if b != 0x0A else 0x0B for b in test_data(n))


def regime_at(cycles_per_ms):
    return Regime(cycles_per_ms, 115200, 16384, f"DOSBox fixed {cycles_per_ms} at 115200 8N1", "DATA.BIN",
                  test_data, False)


REGIMES = {
    # A pause after each line end (/E) puts the bytes one at a time, so each
    # one finds the transmitter idle; the file has no line end to pause at.
    "one-byte": Regime(3000, 115200, 4096, "bytes put one at a time on a CPU slower than the line "
                       "(/E:1, a file without line ends, DOSBox fixed 3000 at 115200 8N1)", "/E:1 DATA.BIN",
                       data_without_line_ends, False),
    "burst": Regime(30000, 115200, 16384, "a CPU faster than the line (DOSBox fixed 30000 at 115200 8N1)",
                    "DATA.BIN", test_data, False),
    "slow-file": Regime(1000, 115200, 16384, "a whole file from its first byte on a CPU a third of the "
                        "slowest 386SX (DOSBox fixed 1000 at 115200 8N1)", "DATA.BIN", test_data, True),
}


RECEIVE_REGIMES = {
    # name: (cycles per ms, baud, bytes the peer sends, what it shows)
    "receive-8000": (8000, 115200, 32768, "receiving a full line (DOSBox fixed 8000 at 115200 8N1)"),
    "receive-3000": (3000, 115200, 32768, "receiving a full line (DOSBox fixed 3000 at 115200 8N1)"),
}


def load_program(build):
    """The linked image, its functions and the layout of what the replay
    reads in it: the ComPort fields and the program's variables."""
    elf = build / "dos" / "WIREFEED.elf"
    image = (build / "dos" / "WIREFEED.COM").read_bytes()
    functions, variables = read_symbols(elf)
    layout = port_layout()
    layout.update(variables)
    return image, functions, layout


def replay_receive(build, name, setting):
    """WIREFEED /R /N:SIZE GOT.BIN against a peer that sends SIZE bytes at
    the line rate; the file must be the bytes sent."""
    cycles_per_ms, baud, size, _ = setting
    image, functions, layout = load_program(build)
    idle = next((start for start, _, fn in functions if fn == "tick_idle()"), None)
    if idle is None:
        raise RuntimeError("no tick_idle() in the image's symbols")
    data = test_data(size)
    files = {"WIREFEED.CFG": f"{baud}\r\n0\r\ncom1\r\n".encode(), "PEER": data}
    m = Machine(image, layout, cycles_per_ms, files, f"/R /N:{size} GOT.BIN", window_from=None,
                receive=(size // 4 + 1, 3 * size // 4), idle_at=linear(PSP_SEG, idle))
    m.run(cycle_limit=cycles_per_ms * 60000)
    got = m.files.get("GOT.BIN", b"")
    if m.window_start is None or m.window_end is None or got != data or m.uart.rx_lost:
        raise RuntimeError(f"{name}: the file is not the bytes sent ({len(got)} of {size}, "
                           f"{m.uart.rx_lost} overruns; stdout {bytes(m.stdout)!r})")
    return m, Symbols(functions)


def replay(build, name, regime, to_exit=False):
    image, functions, layout = load_program(build)
    size = regime.size
    data = regime.data(size)
    files = {"WIREFEED.CFG": f"{regime.baud}\r\n0\r\ncom1\r\n".encode(), "DATA.BIN": data}
    window = (0, size) if regime.whole else (size // 4, None)
    m = Machine(image, layout, regime.cycles_per_ms, files, regime.args, window_from=window[0],
                window_to=window[1], to_exit=to_exit)
    m.run(cycle_limit=regime.cycles_per_ms * 60000)
    if m.window_start is None or m.window_end is None:
        raise RuntimeError(f"{name}: the transfer did not reach its measuring window "
                           f"(stdout {bytes(m.stdout)!r})")
    wire = bytes(m.uart.wire)
    if wire != data[:len(wire)] or m.uart.lost:
        raise RuntimeError(f"{name}: the bytes on the line differ from the file")
    if to_exit:
        check_exit(name, m, data)
    return m, Symbols(functions)


def check_exit(name, m, data):
    """The end of a run to the program's exit: the whole file on the line and
    the program's own report of it."""
    out = bytes(m.stdout).decode("latin-1")
    if m.exit_code != 0:
        raise RuntimeError(f"{name}: exit code {m.exit_code} (stdout {out!r})")
    if f"Done, sent {len(data)} bytes" not in out:
        raise RuntimeError(f"{name}: no \"Done, sent {len(data)} bytes\" (stdout {out!r})")
    if bytes(m.uart.wire) != data:
        raise RuntimeError(f"{name}: {len(m.uart.wire)} of {len(data)} bytes reached the line")


COST_AT = 8000  # the cycles setting the per-byte cycles are given for


def summarise(name, m):
    c0, t0, b0 = m.window_start
    c1, t1, b1 = m.window_end
    d = c1.minus(c0)
    n = b1 - b0
    instr = {ctx: sum(counter.values()) for ctx, counter in d.instructions.items()}
    ins = sum(d.port_in.values()) / n
    outs = sum(d.port_out.values()) / n
    total = sum(instr.values()) / n
    return {
        "name": name, "bytes": n, "irq": d.irqs.get("uart", 0) / n,
        "fg": instr.get("foreground", 0) / n, "isr": instr.get("uart", 0) / n,
        "tick": instr.get("tick", 0) / n, "total": total, "in": ins, "out": outs,
        "cycles": total + ins * COST_AT / 1024.0 + outs * COST_AT / 1365.0,
        "line": None if m.receive_window else min(1.0, m.window_byte_cycles * n / (t1 - t0)),
        # what the line carries in the window
        "line_bytes": None if m.receive_window else (t1 - t0) / m.window_byte_cycles,
        "first_write": (sum(m.first_write_delays) / len(m.first_write_delays)) if m.first_write_delays
        else 0.0, "counts": d,
    }


def line_text(share):
    return "     -" if share is None else f"{100 * share:5.1f}%"


CHECK_SIZES = {"one-byte": 2048, "burst": 8192, "slow-file": 8192}  # the short run's files
# A plain send that hands the ring whole blocks gives each transmit
# interrupt up to a FIFO's 16 bytes, on a slow CPU too: 1/16 at best. One
# interrupt per byte is the regime of bytes put one at a time.
SLOW_FILE_IRQ_PER_BYTE_LIMIT = 0.25


def impossible_figures(r):
    """What no correct replay can show: each byte leaves THR through one OUT
    at least; THR takes no more bytes than the line carries in the window
    and the FIFO and shift register hold (17); every count is finite and the
    ones every byte needs are not zero."""
    wrong = []
    if r["bytes"] <= 0:
        wrong.append(f"{r['bytes']} bytes in the window")
        return wrong
    for key in ("fg", "isr", "tick", "total", "in", "out", "irq", "cycles", "first_write"):
        if not 0 <= r[key] < float("inf"):
            wrong.append(f"{key} {r[key]}")
    for key in ("fg", "isr", "in", "irq"):
        if r[key] <= 0:
            wrong.append(f"{key} per byte {r[key]}, where every byte needs some")
    if r["out"] < 1:
        wrong.append(f"{r['out']:.3f} OUT per byte, fewer than the THR writes")
    if r["total"] - r["in"] - r["out"] <= 0:
        wrong.append("no instructions besides IN and OUT")
    if abs(r["fg"] + r["isr"] + r["tick"] - r["total"]) > 1e-6:
        wrong.append("the contexts do not add up to the total")
    if r["bytes"] > r["line_bytes"] + 17:
        wrong.append(f"{r['bytes']} bytes through THR where the line carries {r['line_bytes']:.0f}")
    return wrong


def check(build):
    """The short run: every sending regime to the program's exit."""
    rows, failures = [], []
    for name, regime in REGIMES.items():
        try:
            m, _ = replay(build, name, regime._replace(size=CHECK_SIZES[name]), to_exit=True)
        except RuntimeError as e:
            failures.append(str(e))
            continue
        r = summarise(name, m)
        rows.append(r)
        failures += [f"{name}: {w}" for w in impossible_figures(r)]
        if name == "slow-file" and r["irq"] > SLOW_FILE_IRQ_PER_BYTE_LIMIT:
            failures.append(f"{name}: {r['irq']:.3f} transmit interrupts per byte, over "
                            f"{SLOW_FILE_IRQ_PER_BYTE_LIMIT}: the send puts its bytes one at a time")
    if rows:
        print_table(rows)
    for f in failures:
        print(f"com_replay.py --check: {f}", file=sys.stderr)
    if not failures:
        print("com_replay.py --check: every sending regime ran to the program's exit, figures possible")
    return 1 if failures else 0


def print_table(rows):
    print(f"{'':22} {'bytes':>6} {'irq':>6} {'instructions per byte':>37} {'ports/byte':>12} "
          f"{'cycles':>7} {'line':>6} {'THR':>5}")
    print(f"{'regime':22} {'':>6} {'/byte':>6} {'fg':>7} {'isr':>7} {'tick':>6} {'total':>7} "
          f"{'no i/o':>7} {'in':>5} {'out':>6} {f'@{COST_AT}':>7} {'share':>6} {'after':>5}")
    for r in rows:
        print(f"{r['name']:22} {r['bytes']:6d} {r['irq']:6.3f} {r['fg']:7.1f} {r['isr']:7.1f} "
              f"{r['tick']:6.1f} {r['total']:7.1f} {r['total'] - r['in'] - r['out']:7.1f} "
              f"{r['in']:5.2f} {r['out']:6.2f} {r['cycles']:7.1f} {line_text(r['line'])} "
              f"{r['first_write']:5.0f}")


def print_detail(r, symbols):
    d = r["counts"]
    n = r["bytes"]
    print(f"\n-- {r['name']}: instructions per byte by function")
    for ctx, counter in sorted(d.instructions.items()):
        by_function = collections.Counter()
        for address, count in counter.items():
            off = address - (PSP_SEG << 4)
            by_function[symbols.name_of(off) if 0 <= off < 0x10000 else "BIOS"] += count
        for fn, count in by_function.most_common():
            if count / n >= 0.05:
                print(f"  {ctx:10} {count / n:8.1f}  {fn}")
    print(f"-- {r['name']}: port accesses per byte")
    for kind, counter in (("in", d.port_in), ("out", d.port_out)):
        for (ctx, port), count in sorted(counter.items()):
            reg = UART_NAMES.get(port - COM1, f"{port:x}h") if COM1 <= port < COM1 + 8 else f"{port:x}h"
            print(f"  {ctx:10} {kind:3} {reg:8} {count / n:6.2f}")


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.environ.get("WIREFEED_BUILD_DIR", str(ROOT / "build")))
    ap.add_argument("--detail", action="store_true", help="per function and per register figures")
    ap.add_argument("--at", type=int, nargs="+", default=[], metavar="CYCLES",
                    help="also run at these cycles settings, whatever regime they give")
    ap.add_argument("--check", action="store_true",
                    help="the short run CTest makes: both regimes to the exit, failing on what is impossible")
    ap.add_argument("regimes", nargs="*", metavar="REGIME", help=" or ".join(REGIMES))
    args = ap.parse_args(argv[1:])
    if args.check:
        if args.regimes or args.at or args.detail:
            ap.error("--check takes no regimes, --at or --detail")
        return check(Path(args.build))
    every = {**REGIMES, **RECEIVE_REGIMES}
    for name in args.regimes:
        if name not in every:
            ap.error(f"unknown regime {name}; choose from {', '.join(every)}")
    build = Path(args.build)
    rows = []
    symbols = None
    settings = {name: every[name] for name in (args.regimes or ([] if args.at else list(every)))}
    settings.update({f"fixed {n}": regime_at(n) for n in args.at})
    for name, setting in settings.items():
        run = replay_receive if name in RECEIVE_REGIMES else replay
        m, symbols = run(build, name, setting)
        rows.append(summarise(name, m))
    print_table(rows)
    for name, setting in settings.items():
        print(f"  {name}: {setting[3]}")  # the what of a Regime and of a receive setting
    print(f"(per byte that left THR (receiving: per byte read from RBR), waits left out: the program's instructions (fg: foreground, isr: "
          f"UART interrupt, tick: timer interrupt with the BIOS's; no i/o: all but the IN and OUT "
          f"themselves, a REP OUTSB counting once per byte), its IN and OUT, and both as cycles at "
          f"DOSBox fixed {COST_AT}; line share: predicted at the regime's own setting; THR after: "
          f"cycles there from taking the UART interrupt to its first THR write)")
    if args.detail:
        for r in rows:
            print_detail(r, symbols)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
