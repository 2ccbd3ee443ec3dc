// Out of memory at any moment of the process: a message and the tool's
// failure status, never an abort (process.h).
#include <cstdlib>
#include <exception>
#include <new>

#include "process.h"
#include "temp_registry.h"

namespace {

// Room given back when the first allocation fails inside a scope that
// catches it, so that the exception can be made, the stack unwind (each
// destructor removing what the run made) and the message be put together.
constexpr size_t kReserve = size_t{64} * 1024;

void* g_reserve = nullptr;
int g_catching = 0;
int g_status = exit_status(Outcome::kFailed);

[[noreturn]] void out_of_memory_exit() {
  // Nothing here allocates.
  static const char kMessage[] = "lua_bundle: out of memory";
  write_error_line_now(kMessage, sizeof kMessage - 1);
  temp_remove_all();
  exit_now(g_status);
}

void on_no_memory() {
  if (g_catching > 0 && g_reserve != nullptr) {
    std::free(g_reserve);
    g_reserve = nullptr;
    throw std::bad_alloc();
  }
  // Nothing would catch it, or there is no room left to unwind in.
  out_of_memory_exit();
}

[[noreturn]] void on_terminate() {
  // Terminating with no exception in flight means the one thrown could not
  // even be made; one that is out of memory was not caught. Anything else
  // is a fault of the tool's, and aborts as it always did.
  const std::exception_ptr thrown = std::current_exception();
  if (thrown == nullptr) out_of_memory_exit();
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    out_of_memory_exit();
  } catch (...) {
  }
  std::abort();
}

// Set up before any other static initializer of the program's runs (101
// is the first priority a program may take): an allocation that fails in
// one of them, or in main before the run, already ends with the message.
struct Guard {
  Guard() {
    g_reserve = std::malloc(kReserve);
    std::set_new_handler(on_no_memory);
    std::set_terminate(on_terminate);
  }
};
__attribute__((init_priority(101))) Guard g_guard;

}  // namespace

OutOfMemoryCaught::OutOfMemoryCaught() { ++g_catching; }
OutOfMemoryCaught::~OutOfMemoryCaught() { --g_catching; }

void out_of_memory_outcome(Outcome outcome) { g_status = exit_status(outcome); }
