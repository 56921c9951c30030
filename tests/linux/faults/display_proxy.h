// A display of the test's own that stands between a program and a real X server and goes away
// at a chosen moment of the program's start: after a number of bytes of the server's answers
// to one of its connections. From then on the display is gone, as a server that went away.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace faults_test {

class DisplayProxy {
 public:
  // Forwards to the local display `server` (":N"). Connections before the `doomed`-th (counted
  // from 1) pass whole; once that one has been sent `answered` bytes of the server's answers,
  // every connection is closed and the display's socket taken away.
  DisplayProxy(const std::string& server, int doomed, std::size_t answered);
  DisplayProxy(const DisplayProxy&) = delete;
  DisplayProxy& operator=(const DisplayProxy&) = delete;
  ~DisplayProxy();

  bool started() const { return listener_ >= 0; }
  const std::string& name() const { return name_; }
  bool gone() const { return gone_; }

 private:
  void Serve();
  void TakeAway();

  std::string serverPath_;
  std::string name_;
  std::string socketPath_;
  std::string lockPath_;
  int listener_ = -1;
  int doomed_;
  std::size_t answered_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> gone_{false};
  std::thread thread_;
};

}  // namespace faults_test
