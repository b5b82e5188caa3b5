// A race for the tests of code that walks a tree while it changes: a thread that exchanges two
// paths (folders or links) by name, atomically and over and over, until it is destroyed. Linux only.
#pragma once

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace quarn::testing {

class PathExchanger {
  public:
    // Each exchange holds `still`, so that whoever takes it between exchanges sees a tree that holds
    // still. The exchanges fail without a word while either path is missing.
    PathExchanger(std::string a, std::string b, std::mutex& still)
        : thread_([this, a = std::move(a), b = std::move(b), &still] {
              while (!stop_.load()) {
                  std::lock_guard lock(still);
                  (void)::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
              }
          }) {}
    ~PathExchanger() {
        stop_ = true;
        thread_.join();
    }
    PathExchanger(const PathExchanger&) = delete;
    PathExchanger& operator=(const PathExchanger&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace quarn::testing
