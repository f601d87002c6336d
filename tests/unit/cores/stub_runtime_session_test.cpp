/*
 * Drives StubRuntimeSession through the same request helpers a real runtime gets. Pause and resume
 * change the run state written into saved state files. Loading needs an existing file. Clip
 * requests fail with kStubClipUnavailable. Other commands, fire-and-forget sends and shutdown
 * succeed. Each test works in its own TempDir, and dir_ is declared before stub_, so it is built
 * first.
 */
#include "cores/stub_runtime_session.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "../../support/temp_dir.hpp"
#include "runtime/filesystem_artifact_store.hpp"

namespace lk {
namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class StubRuntimeSessionTest : public testing::Test {
  protected:
    // The stub starts from the running session snapshot below, with a filesystem artifact store
    // for the files it writes.
    StubRuntimeSessionTest() : stub_(session(), std::make_shared<FilesystemArtifactStore>()) {}

    static EmulatorSessionSnapshot session() {
        EmulatorSessionSnapshot s;
        s.core_id = "mgba";
        s.game_id = "g";
        s.platform_id = "gba";
        s.run_state = kRunStateRunning;
        s.session_id = "s1";
        s.title = "G";
        return s;
    }
    std::string path(const char* name) const { return (dir_.path() / name).string(); }
    // Saves into slot-2 with both file paths set; that slot id shows up in the saved JSON.
    Status save_state(const std::string& state, const std::string& preview) {
        SaveStateCommandPayload save;
        save.slot_id = "slot-2";
        save.state_file_path = state;
        save.preview_file_path = preview;
        return request(stub_, save);
    }

    test_support::TempDir dir_;
    StubRuntimeSession stub_;
};

// The saved file describes the session as it is now: pause and resume reach
// the stub through the same records as a real runtime.
TEST_F(StubRuntimeSessionTest, SavedStatesFollowTheRunStateTheRecordsSet) {
    ASSERT_TRUE(request(stub_, PauseCommandPayload{}));
    ASSERT_TRUE(save_state(path("paused.state"), path("paused.png")));
    ASSERT_TRUE(request(stub_, ResumeCommandPayload{}));
    ASSERT_TRUE(save_state(path("running.state"), path("running.png")));

    // The state file is JSON with keys in alphabetical order, two-space indents and no trailing
    // newline; runState reads paused because the pause record reached the stub first.
    EXPECT_EQ(file_text(path("paused.state")),
              "{\n  \"coreId\": \"mgba\",\n  \"gameId\": \"g\",\n  \"platformId\": \"gba\",\n"
              "  \"runState\": \"paused\",\n  \"sessionId\": \"s1\",\n  \"slotId\": \"slot-2\",\n"
              "  \"title\": \"G\"\n}");
    EXPECT_NE(file_text(path("running.state")).find("\"runState\": \"running\""),
              std::string::npos);
    // Bytes 1 to 3 of a PNG file spell PNG, so this only checks that a PNG preview was written.
    EXPECT_EQ(file_text(path("paused.png")).substr(1, 3), "PNG");

    LoadStateCommandPayload load;
    load.state_file_path = path("paused.state");
    EXPECT_TRUE(request(stub_, load));
    load.state_file_path = path("missing.state");
    // Only a state file that exists loads; the missing path fails the request.
    EXPECT_FALSE(request(stub_, load));
}

TEST_F(StubRuntimeSessionTest, ClipRecordsFailWithTheStubTextAndOtherRequestsSucceed) {
    auto started = request(stub_, StartClipRecordingCommandPayload{});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(), kStubClipUnavailable);
    // request_later succeeds in sending, and the stub's error arrives only in the reply read by
    // receive_typed_reply.
    auto pending = request_later(stub_, SaveReplayClipCommandPayload{});
    ASSERT_TRUE(pending);
    auto clip = receive_typed_reply(*pending);
    ASSERT_FALSE(clip);
    EXPECT_EQ(clip.error().display(), kStubClipUnavailable);
    auto status = request(stub_, runtime_command::ClipRecordingStatus{});
    ASSERT_TRUE(status);
    // The status request itself succeeds and reports the encoder as unavailable, giving the same
    // text as the failing clip requests.
    EXPECT_FALSE(status->encoder_available);
    EXPECT_EQ(status->status_message, kStubClipUnavailable);

    auto disc = request(stub_, GetDiscControlCommandPayload{});
    ASSERT_TRUE(disc);
    EXPECT_FALSE(disc->supported);
    EXPECT_TRUE(request(stub_, SetAudioMutedCommandPayload{}));
    // send expects no reply, so it checks only that the netplay update was accepted.
    EXPECT_TRUE(stub_.send(UpdateNetplayServerFrameCommandPayload{}));
    EXPECT_TRUE(stub_.shutdown());
}

}  // namespace
}  // namespace lk
