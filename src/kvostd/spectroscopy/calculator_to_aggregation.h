#pragma once

// Interface of the calculators that condense the scalar results of many force
// curves (one scalar calculator, one phase) into one aggregate: an average with
// its spread, or the collected values for a histogram.
//
// Values arrive one at a time through `push`; `result` brings the aggregate up
// to date and returns it; `clear` starts over. Each of these, and
// `set_parameters`, runs under the calculator's recursive mutex, so values may
// come from any thread. The returned record belongs to the calculator: reading
// it after the call is not covered by the mutex. `name` needs no lock, the text
// never changes.
//
// Result records live in shared ownership and can hand out an owner of
// themselves (`shared_from_this`), so a collector may keep one beyond the
// calculator's lifetime.

#include <memory>
#include <mutex>
#include <string>

namespace kelvora::kvostd::spectroscopy {

class calculator_to_aggregation {
public:
    // Base of the parameter records that `set_parameters` accepts.
    class params {
    public:
        virtual ~params() = default;
        virtual void set_text(const std::string& text) { text_ = text; }
        virtual std::string text() const { return text_; }

        std::string text_;
    };

    // Base of the records that `push` and `result` return.
    class result_data : public std::enable_shared_from_this<result_data> {
    public:
        virtual ~result_data() = default;
        virtual void set_text(const std::string& text) { text_ = text; }
        virtual std::string text() const { return text_; }

        std::string text_;
    };

    calculator_to_aggregation() = default;
    calculator_to_aggregation(const calculator_to_aggregation&) = delete;
    calculator_to_aggregation& operator=(const calculator_to_aggregation&) = delete;
    virtual ~calculator_to_aggregation() = default;

    // Adds one value; returns the record as it stands.
    const result_data& push(double value);
    // Recomputes the aggregate from the values held and returns it.
    const result_data& result();
    // Forgets the values held.
    void clear();
    // Hands the calculator the parameters of the value that follows.
    void set_parameters(const params& p);

    virtual const std::string& name() const = 0;

private:
    virtual const result_data& push_step(double value) = 0;
    virtual const result_data& result_step() = 0;
    virtual void clear_step() = 0;
    virtual void set_parameters_step(const params& p) = 0;

    std::recursive_mutex mutex_;
};

}  // namespace kelvora::kvostd::spectroscopy
