#pragma once

// An event emitter that keeps every line it is given, for tests of the code
// that writes events. Thread-safe, like the real one.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/json.hpp"
#include "protocol/runner_event_emitter.hpp"

namespace lk::test_support {

class RecordingEmitter final : public RunnerEventEmitter {
  public:
    // How long the waits below wait before they give up (generous: the tests
    // also run under sanitizers on a busy machine).
    static constexpr auto kPatience = std::chrono::seconds(20);

    // Runs on the writing thread before a line is recorded; an error is
    // returned to the writer and the line is not recorded.
    std::function<Status(std::string_view envelope)> before_emit;
    // When set, an event written through emit_event (the JSON tree path)
    // fails the test: the code under test must write pre-serialized lines.
    bool serialized_only = false;

    Status emit_event(std::string_view name, const OrderedJson& payload) override {
        if (serialized_only) {
            ADD_FAILURE() << "events are written pre-serialized, got " << name;
        }
        return record(OrderedJson{{"name", name}, {"payload", payload}}.dump());
    }
    Status emit_serialized_event(std::string_view envelope) override { return record(envelope); }

    // The recorded lines, oldest first.
    std::vector<std::string> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines recorded after the first `skip` ones.
    std::vector<std::string> lines_after(std::size_t skip) const {
        const std::lock_guard lock(mutex_);
        if (skip >= lines_.size()) {
            return {};
        }
        return {lines_.begin() + static_cast<std::ptrdiff_t>(skip), lines_.end()};
    }
    // Makes every later write fail with `message` (a closed standard output).
    void fail_writes(std::string message) {
        before_emit = [message = std::move(message)](std::string_view) -> Status {
            return fail(message);
        };
    }
    // The recorded events, parsed.
    std::vector<OrderedJson> events() const {
        std::vector<OrderedJson> out;
        for (const std::string& line : lines()) {
            out.push_back(OrderedJson::parse(line));
        }
        return out;
    }
    // The recorded events called `name`.
    std::vector<OrderedJson> named(std::string_view name) const {
        std::vector<OrderedJson> out;
        for (OrderedJson& event : events()) {
            if (event["name"] == name) {
                out.push_back(std::move(event));
            }
        }
        return out;
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        lines_.clear();
    }

    // Waits until `count` writes were started (recorded or not); false on timeout.
    bool wait_for_attempts(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return attempts_ >= count; });
    }
    // Waits until `count` lines were recorded; false on timeout.
    bool wait_for_lines(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return lines_.size() >= count; });
    }

  private:
    Status record(std::string_view envelope) {
        {
            const std::lock_guard lock(mutex_);
            ++attempts_;
            changed_.notify_all();
        }
        // The hook runs unlocked: it may block until the test lets it go on.
        Status result = before_emit ? before_emit(envelope) : Status{};
        const std::lock_guard lock(mutex_);
        if (result) {
            lines_.emplace_back(envelope);
        }
        changed_.notify_all();
        return result;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t attempts_ = 0;        // guarded by mutex_
    std::vector<std::string> lines_;  // guarded by mutex_
};

}  // namespace lk::test_support
