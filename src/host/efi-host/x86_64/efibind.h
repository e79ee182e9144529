/* Host builds of the UEFI layer use the AArch64 type definitions (both are LP64, little-endian). */
#include <aarch64/efibind.h>
