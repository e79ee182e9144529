#pragma once
// Measured boot in the loader: when the firmware offers the TCG2 protocol, its own command line
// and every module (data, name, command line) are measured into the TPM, while the modules lie
// as the firmware loaded them (measurements.h says what and in which order).

// Measures the image; a measurement the firmware refuses stops the boot, naming what was
// measured and the firmware's status. Returns the number of modules measured, or -1 when the
// firmware has no TPM to measure into.
int measure_modules(char const *cmdline);
