#pragma once
// The loader option "-verify": every module's data checked against the MD5 digest that the
// image tool stored in its record (the second digest), before anything reads or moves them.

// Checks every module of the directory; stops the boot on the first mismatch, naming the
// module and both digests. Returns the number of modules checked.
unsigned verify_module_digests();
