// Questions to other programs (GNOME Shell, the compositor) are asked on a thread of their own,
// and the window's thread waits for the answer with its events handled: whatever the other
// program does, the window repaints and takes Close and the keys meanwhile.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/linux/os/socket_wait.h"
#include "platform/linux/os/unique_fd.h"

namespace os_linux {

// The answer of one question asked off the window's thread, shared by the asking thread and
// every wait for it: a wait that gave up leaves the asking thread to finish on its own, and
// the answer goes nowhere. The descriptor becomes readable, and stays so, once the answer is
// there, so that the forms runtime's wait wakes for it and nested waits for it all see it.
template <typename Answer>
class OffThreadAnswer {
 public:
  OffThreadAnswer() : ready_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  bool Valid() const { return ready_.valid(); }

  void Give(Answer answer) {
    {
      const std::scoped_lock lock(mutex_);
      answer_ = std::move(answer);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(ready_.get(), &one, sizeof one);
  }

  // The answer where it has come; it stays for other waits.
  std::optional<Answer> Peek() {
    const std::scoped_lock lock(mutex_);
    return answer_;
  }

  // Waits until the answer has come or the deadline (if any) has passed, handling the
  // window's events meanwhile. Nullopt where it did not come in time.
  std::optional<Answer> Await(
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    // A wait nested in this one (a command run meanwhile) may be for another answer: each
    // stretch is short, so this wait sees its own answer soon after the nested one ends.
    constexpr auto kStretch = std::chrono::milliseconds(50);
    for (;;) {
      if (std::optional<Answer> answer = Peek()) {
        return answer;
      }
      auto stretch = kStretch;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          return std::nullopt;
        }
        stretch = std::min(stretch, left);
      }
      WaitOnSocket(ready_.get(), false, static_cast<int>(stretch.count()));
    }
  }

 private:
  std::mutex mutex_;
  std::optional<Answer> answer_;
  UniqueFd ready_;
};

// Asks `question` on a thread of its own and returns the shared answer to wait for. Where no
// thread can be started, the question is asked here.
template <typename Answer, typename Question>
std::shared_ptr<OffThreadAnswer<Answer>> AskOffThread(Question question) {
  auto answer = std::make_shared<OffThreadAnswer<Answer>>();
  if (!answer->Valid()) {
    answer->Give(question());
    return answer;
  }
  try {
    std::thread([answer, question = std::move(question)]() mutable {
      answer->Give(question());
    }).detach();
  } catch (const std::system_error&) {
    answer->Give(question());
  }
  return answer;
}

// Asks and waits, the window's events handled; nullopt where no answer came before the
// deadline.
template <typename Answer, typename Question>
std::optional<Answer> AskAndAwait(Question question,
                                  std::optional<std::chrono::steady_clock::time_point> deadline) {
  return AskOffThread<Answer>(std::move(question))->Await(deadline);
}

}  // namespace os_linux
