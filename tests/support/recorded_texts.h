#pragma once

// Texts that slots append from whichever thread they run on, read by the
// test's thread: what a workflow reports, progress texts, error messages.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ozu_test {

class recorded_texts {
public:
    void add(std::string text) {
        std::lock_guard lock(mutex_);
        texts_.push_back(std::move(text));
    }
    // Leaves out a text that repeats the last one.
    void add_unless_repeated(std::string text) {
        std::lock_guard lock(mutex_);
        if (texts_.empty() || texts_.back() != text) texts_.push_back(std::move(text));
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    // The texts so far; the record starts again empty.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(texts_, {});
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

}  // namespace ozu_test
