// The loader's board for the image tool (board_record.h). Nothing in the loader refers to it:
// "retain" keeps it through the linker's garbage collection. ZQ_BOARD_RECORD_NAME is the
// build's BOARD (cmake/target.cmake).
#include "board_record.h"

__attribute__((used, retain)) constinit Board_record const loader_board_record
  = make_board_record(ZQ_BOARD_RECORD_NAME);
