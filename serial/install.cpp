// The service routine's installation on the port's vector, with the PIC
// mask opened, and its removal.
#include "platform/pc_hw.h"
#include "serial/driver.h"
#include "serial/serial.h"

namespace {

constexpr uint8_t ALL_UART_SOURCES = UART_IER_RDI | UART_IER_THRI | UART_IER_RLSI | UART_IER_MSI;

}  // namespace

ComPort* com_install_isr(FarPtr entry, ComPort* port) {
    uint16_t ier = reg_address(uart_base(port), UART_IER);
    // Read before the clear below, so the record keeps the interrupt sources as they were found.
    port->ier_at_install = port_in(ier);
    ier_update_at(ier, COM_CLEAR, ALL_UART_SOURCES);  // com_ier_update, at the address at hand
    uint8_t vector = static_cast<uint8_t>(port->irq_vector);
    irq_disable();
    port->saved_vector = vector_get(vector);
    vector_set(vector, entry);
    uint8_t imr = port_in(PIC_IMR);
    port->saved_pic_mask = imr;
    // A 0 bit in the 8259 mask lets its IRQ through, so the AND only opens lines: B8h with an
    // enable mask of EFh gives A8h, which opens IRQ 4.
    port_out(PIC_IMR, static_cast<uint8_t>(imr & port->pic_enable_mask));
    irq_enable();
    port->rx_enabled = 1;
    return port;
}

void com_remove_isr(ComPort* port) {
    uint8_t vector = static_cast<uint8_t>(port->irq_vector);
    // Null means this port never took the vector: com_open zeroes the record, and
    // install_entry_point skips ports beyond the dedicated entries.
    bool installed = !far_is_null(port->saved_vector);
    irq_disable();
    if (!shared_mode()) {
        if (installed) {
            vector_set(vector, port->saved_vector);
            port_out(PIC_IMR, static_cast<uint8_t>(port->saved_pic_mask));
        }
    } else if (com_shared_slot != nullptr && installed) {
        vector_set(vector, port->saved_vector);
        // An empty slot lets the next shared-mode open install the entry again.
        com_shared_slot = nullptr;
    }
    irq_enable();
}
