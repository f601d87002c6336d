// Two peers, each a session over a deterministic fake core, with the shell's
// relay simulated in between: rollbacks must leave both exactly where a run
// with the true inputs from the start would be, and a state rebuilt for any
// frame of the window must be the one a run that kept every state has.

#include "netplay/netplay_frame_driver.hpp"

#include <cstdlib>
#include <deque>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "netplay_test_support.hpp"

namespace lk {
namespace {

using netplay_test::FakeCore;
using netplay_test::RecordingEmitter;

// The debug lines are read once per process: on for this executable.
const bool kDebugLogsOn = ::setenv("LUMENKITE_RUNNER_DEBUG_LOGS", "1", 1) == 0;

struct Peer {
    Peer(std::uint64_t index, std::uint64_t delay, std::uint64_t checkpoint_interval)
        : session(delay, index, 2, 0) {
        session.set_checkpoint_interval(checkpoint_interval);
    }
    NetplayRuntimeSession session;
    FakeCore core;
    RecordingEmitter emitter;
    std::size_t relayed = 0;  // events already looked at by the relay
    int stalls = 0;
};

struct InFlight {
    int deliver_at;
    std::uint64_t to;
    std::uint64_t player;
    std::uint64_t frame;
    std::vector<std::uint8_t> payload;
};

// What player p presses while its runner prepares frame f: changes every few
// frames, so a peer's prediction is often wrong.
NetplayPlayerInput scripted_input(std::uint64_t player, std::uint64_t frame) {
    NetplayPlayerInput input;
    input.buttons = static_cast<std::uint16_t>(((frame / (5 + player)) % 3) << (player * 4));
    input.axes[0] = static_cast<std::int16_t>((frame / 11) % 2 == 0 ? 0 : -300);
    return input;
}

struct Simulation {
    // `latency` ticks between a peer emitting an input and the other receiving it.
    Simulation(int latency, std::uint64_t delay,
               std::uint64_t checkpoint_interval = kNetplayCheckpointInterval)
        : latency_ticks(latency) {
        peers.emplace_back(std::make_unique<Peer>(0, delay, checkpoint_interval));
        peers.emplace_back(std::make_unique<Peer>(1, delay, checkpoint_interval));
    }

    void tick() {
        for (auto& peer : peers) {
            peer->session.update_server_frame(server_frame);
            peer->session.set_local_input(
                scripted_input(peer->session.local_player_index(), peer->session.current_frame()));
            auto prepared =
                prepare_netplay_frame(peer->session, peer->core, peer->emitter, "s");
            ASSERT_TRUE(prepared.has_value());
            if (std::holds_alternative<NetplayFrameStalled>(*prepared)) {
                ++peer->stalls;
                continue;
            }
            peer->core.apply_inputs(std::get<NetplayFrameReady>(*prepared).inputs);
            ASSERT_TRUE(peer->core.run_frame());
            ASSERT_TRUE(finish_netplay_frame(peer->session, peer->core, peer->emitter, "s"));
        }
        for (std::uint64_t from = 0; from < peers.size(); ++from) {
            const auto lines = peers[from]->emitter.lines_after(peers[from]->relayed);
            peers[from]->relayed += lines.size();
            for (const std::string& line : lines) {
                const OrderedJson event = OrderedJson::parse(line);
                if (event["name"] != "netplayLocalInputFrame") {
                    continue;
                }
                const auto& input = event["payload"]["input"];
                const auto frame = input["frame"].get<std::uint64_t>();
                true_inputs[frame][from] =
                    *decode_netplay_input(input["payload"].get<std::vector<std::uint8_t>>());
                in_flight.push_back({now + latency_ticks, 1 - from, from, frame,
                                     input["payload"].get<std::vector<std::uint8_t>>()});
            }
        }
        while (!in_flight.empty() && in_flight.front().deliver_at <= now) {
            const InFlight& message = in_flight.front();
            ASSERT_TRUE(peers[message.to]->session.receive_input_frame(
                message.player, message.frame, message.payload));
            in_flight.pop_front();
        }
        // The server has seen both players' inputs up to the lower of the two.
        std::uint64_t lowest = UINT64_MAX;
        for (const auto& peer : peers) {
            lowest = std::min(lowest, peer->session.current_frame());
        }
        server_frame = lowest;
        ++now;
    }

    // The states a run with the true inputs from the start has before each frame.
    std::map<std::uint64_t, std::vector<std::uint8_t>> reference_states(std::uint64_t frames) {
        FakeCore reference;
        std::map<std::uint64_t, std::vector<std::uint8_t>> states;
        for (std::uint64_t frame = 0; frame < frames; ++frame) {
            EXPECT_TRUE(reference.serialize_state(states[frame]));
            reference.apply_inputs(true_inputs.at(frame));
            EXPECT_TRUE(reference.run_frame());
        }
        return states;
    }

    std::vector<std::unique_ptr<Peer>> peers;
    std::deque<InFlight> in_flight;
    std::map<std::uint64_t, NetplayFrameInputs> true_inputs;
    std::uint64_t server_frame = 0;
    int latency_ticks;
    int now = 0;
};

std::map<std::uint64_t, std::string> hashes_of(const Peer& peer) {
    std::map<std::uint64_t, std::string> hashes;
    for (const auto& event : peer.emitter.named("netplayStateHash")) {
        hashes[event["payload"]["frame"].get<std::uint64_t>()] =
            event["payload"]["sha256"].get<std::string>();
    }
    return hashes;
}

TEST(NetplayFrameDriver, RollbacksReproduceTheRunWithTheTrueInputs) {
    for (int latency : {0, 3, 12}) {
        SCOPED_TRACE(latency);
        Simulation sim(latency, 2);
        for (int i = 0; i < 1300; ++i) {
            sim.tick();
        }
        const auto reference = sim.reference_states(1201);
        std::map<std::uint64_t, std::string> expected_hashes;
        for (std::uint64_t frame : {0u, 600u, 1200u}) {
            expected_hashes[frame] = sha256_hex(reference.at(frame));
        }
        for (const auto& peer : sim.peers) {
            EXPECT_GT(peer->session.current_frame(), 1250u);
            EXPECT_EQ(hashes_of(*peer), expected_hashes);
            // Every state still retained below the verified frame is the true one.
            const auto& cursors = peer->session.cursors();
            for (const auto& [frame, record] : peer->session.frames()) {
                if (frame < cursors.verified_frame && record.state && frame < 1201) {
                    EXPECT_EQ(*record.state, reference.at(frame)) << frame;
                }
            }
            if (latency > 2) {
                // Inputs arrived after their frames ran: rolled back and re-run silently.
                EXPECT_GT(peer->core.unserialize_calls, 0);
                EXPECT_GT(peer->core.suppressed_frames, 0);
            } else {
                // Every input arrived before its frame: no rollback, and a
                // state only before every checkpoint frame.
                EXPECT_EQ(peer->core.unserialize_calls, 0);
                EXPECT_EQ(static_cast<std::uint64_t>(peer->core.serialize_calls),
                          (peer->session.current_frame() - 1) / kNetplayCheckpointInterval + 1);
            }
            EXPECT_FALSE(peer->core.suppressed);
        }
    }
}

// The same play twice, side by side: once keeping the state before every
// frame, once only where it is wanted. Both agree on everything, and the
// state of any frame of the window, rebuilt where it was not kept, is the one
// kept by the first; rebuilding leaves the live game as it was.
TEST(NetplayFrameDriver, RebuiltStatesEqualTheStatesOfARunThatKeptEveryFrame) {
    struct Case {
        int latency;
        std::uint64_t delay;
    };
    // Inputs all on time; on time but for a change of input; all late.
    for (const Case c : {Case{0, 2}, Case{1, 2}, Case{40, 2}}) {
        SCOPED_TRACE(c.latency);
        Simulation every(c.latency, c.delay, 1);
        Simulation wanted(c.latency, c.delay);
        int rebuilt = 0;
        int rebuild_serializations[2] = {0, 0};
        for (int i = 0; i < 700; ++i) {
            every.tick();
            wanted.tick();
            if (i % 97 != 96) {
                continue;
            }
            for (std::size_t p = 0; p < 2; ++p) {
                Peer& all = *every.peers[p];
                Peer& some = *wanted.peers[p];
                ASSERT_EQ(all.session.current_frame(), some.session.current_frame());
                ASSERT_EQ(all.core.digest, some.core.digest);
                for (std::uint64_t frame = 0; frame <= some.session.current_frame(); ++frame) {
                    ASSERT_EQ(some.session.state_retained(frame), all.session.state_retained(frame))
                        << frame;
                    if (!some.session.state_retained(frame)) {
                        continue;
                    }
                    rebuilt += some.session.kept_state(frame) == nullptr ? 1 : 0;
                    const FakeCore live = some.core;
                    bool live_state_lost = true;
                    auto state =
                        netplay_state_before_frame(some.session, some.core, frame, live_state_lost);
                    ASSERT_TRUE(state.has_value()) << frame;
                    rebuild_serializations[p] += some.core.serialize_calls - live.serialize_calls;
                    EXPECT_FALSE(live_state_lost);
                    EXPECT_EQ(*state, *all.session.kept_state(frame)) << frame;
                    EXPECT_EQ(some.core.frame, live.frame);
                    EXPECT_EQ(some.core.digest, live.digest);
                    EXPECT_FALSE(some.core.suppressed);
                    EXPECT_EQ(some.core.frames_run - live.frames_run,
                              some.core.suppressed_frames - live.suppressed_frames);
                }
            }
        }
        if (c.latency < static_cast<int>(c.delay)) {
            EXPECT_GT(rebuilt, 100);
        }
        for (std::size_t p = 0; p < 2; ++p) {
            EXPECT_EQ(hashes_of(*every.peers[p]), hashes_of(*wanted.peers[p]));
            const int played = wanted.peers[p]->core.serialize_calls - rebuild_serializations[p];
            if (c.latency < static_cast<int>(c.delay)) {
                EXPECT_LT(played * 4, every.peers[p]->core.serialize_calls);
            } else {
                EXPECT_LE(played, every.peers[p]->core.serialize_calls);
            }
        }
    }
}

// One session whose remote player's inputs arrive late and are often not
// what was predicted. After every frame the game must stand exactly where
// re-running the inputs the session recorded would put it, and every
// rollback must restore the state before the first frame whose input
// changed: restoring any other frame shows in the fake core's frame counter.
TEST(NetplayFrameDriver, ARollbackRestoresTheStateBeforeTheFirstChangedFrame) {
    struct Case {
        const char* name;
        std::uint64_t lateness;  // frames between running a frame and its input arriving
        // Every fourth frame, the input three frames ahead arrives early: the
        // frames skipped run on inputs assumed to repeat until theirs arrive.
        bool skips;
    };
    const Case cases[] = {
        {"one frame late", 1, false},
        {"seven frames late", 7, false},
        {"late past a checkpoint", kNetplayCheckpointInterval + 10, false},
        {"skipped frames arrive later", 5, true},
    };
    const auto remote_input = [](std::uint64_t frame) {
        NetplayPlayerInput input;
        input.buttons = static_cast<std::uint16_t>((frame / 3) % 4);
        return input;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEmitter emitter;
        NetplayRuntimeSession session(0, 0, 2, 0);
        FakeCore core;
        std::map<std::uint64_t, NetplayFrameInputs> ran;  // frame -> inputs it last ran with
        std::set<std::uint64_t> delivered;
        std::uint64_t rollbacks = 0;
        const auto deliver = [&](std::uint64_t frame) {
            const auto bytes = encode_netplay_input(remote_input(frame));
            ASSERT_TRUE(session.receive_input_frame(1, frame, bytes));
            delivered.insert(frame);
        };
        for (std::uint64_t frame = 0; frame < 160; ++frame) {
            // The server has seen every input below the first one missing.
            std::uint64_t contiguous = 0;
            while (delivered.contains(contiguous)) {
                ++contiguous;
            }
            if (contiguous > 0) {
                session.update_server_frame(contiguous - 1);
            }
            if (c.skips && frame % 4 == 0) {
                deliver(frame + 3);
            }
            auto prepared = prepare_netplay_frame(session, core, emitter, "s");
            ASSERT_TRUE(prepared.has_value());
            ASSERT_TRUE(std::holds_alternative<NetplayFrameReady>(*prepared)) << frame;
            core.apply_inputs(std::get<NetplayFrameReady>(*prepared).inputs);
            ASSERT_TRUE(core.run_frame());

            std::optional<std::uint64_t> first_changed;
            if (frame + 1 >= c.lateness) {
                const std::uint64_t late = frame + 1 - c.lateness;
                for (std::uint64_t g = 0; g <= late; ++g) {
                    if (delivered.contains(g)) {
                        continue;
                    }
                    if (g >= session.cursors().verified_frame &&
                        session.frames().at(g).resolved_inputs[1] != remote_input(g) &&
                        !first_changed) {
                        first_changed = g;
                    }
                    deliver(g);
                }
            }
            const std::size_t restored_before = core.restored_frames.size();
            ASSERT_TRUE(finish_netplay_frame(session, core, emitter, "s"));
            if (first_changed) {
                ++rollbacks;
                ASSERT_EQ(core.restored_frames.size(), restored_before + 1) << frame;
                EXPECT_EQ(core.restored_frames.back(), *first_changed) << frame;
            } else {
                EXPECT_EQ(core.restored_frames.size(), restored_before) << frame;
            }

            for (const auto& [g, record] : session.frames()) {
                if (g < session.current_frame()) {
                    ran[g] = record.resolved_inputs;
                }
            }
            FakeCore replayed;
            for (std::uint64_t g = 0; g < session.current_frame(); ++g) {
                replayed.apply_inputs(ran.at(g));
                ASSERT_TRUE(replayed.run_frame());
            }
            ASSERT_EQ(core.frame, replayed.frame);
            ASSERT_EQ(core.digest, replayed.digest) << "after frame " << frame;
        }
        EXPECT_GT(rollbacks, 10u);
        // With every input in, the game is the one the true inputs give.
        for (std::uint64_t g = 0; g < session.current_frame(); ++g) {
            if (!delivered.contains(g)) {
                deliver(g);
            }
        }
        if (auto start = session.replay_request()) {
            ASSERT_TRUE(replay_netplay_frames(session, core, std::move(*start)));
        }
        FakeCore truth;
        for (std::uint64_t g = 0; g < session.current_frame(); ++g) {
            NetplayFrameInputs inputs{};
            inputs[1] = remote_input(g);
            truth.apply_inputs(inputs);
            ASSERT_TRUE(truth.run_frame());
        }
        EXPECT_EQ(core.frame, truth.frame);
        EXPECT_EQ(core.digest, truth.digest);
    }
}

// A shell that replaces an input a frame already ran with, after every input
// of that frame was received, is caught: the frame kept no state, so the
// re-run starts from the latest state kept before it, and a debug line says so.
TEST(NetplayFrameDriver, AReplacedInputOfAFrameThatKeptNoStateIsReRunFromAnEarlierState) {
    ASSERT_TRUE(kDebugLogsOn);
    RecordingEmitter emitter;
    NetplayRuntimeSession session(0, 0, 2, 0);
    FakeCore core;
    const auto payload = [](std::uint16_t buttons) {
        NetplayPlayerInput input;
        input.buttons = buttons;
        const auto bytes = encode_netplay_input(input);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
    for (std::uint64_t frame = 0; frame < 20; ++frame) {
        ASSERT_TRUE(session.receive_input_frame(1, frame, payload(1)));
        auto prepared = prepare_netplay_frame(session, core, emitter, "s");
        ASSERT_TRUE(prepared.has_value());
        core.apply_inputs(std::get<NetplayFrameReady>(*prepared).inputs);
        ASSERT_TRUE(core.run_frame());
        ASSERT_TRUE(finish_netplay_frame(session, core, emitter, "s"));
    }
    ASSERT_EQ(session.kept_state(12), nullptr);
    ASSERT_NE(session.kept_state(0), nullptr);
    ASSERT_TRUE(session.receive_input_frame(1, 12, payload(2)));
    ::testing::internal::CaptureStderr();
    auto start = session.replay_request();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("[lumenkite-runner] Netplay input for frame 12 changed after "
                                     "the frame ran with every input received; re-running from "
                                     "frame 0.\n"));
    ASSERT_TRUE(start.has_value());
    ASSERT_TRUE(replay_netplay_frames(session, core, std::move(*start)));
    EXPECT_EQ(core.restored_frames, (std::vector<std::uint64_t>{0}));
    FakeCore truth;
    for (std::uint64_t g = 0; g < 20; ++g) {
        NetplayFrameInputs inputs{};
        inputs[1].buttons = g == 12 ? 2 : 1;
        truth.apply_inputs(inputs);
        ASSERT_TRUE(truth.run_frame());
    }
    EXPECT_EQ(core.digest, truth.digest);
}

TEST(NetplayFrameDriver, StateRequestsOutsideTheWindowOrFailingCoresAreReported) {
    RecordingEmitter emitter;
    NetplayRuntimeSession session(0, 0, 1, 0);
    session.update_server_frame(100000);
    FakeCore core;
    for (int i = 0; i < 200; ++i) {
        auto prepared = prepare_netplay_frame(session, core, emitter, "s");
        ASSERT_TRUE(prepared.has_value());
        core.apply_inputs(std::get<NetplayFrameReady>(*prepared).inputs);
        ASSERT_TRUE(core.run_frame());
        ASSERT_TRUE(finish_netplay_frame(session, core, emitter, "s"));
    }
    struct Case {
        const char* name;
        std::uint64_t frame;
        bool refuse_unserialize;
        bool refuse_serialize;
        std::optional<std::uint64_t> fail_run_at;
        const char* message;
        bool live_state_lost;
    };
    const Case cases[] = {
        {"before the window", 200 - 63, false, false, std::nullopt,
         "Netplay state for frame 137 is no longer retained.", false},
        {"not run yet", 200, false, false, std::nullopt,
         "Netplay state for frame 200 is no longer retained.", false},
        {"a re-run frame fails", 195, false, false, 185, "frame failed", false},
        {"the live state cannot be taken", 195, false, true, std::nullopt,
         "core refused to serialize state", false},
        {"no state can be restored", 195, true, false, std::nullopt,
         "core rejected save state payload", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCore broken = core;
        broken.refuse_unserialize = c.refuse_unserialize;
        broken.refuse_serialize = c.refuse_serialize;
        broken.fail_run_at_frame = c.fail_run_at;
        bool live_state_lost = !c.live_state_lost;
        auto state = netplay_state_before_frame(session, broken, c.frame, live_state_lost);
        ASSERT_FALSE(state.has_value());
        EXPECT_EQ(state.error().message(), c.message);
        EXPECT_EQ(live_state_lost, c.live_state_lost);
        EXPECT_FALSE(broken.suppressed);
        if (!c.live_state_lost) {
            EXPECT_EQ(broken.frame, core.frame);
            EXPECT_EQ(broken.digest, core.digest);
        }
    }
}

TEST(NetplayFrameDriver, DivergingCoresShowDifferentStateHashes) {
    Simulation sim(3, 2);
    sim.peers[1]->core.desync_from_frame = 300;
    for (int i = 0; i < 650; ++i) {
        sim.tick();
    }
    const auto a = hashes_of(*sim.peers[0]);
    const auto b = hashes_of(*sim.peers[1]);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(a.at(0), b.at(0));
    EXPECT_NE(a.at(600), b.at(600));
}

TEST(NetplayFrameDriver, APeerThatFallsBehindStallsTheOther) {
    Simulation sim(0, 1);
    // Peer 1 stops relaying: peer 0 runs 60 frames past the server and stalls.
    for (int i = 0; i < 100; ++i) {
        sim.peers[0]->session.update_server_frame(0);
        sim.peers[0]->session.set_local_input(scripted_input(0, 0));
        auto prepared = prepare_netplay_frame(sim.peers[0]->session, sim.peers[0]->core,
                                              sim.peers[0]->emitter, "s");
        ASSERT_TRUE(prepared.has_value());
        if (std::holds_alternative<NetplayFrameStalled>(*prepared)) {
            ++sim.peers[0]->stalls;
            continue;
        }
        sim.peers[0]->core.apply_inputs(std::get<NetplayFrameReady>(*prepared).inputs);
        ASSERT_TRUE(sim.peers[0]->core.run_frame());
        ASSERT_TRUE(finish_netplay_frame(sim.peers[0]->session, sim.peers[0]->core,
                                         sim.peers[0]->emitter, "s"));
    }
    // Lead 60 from the confirmed frame 0: the server announced frame 0, but
    // player 2's input for it never arrived.
    EXPECT_EQ(sim.peers[0]->session.current_frame(), 60u);
    EXPECT_EQ(sim.peers[0]->stalls, 100 - 60);
    EXPECT_EQ(sim.peers[0]->core.frame, 60u);
}

TEST(NetplayFrameDriver, ReplayFailuresAreReportedAndOutputIsRestored) {
    struct Case {
        const char* name;
        NetplayReplayStart start;
        bool refuse;
        std::optional<std::uint64_t> fail_at;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"empty state", {{}, 0}, false, std::nullopt, "save state payload is empty"},
        {"rejected", {std::vector<std::uint8_t>(16, 0), 0}, true, std::nullopt,
         "core rejected save state payload"},
        {"frame fails", {std::vector<std::uint8_t>(16, 0), 0}, false, 1, "frame failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetplayRuntimeSession session(0, 0, 1, 0);
        for (int i = 0; i < 3; ++i) {
            session.advance_current_frame();
        }
        FakeCore core;
        core.refuse_unserialize = c.refuse;
        core.fail_run_at_frame = c.fail_at;
        auto replayed = replay_netplay_frames(session, core, c.start);
        ASSERT_FALSE(replayed.has_value());
        EXPECT_EQ(replayed.error().message(), c.message);
        EXPECT_FALSE(core.suppressed);
        EXPECT_EQ(session.cursors().verified_frame, 0u);
    }
}

TEST(NetplayFrameDriver, AHashEmitFailureIsReturnedAndTheWindowStillPruned) {
    NetplayRuntimeSession session(0, 0, 1, 0);
    FakeCore core;
    RecordingEmitter emitter;
    session.update_server_frame(10);
    auto prepared = prepare_netplay_frame(session, core, emitter, "s");
    ASSERT_TRUE(prepared.has_value());
    ASSERT_TRUE(core.run_frame());
    emitter.fail_writes("stdout closed");
    auto finished = finish_netplay_frame(session, core, emitter, "s");
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().message(), "stdout closed");
    EXPECT_EQ(session.current_frame(), 1u);
}

}  // namespace
}  // namespace lk
