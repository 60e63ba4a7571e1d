/*
 * Turns the signals of a workflow and the messages of the error and info channels into lines of
 * text in one list, so that a test can compare a whole run as strings. The constructor connects a
 * slot to each source, every slot appends through add(), and the readers work on copies taken
 * under the same mutex, since signals may come from other threads. Build it before the run starts:
 * what was told earlier is not caught.
 */
#pragma once

// Records what an automated spectroscopy workflow tells its listeners, in
// order, for tests that follow whole runs.

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/workflow/automated_spec_workflow.h"

namespace ozu_test {

// What the workflow told, in order: its public signals and both channels.
class automated_spec_recorder {
public:
    explicit automated_spec_recorder(kelvora::kvostd::workflow::automated_spec_workflow& flow) {
        auto s = flow.signals_pi();
        // The index is written as the signal carries it, from 0: a run that tells "grid skipped 0"
        // speaks of "grid 1" in its error message.
        hold(s.on_grid_done.connect([this](std::uint64_t i) { add("grid done " + std::to_string(i)); }));
        hold(s.on_grid_skipped.connect([this](std::uint64_t i) { add("grid skipped " + std::to_string(i)); }));
        hold(s.on_done.connect([this] { add("done"); }));
        hold(s.on_aborted.connect([this] { add("aborted"); }));
        hold(s.on_state_changed.connect(
            [this](kelvora::kvostd::workflow::automated_spec_workflow_common::state state) { add("state " + std::to_string(static_cast<int>(state))); }));
        hold(s.on_error.connect([this](std::exception_ptr e) {
            try {
                // An exception_ptr gives no access to its text; throwing it again here is the way
                // to reach what().
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                add(std::string("on_error: ") + x.what());
            }
        }));
        auto& channels = kelvora::kvostd::app_framework::app_messages::instance();
        hold(channels.error_channel.connect([this](const kelvora::kvostd::app_framework::message_base<0>& m) { add("error: " + m.text_); }));
        hold(channels.info_channel.connect([this](const kelvora::kvostd::app_framework::message_base<1>& m) { add("info: " + m.text_); }));
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<std::string> starting_with(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& s : seen())
            if (s.starts_with(prefix)) out.push_back(s);
        return out;
    }
    // Counts whole entries: "grid done 1" does not match "grid done 10", which starting_with would
    // return as well.
    std::size_t count(const std::string& what) const {
        const auto all = seen();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), what));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

private:
    void hold(tolvo::sigslot_connection c) { connections_.push_back(std::move(c)); }
    void add(const std::string& what) {
        std::lock_guard lock(mutex_);
        seen_.push_back(what);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
    // Declared last and so destroyed first, ahead of the list and the mutex that the slots use.
    std::vector<tolvo::sigslot_connection> connections_;
};

}  // namespace ozu_test
