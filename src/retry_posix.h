// Calls the system may interrupt (EINTR) on POSIX systems, made again, but
// not for ever: a signal that keeps coming, or a fault injected into every
// call, must end in a message, not a loop. Every call of the tool's that
// can be interrupted goes through here.
#ifndef LUA_BUNDLE_RETRY_POSIX_H_
#define LUA_BUNDLE_RETRY_POSIX_H_

#include <cerrno>
#include <type_traits>

inline constexpr int kRetries = 64;

// `call` returns a negative number, or a null pointer, with errno set when
// it fails; an interrupted one is made again, kRetries times at most.
template <typename Call>
auto retried(Call call) {
  for (int tries = 0;; ++tries) {
    auto result = call();
    if constexpr (std::is_pointer_v<decltype(result)>) {
      if (result != nullptr) return result;
    } else {
      if (result >= 0) return result;
    }
    if (errno != EINTR || tries == kRetries) return result;
  }
}

#endif  // LUA_BUNDLE_RETRY_POSIX_H_
