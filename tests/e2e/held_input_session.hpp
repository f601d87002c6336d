#pragma once

// A runner driving one game session and holding buttons as a shell does: the
// held state is sent again every 50 ms, well inside the runner's stale-input
// release, also while the test waits for a reply or a frame.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "frame_image.hpp"
#include "runner_process.hpp"

namespace lk::e2e {

// `Frame` is the test's own record of one delivered frame; to_frame() makes it.
template <class Frame>
class HeldInputSession {
  public:
    struct Timeouts {
        std::chrono::seconds reply;       // for command()
        std::chrono::milliseconds frame;  // next_frame() without a timeout of its own
    };

    HeldInputSession(std::map<std::string, std::string> environment, Timeouts timeouts)
        : runner_(std::move(environment)), timeouts_(timeouts) {}
    virtual ~HeldInputSession() = default;
    HeldInputSession(const HeldInputSession&) = delete;
    HeldInputSession& operator=(const HeldInputSession&) = delete;

    // Sends a command and returns its reply; frames meanwhile are kept, other
    // events are collected in `events`.
    Json command(const std::string& type, const std::string& id, const Json& payload,
                 std::vector<Json>* events = nullptr) {
        runner_.send(type, id, payload);
        const auto deadline = std::chrono::steady_clock::now() + timeouts_.reply;
        while (std::chrono::steady_clock::now() < deadline) {
            auto event = read_event();
            if (!event) {
                continue;
            }
            if ((*event)["name"] == "frameReady") {
                pending_.push_back(frame_of(*event));
                continue;
            }
            if (events != nullptr) {
                events->push_back(*event);
            }
            if (is_reply_to(*event, id)) {
                return *event;
            }
        }
        ADD_FAILURE() << "no reply to " << type << "; stderr: " << runner_.stderr_text();
        return Json();
    }

    // Holds exactly `buttons` (none: releases all) from now on.
    void hold(std::vector<std::string> buttons) {
        held_ = std::move(buttons);
        send_held();
    }

    // The next frame: the oldest kept while waiting for a reply, else the
    // next frameReady event. An error event meanwhile fails the test.
    std::optional<Frame> next_frame(
        std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        if (!pending_.empty()) {
            Frame frame = std::move(pending_.front());
            pending_.erase(pending_.begin());
            return frame;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(timeouts_.frame);
        while (std::chrono::steady_clock::now() < deadline) {
            auto event = read_event();
            if (!event) {
                continue;
            }
            if ((*event)["name"] == "frameReady") {
                return frame_of(*event);
            }
            if (fail_on_error_event_) {
                EXPECT_NE((*event)["name"], "error") << event->dump();
            }
        }
        return std::nullopt;
    }

    // Reads frames until one satisfies `done`; nothing after `limit` frames.
    template <class Done>
    std::optional<Frame> frame_where(Done done, int limit) {
        for (int i = 0; i < limit; ++i) {
            auto frame = next_frame();
            if (!frame) {
                return std::nullopt;
            }
            if (done(*frame)) {
                return frame;
            }
        }
        return std::nullopt;
    }

    RunnerProcess& runner() { return runner_; }

    // Forgets the frames kept while waiting for replies.
    void drop_pending_frames() { pending_.clear(); }

  protected:
    // The test's frame for a frameReady event's index and decoded picture.
    virtual Frame to_frame(std::uint64_t index, FrameImage image) = 0;
    // Every event other than frameReady, as it is read.
    virtual void on_event(const Json& /*event*/) {}

    // Sends the held state now (e.g. before resuming).
    void send_held() {
        Json buttons = Json::array();
        for (const std::string& button : held_) {
            buttons.push_back({{"buttonId", button}, {"pressed", true}});
        }
        runner_.send("setInputState", "input",
                     {{"inputState", {{"buttons", buttons}, {"capturedAt", 0}}}});
        last_sent_ = std::chrono::steady_clock::now();
    }

    // A session whose tests check error events themselves clears this.
    bool fail_on_error_event_ = true;

  private:
    std::optional<Json> read_event() {
        auto line = runner_.read_line(std::chrono::milliseconds(50));
        resend_held();
        if (!line) {
            return std::nullopt;
        }
        Json event = Json::parse(*line);
        if (event["name"] != "frameReady") {
            on_event(event);
        }
        return event;
    }

    Frame frame_of(const Json& event) {
        const Json& p = event["payload"];
        auto image = decode_data_url(p["dataUrl"].get<std::string>());
        EXPECT_TRUE(image.has_value());
        return to_frame(p["frameIndex"].get<std::uint64_t>(), image.value_or(FrameImage{}));
    }

    void resend_held() {
        if (!held_.empty() &&
            std::chrono::steady_clock::now() - last_sent_ >= std::chrono::milliseconds(50)) {
            send_held();
        }
    }

    RunnerProcess runner_;
    Timeouts timeouts_;
    std::vector<Frame> pending_;
    std::vector<std::string> held_;
    std::chrono::steady_clock::time_point last_sent_{};
};

}  // namespace lk::e2e
