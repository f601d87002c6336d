/*
 * Wraps a runner process started with libretro cores enabled and turns its JSON event lines into
 * calls a test can use. command() sends one command and reads events until its reply, queuing any
 * frameReady events it passes in pending_ and optionally collecting the rest. next_frame() hands
 * out the queued frames oldest first before reading new lines from the runner, and
 * discard_frames() drops the queue and whatever arrives for a while. Every decoded frame updates
 * the public last_pixel_format and last_session_id, so they describe the newest frame decoded,
 * whether it was queued or returned.
 */
#pragma once

// A runner with libretro cores and a bundle directory, driving one session and
// decoding the frames it delivers (png-data-url transport).

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "frame_image.hpp"
#include "runner_process.hpp"

namespace lk::e2e {

// One decoded frameReady event: the runner's frame index, the PNG-decoded picture, and the local
// time of decoding, which for queued frames is when command() read them.
struct Frame {
    std::uint64_t index = 0;
    FrameImage image;
    std::chrono::steady_clock::time_point received;
};

// A runner with libretro cores and a bundle directory, driving one session.
class LibretroSession {
  public:
    explicit LibretroSession(const std::string& bundle_dir,
                             std::map<std::string, std::string> extra = {})
        : runner_(environment(bundle_dir, std::move(extra))) {}

    // Builds the runner's environment from the caller's extra variables plus the three settings
    // below.
    static std::map<std::string, std::string> environment(
        const std::string& bundle_dir, std::map<std::string, std::string> extra) {
        // emplace never replaces an existing key, so a value the caller already put in extra for
        // any of these three variables is kept; only absent ones get these defaults.
        extra.emplace("LUMENKITE_USE_LIBRETRO_CORES", "1");
        extra.emplace("LUMENKITE_CORE_BUNDLE_DIR", bundle_dir);
        extra.emplace("LUMENKITE_AUDIO_SINK", "null");
        return extra;
    }

    // Sends a command and returns its reply, keeping frames seen meanwhile.
    Json command(const std::string& type, const std::string& id, const Json& payload,
                 std::vector<Json>* events = nullptr) {
        runner_.send(type, id, payload);
        for (;;) {
            // Each wait allows 20 seconds; a null event is returned unchanged as the result, so
            // the caller's check on its name fails instead of the loop waiting on.
            Json event = runner_.next_event(std::chrono::seconds(20));
            if (event.is_null()) {
                return event;
            }
            // Frames go to the queue and never into events, so events holds only non-frame events
            // in arrival order, the last being the reply itself.
            if (event["name"] == "frameReady") {
                keep_frame(event);
                continue;
            }
            if (events != nullptr) {
                events->push_back(event);
            }
            if (is_reply_to(event, id)) {
                return event;
            }
        }
    }

    // The next frameReady event.
    std::optional<Frame> next_frame(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // Frames queued by command() are served before any new line is read, so frames come out in
        // the order the runner sent them.
        if (!pending_.empty()) {
            Frame frame = std::move(pending_.front());
            pending_.erase(pending_.begin());
            return frame;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // The remaining time is recomputed for every read, so the whole call waits at most
            // timeout in total.
            auto line = runner_.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!line) {
                break;
            }
            Json event = Json::parse(*line);
            if (event["name"] == "frameReady") {
                return to_frame(event);
            }
            // Outside command() only frames are expected; any other line is recorded as a test
            // failure and skipped, and reading continues until the deadline.
            ADD_FAILURE() << "unexpected event " << *line;
        }
        return std::nullopt;
    }

    // The frames that arrived before the last reply and were not read yet,
    // oldest first; taken, so next_frame() waits for newer ones.
    std::vector<Frame> take_frames_before_reply() { return std::exchange(pending_, {}); }

    // Lines read here are thrown away unparsed, so frames among them do not update
    // last_pixel_format or last_session_id; reading stops early once a read returns nothing.
    void discard_frames(std::chrono::milliseconds for_how_long) {
        pending_.clear();
        const auto until = std::chrono::steady_clock::now() + for_how_long;
        while (std::chrono::steady_clock::now() < until) {
            if (!runner_.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now()))) {
                break;
            }
        }
    }

    RunnerProcess& runner() { return runner_; }

  private:
    // Checks the payload's transport, width and height against the decoded PNG; a failed decode is
    // recorded and still yields a Frame with a default FrameImage.
    Frame to_frame(const Json& event) {
        const Json& p = event["payload"];
        EXPECT_EQ(p["transport"], "png-data-url");
        auto image = decode_data_url(p["dataUrl"].get<std::string>());
        EXPECT_TRUE(image.has_value());
        Frame frame{p["frameIndex"].get<std::uint64_t>(), image.value_or(FrameImage{}),
                    std::chrono::steady_clock::now()};
        EXPECT_EQ(p["width"].get<std::uint32_t>(), frame.image.width);
        EXPECT_EQ(p["height"].get<std::uint32_t>(), frame.image.height);
        // Set for every decoded frame, including those queued during command().
        last_pixel_format = p["pixelFormat"].get<std::string>();
        last_session_id = p["sessionId"].get<std::string>();
        return frame;
    }
    void keep_frame(const Json& event) { pending_.push_back(to_frame(event)); }

    RunnerProcess runner_;
    std::vector<Frame> pending_;

  public:
    std::string last_pixel_format;
    std::string last_session_id;
};

}  // namespace lk::e2e
