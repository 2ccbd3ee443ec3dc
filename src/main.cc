#include "command.h"
#include "process.h"

int main(int argc, char** argv) {
  // Before any file is opened, so that none can take a standard stream's
  // place; with no stream to report on, the status alone must tell.
  if (!ensure_standard_streams()) return 1;
  process_setup();
  switch (run_command(os_arguments(argc, argv))) {
    case Outcome::kDone:
      return 0;
    case Outcome::kFailed:
      return 1;
    case Outcome::kTrouble:
      break;
  }
  return 2;
}
