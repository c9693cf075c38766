// The host machine's processor side: the interrupt flag and the CPU lock that stands for it,
// the interrupt vectors with the handlers the host provides behind them, and the I/O port
// dispatch to the device models.
//
// The main thread runs the program. While it has interrupts disabled it holds the CPU lock;
// an interrupt handler runs on the timer thread with the lock held; port handlers are called
// with it held, except those registered lock-free.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/machine.h"

// Interrupts enabled, every vector on its start-up handler, the program's vectors saved as
// the start-up ones, no timer entries, no ports, no port log; the caller becomes the main
// thread and holds no lock.
void cpu_attach();

// The CPU lock, counted per thread.
void cpu_acquire();
void cpu_release();
struct CpuGuard {
    CpuGuard() { cpu_acquire(); }
    ~CpuGuard() { cpu_release(); }
    CpuGuard(const CpuGuard&) = delete;
    CpuGuard& operator=(const CpuGuard&) = delete;
};
// Lets go of every hold this thread has on the lock; gives what cpu_take_back needs.
int cpu_release_all();
void cpu_take_back(int holds);

// While the main thread waits with interrupts enabled, the timer thread may interrupt it.
class CpuYield {
   public:
    CpuYield();
    ~CpuYield();
    CpuYield(const CpuYield&) = delete;
    CpuYield& operator=(const CpuYield&) = delete;

   private:
    int saved_ = 0;
};

bool cpu_in_interrupt();
// Could an interrupt be taken on this thread now? Not on the main thread with IF clear.
bool cpu_accepts_interrupts();
// Runs the handler chain in vector `number` as an interrupt (CPU lock held).
void cpu_run_interrupt(uint8_t number);

// Is the program's own Ctrl-Break handler in vector 1Bh?
bool host_program_break_handler_in_force();
