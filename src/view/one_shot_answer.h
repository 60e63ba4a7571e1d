#pragma once

// An operator's answer to a question must reach its sender at most once,
// however many buttons or handlers end up calling it.

#include <functional>
#include <memory>
#include <utility>

namespace kelvora::my_ozu::view {

// Calling the result calls `answer` with the given value the first time and
// does nothing afterwards. Not for concurrent calls.
inline std::function<void(bool)> one_shot_answer(std::function<void(bool)> answer) {
    auto pending = std::make_shared<std::function<void(bool)>>(std::move(answer));
    return [pending](bool accepted) {
        auto answer_once = std::exchange(*pending, nullptr);
        if (answer_once) answer_once(accepted);
    };
}

}  // namespace kelvora::my_ozu::view
