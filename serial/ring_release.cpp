// The release of the two rings' storage, which a refused open and the close
// both need (allocate_ring in driver.h takes it).
#include "platform/runtime.h"
#include "serial/driver.h"
#include "serial/serial.h"

// free() takes a null pointer (a ring never allocated) and does nothing.
void free_rings(ComPort* port) {
    free(port->rx_buf);
    free(port->tx_buf);
    port->rx_buf = nullptr;
    port->tx_buf = nullptr;
}
