#pragma once

// Holds a thread at a chosen point of the code under test: a time source
// over another one (whose time line it keeps, so that the simulated
// instrument moves on undisturbed) that holds every sleep of one marked
// length at its gate while the test keeps it closed. A test gives a
// controller call that latency, or waits for a loop's pause of that length,
// and so knows where the thread stands while it does what it must do
// meanwhile.

#include <memory>

#include "kvostd/mt/time_source.h"
#include "support/hold_gate.h"

namespace ozu_test {

class gated_time_source final : public kelvora::kvostd::mt::time_source {
public:
    gated_time_source(std::shared_ptr<kelvora::kvostd::mt::time_source> line, duration marker)
        : line_(std::move(line)), marker_(marker) {}

    time_point now() const override { return line_->now(); }
    void sleep_until(time_point t) override { line_->sleep_until(t); }

    void close() { gate_.close(); }
    void open() { gate_.open(); }
    // The kernel thread id of a held sleeper, once one is held; 0 when none
    // came within the limit of `eventually`.
    std::uint32_t wait_for_held() { return gate_.wait_for_held(); }

private:
    void do_sleep_for(duration d) override {
        if (d == marker_) gate_.pass();
        line_->sleep_for(d);
    }
    bool do_wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, time_point deadline,
                       const predicate& ready) override {
        return line_->wait_until(condition, lock, deadline, ready);
    }

    std::shared_ptr<kelvora::kvostd::mt::time_source> line_;
    const duration marker_;
    hold_gate gate_;
};

}  // namespace ozu_test
