// The release of the two rings' storage, which a refused open and the close
// both need (allocate_ring in driver.h takes it).
#include "platform/runtime.h"
#include "serial/driver.h"
#include "serial/serial.h"

void free_rings(ComPort* port) {
    if (port->rx_buf) free(port->rx_buf);
    if (port->tx_buf) free(port->tx_buf);
    port->rx_buf = nullptr;
    port->tx_buf = nullptr;
}
