/* The chassis's trigger bridges as the system module's SMBus device presents
 * them: the registers the trigger manager reads and writes through
 * PXISA_SystemModule_SMBusOperation (system_module.h), one byte each. For
 * makers of system modules and of simulated ones. */
#ifndef TALVERN_BRIDGE_REGISTERS_H
#define TALVERN_BRIDGE_REGISTERS_H

/* The SMBus device (7-bit address) that holds the bridge registers. */
#define TALVERN_BRIDGE_DEVICE_ADDRESS 0x58

/* How many trigger bridges the chassis has. */
#define TALVERN_BRIDGE_COUNT_REGISTER 0x34

/* Bridge k (1..4) joins trigger bus segments k and k+1. Bit n of its enable
 * register drives line n across it; bit n of its direction register is 0 when
 * that line runs from the lower-numbered segment up, 1 when it runs down.
 * There is no bridge 0 (its direction register would be the count register). */
#define TALVERN_BRIDGE_DIRECTION_REGISTER(k) (0x34 + 2 * (k))
#define TALVERN_BRIDGE_ENABLE_REGISTER(k) (0x33 + 2 * (k))

#endif /* TALVERN_BRIDGE_REGISTERS_H */
