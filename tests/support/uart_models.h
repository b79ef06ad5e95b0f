// The simulated UART models by name, also as GoogleTest prints a test
// parameter (and so as CTest lists the test).
#pragma once

#include <ostream>

#include "platform/sim/sim.h"

inline const char* model_name(SimUartModel model) {
    switch (model) {
    case SimUartModel::U8250: return "8250";
    case SimUartModel::U16450: return "16450";
    case SimUartModel::U16550A: return "16550A";
    default: return "none";
    }
}

inline void PrintTo(SimUartModel model, std::ostream* os) { *os << model_name(model); }
