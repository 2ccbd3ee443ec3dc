#include "command.h"
#include "options.h"
#include "process.h"

int main(int argc, char** argv) {
  // Before any file is opened, so that none can take a standard stream's
  // place; with no stream to report on, the status alone must tell.
  if (!ensure_standard_streams()) return 1;
  process_setup();
  // Memory may run out before the options are read.
  out_of_memory_outcome(asks_for_check_or_locate(argc, argv) ? Outcome::kTrouble
                                                             : Outcome::kFailed);
  return exit_status(run_command(os_arguments(argc, argv)));
}
