#include <aarch64/efilibplat.h>
