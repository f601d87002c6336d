// The environment callback's command table: which commands are answered, what
// they write, how NULL data is treated, and the state operations around it
// (configure_environment, reset, serialization_quirks, AV updates).

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "callback_bridge_test_support.hpp"
#include "fixtures.hpp"
#include "libretro/abi.hpp"
#include "libretro/callback_runtime_state.hpp"
#include "libretro/core_failure_reason.hpp"
#include "libretro/environment_callback.hpp"
#include "libretro/retro_log_bridge.hpp"
#include "libretro/rumble_interface.hpp"

namespace lk {
namespace {

using callback_bridge::environment_callback;
namespace env = retro::env;
// Bit ORed onto a command number to form the experimental commands; the refusal test below shows
// that 49 and 51 without it are refused, while 51 with it is answered.
constexpr unsigned kExperimental = retro::kEnvironmentExperimental;

// The tests below expect default state at their start (xrgb8888, no options, no directories, zero
// quirks), so they rely on this fixture handing each test a state as fresh as after
// callback_bridge::reset().
class EnvironmentCallback : public test::CallbackBridgeTest {};

// A buffer big enough for any record a command reads, filled with a marker so
// that untouched data can be recognised.
struct Scratch {
    // Aligned to 8 so the buffer can stand in for records holding pointers or 64-bit fields, and
    // 4096 bytes so no command reads past its end.
    alignas(8) std::array<std::uint8_t, 4096> bytes;
    // Every byte starts as the 0xAB marker; a write that stored 0xAB in each byte it touched would
    // go unseen.
    Scratch() { bytes.fill(0xAB); }
    // Scans all 4096 bytes, so a stray write anywhere in the buffer is caught, not just one at the
    // start.
    bool untouched() const {
        for (auto b : bytes) {
            if (b != 0xAB) {
                return false;
            }
        }
        return true;
    }
};

// Each command is called with data set to nullptr and must answer as listed; the state checks
// after the loop prove that a refusal wrote nothing into the shared state.
TEST_F(EnvironmentCallback, NullDataIsRefusedWhereDataIsNeeded) {
    struct Case {
        unsigned command;
        bool expected;
    };
    // The first group must answer false because they dereference data. The second group must
    // answer true because they ignore data or read NULL as an empty declaration.
    const Case cases[] = {
        // Commands that read or write data.
        {env::kGetSystemDirectory, false},
        {env::kSetPixelFormat, false},
        {env::kSetDiskControlInterface, false},
        {env::kSetHwRender, false},
        {env::kGetVariable, false},
        {env::kSetVariables, false},
        {env::kGetVariableUpdate, false},
        {env::kGetLogInterface, false},
        {env::kGetSaveDirectory, false},
        {env::kSetSystemAvInfo, false},
        {env::kSetSerializationQuirks, false},
        {env::kGetCoreOptionsVersion, false},
        {env::kGetPreferredHwRender, false},
        {env::kGetDiskControlInterfaceVersion, false},
        {env::kSetDiskControlExtInterface, false},
        {env::kGetJitCapable, false},
        {env::kGetFastforwarding, false},
        {env::kGetCanDupe, false},
        {env::kGetRumbleInterface, false},
        {env::kGetPerfInterface, false},
        {env::kGetClearThreadWaitsCallback, false},
        {env::kSetMessage, false},
        {env::kGetMessageInterfaceVersion, false},
        {env::kSetMessageExt, false},
        // Commands that ignore data, or take NULL as "no options".
        {env::kSetInputDescriptors, true},
        {env::kSetSubsystemInfo, true},
        {env::kSetControllerInfo, true},
        {env::kSetCoreOptions, true},
        {env::kSetCoreOptionsIntl, true},
        {env::kSetCoreOptionsDisplay, true},
        {env::kSetCoreOptionsV2, true},
        {env::kSetCoreOptionsV2Intl, true},
        {env::kSetCoreOptionsUpdateDisplayCallback, true},
        {env::kGetInputBitmasks, true},
    };
    for (const auto& c : cases) {
        // The command number in the message names the failing case, since every case runs in one
        // loop.
        EXPECT_EQ(environment_callback(c.command, nullptr), c.expected) << "command " << c.command;
    }
    // Nothing reached the state.
    CallbackStateLock state;
    // These are the defaults that SET_SYSTEM_AV_INFO, the disk-control commands, SET_PIXEL_FORMAT,
    // SET_SERIALIZATION_QUIRKS and SET_HW_RENDER would have changed had they accepted NULL.
    EXPECT_FALSE(state->pending_av_info.has_value());
    EXPECT_EQ(state->disc_control.version, DiscControlInterface::Version::none);
    EXPECT_EQ(state->pixel_format, PixelFormat::xrgb8888);
    EXPECT_EQ(state->serialization_quirks, 0u);
    EXPECT_EQ(state->hardware_context, nullptr);
}

TEST_F(EnvironmentCallback, UnknownCommandsAndMissingExperimentalBitAreRefusedUntouched) {
    // Command 0, the all-ones value, commands with the private bit, and known numbers used without
    // the right experimental bit must all be refused.
    const unsigned commands[] = {
        0,
        env::kShutdown,
        env::kSetPerformanceLevel,
        env::kGetCoreAssetsDirectory,
        env::kSetGeometry,
        env::kGetLanguage,
        env::kGetCurrentSoftwareFramebuffer,
        env::kGetHwRenderInterface,
        env::kSetHwSharedContext,  // 44 with the experimental bit is not the quirks command
        env::kGetInputMaxUsers,
        env::kSetVariable,
        49,  // GET_FASTFORWARDING without the experimental bit
        51,  // GET_INPUT_BITMASKS without the experimental bit
        env::kSetPixelFormat | kExperimental,
        env::kGetSystemDirectory | retro::kEnvironmentPrivate,
        0xffffffffu,
    };
    for (const unsigned command : commands) {
        // A fresh buffer for each command, so a write by one case cannot fail the next.
        Scratch scratch;
        EXPECT_FALSE(environment_callback(command, scratch.bytes.data())) << "command " << command;
        // A refusal must also leave the data alone, or a core reading its buffer after a false
        // answer would find it changed.
        EXPECT_TRUE(scratch.untouched()) << "command " << command;
    }
    // The same number with the experimental bit is GET_INPUT_BITMASKS, answered true even with
    // NULL, which shows that the refusals above came from the missing bit.
    EXPECT_TRUE(environment_callback(51 | kExperimental, nullptr));
    // Quirks are still zero, so none of the refused commands stored any, including the 44 variant
    // listed above.
    EXPECT_EQ(callback_bridge::serialization_quirks(), 0u);
}

// Cores call what these commands hand out without checking the answer, so an
// answer of true must come with every function filled in.
TEST_F(EnvironmentCallback, InterfacesAreHandedOutWhole) {
    struct Case {
        unsigned command;
        std::size_t functions;  // pointer slots the record holds
    };
    // Slot counts: one function each for log, rumble and clear-thread-waits, and seven for the
    // perf interface.
    const Case cases[] = {
        {env::kGetLogInterface, 1},
        {env::kGetRumbleInterface, 1},
        {env::kGetPerfInterface, 7},
        {env::kGetClearThreadWaitsCallback, 1},
    };
    for (const auto& c : cases) {
        // Eight zeroed slots, one more than the largest record, so the slot after the last
        // function can show an overrun.
        std::array<void*, 8> slots{};
        // ASSERT, because after a false answer there are no slots worth checking.
        ASSERT_TRUE(environment_callback(c.command, slots.data())) << "command " << c.command;
        for (std::size_t i = 0; i < c.functions; ++i) {
            EXPECT_NE(slots[i], nullptr) << "command " << c.command << " slot " << i;
        }
        // With seven functions, slots[7] must still be null; a non-null value means the command
        // wrote past its record.
        EXPECT_EQ(slots[c.functions], nullptr) << "command " << c.command << " wrote too much";
    }
}

TEST_F(EnvironmentCallback, RumbleIsKeptPerPortAndEffect) {
    retro::RumbleInterface rumble{};
    ASSERT_TRUE(environment_callback(env::kGetRumbleInterface, &rumble));
    // Port 3 is accepted and port 4 refused, so ports run from 0 to 3.
    EXPECT_TRUE(rumble.set_rumble_state(3, retro::RumbleEffect::kWeak, 0x1234));
    EXPECT_TRUE(rumble.set_rumble_state(0, retro::RumbleEffect::kStrong, 0xffff));
    EXPECT_FALSE(rumble.set_rumble_state(4, retro::RumbleEffect::kStrong, 1));
    // Only the two named effects are accepted; effect value 2 is refused.
    EXPECT_FALSE(rumble.set_rumble_state(0, static_cast<retro::RumbleEffect>(2), 1));
    EXPECT_EQ(callback_bridge::rumble_strength(3, retro::RumbleEffect::kWeak), 0x1234);
    // The strength is kept per port and per effect: setting weak on port 3 leaves strong on port 3
    // at zero.
    EXPECT_EQ(callback_bridge::rumble_strength(3, retro::RumbleEffect::kStrong), 0);
    EXPECT_EQ(callback_bridge::rumble_strength(0, retro::RumbleEffect::kStrong), 0xffff);
    // reset() clears every stored strength.
    callback_bridge::reset();
    EXPECT_EQ(callback_bridge::rumble_strength(0, retro::RumbleEffect::kStrong), 0)
        << "a new session starts still";
}

TEST_F(EnvironmentCallback, PerfInterfaceMeasuresOnTheMonotonicClock) {
    retro::PerfCallback perf{};
    ASSERT_TRUE(environment_callback(env::kGetPerfInterface, &perf));
    const std::int64_t before = perf.get_time_usec();
    const std::uint64_t ticks_before = perf.get_perf_counter();
    // A counter starting unregistered, with its numeric fields zero.
    retro::PerfCounter counter{"work", 0, 0, 0, false};
    // perf_register sets registered on the caller's counter.
    perf.perf_register(&counter);
    EXPECT_TRUE(counter.registered);
    // Three start/stop pairs around 1 ms sleeps, so call_count reaches 3 and total sums three
    // intervals of at least 1 ms each.
    for (int i = 0; i < 3; ++i) {
        perf.perf_start(&counter);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        perf.perf_stop(&counter);
    }
    EXPECT_EQ(counter.call_count, 3u);
    EXPECT_GE(counter.total, 3'000'000u) << "nanoseconds of three 1 ms sleeps";
    // get_time_usec counts microseconds: three sleeps of 1 ms span at least 3000.
    EXPECT_GE(perf.get_time_usec() - before, 3'000);
    // The perf counter ran across the whole loop, so it advanced at least as far as the summed
    // intervals; this holds only if it counts in the same unit as total, or a finer one.
    EXPECT_GE(perf.get_perf_counter() - ticks_before, counter.total);
    // Expects the feature mask to report SSE2 on the machine running the test.
    EXPECT_NE(perf.get_cpu_features() & retro::simd::kSse2, 0u);
    perf.perf_log();  // with debug logs off: nothing, and no crash
}

TEST_F(EnvironmentCallback, ThreadWaitCallbackAnswersBothWays) {
    retro::EnvironmentFn clear_waits = nullptr;
    ASSERT_TRUE(environment_callback(env::kGetClearThreadWaitsCallback, &clear_waits));
    ASSERT_NE(clear_waits, nullptr);
    // The handed-out callback answers true for both 1 and 0.
    EXPECT_TRUE(clear_waits(1, nullptr));
    EXPECT_TRUE(clear_waits(0, nullptr));
}

// What a core tells the player is kept as the reason of a failure it reports
// next: the first message (at warning level or above, for the extended
// form), else the first error log line.
TEST_F(EnvironmentCallback, CoreMessagesBecomeTheFailureReason) {
    // Nothing is pending before the core says anything.
    EXPECT_EQ(callback_bridge::take_core_failure_reason(), std::nullopt);

    unsigned version = 0;
    EXPECT_TRUE(environment_callback(env::kGetMessageInterfaceVersion, &version));
    EXPECT_EQ(version, 1u);
    // Info level sits below warning, so this extended message is not kept as a reason.
    retro::MessageExt info{"Loading...", 1000, 1, retro::LogLevel::kInfo, 0, 0, -1};
    EXPECT_TRUE(environment_callback(env::kSetMessageExt, &info));
    retro::LogCallback log{nullptr};
    ASSERT_TRUE(environment_callback(env::kGetLogInterface, &log));
    ::testing::internal::CaptureStderr();
    // The first error line becomes the reason. The second error line does not replace it.
    log.log(retro::LogLevel::kError, "[core] %s\n", "BIOS missing");
    log.log(retro::LogLevel::kError, "[core] %s\n", "boot failed");
    // A warning is not printed while core and debug logs are off, so the captured stderr holds
    // only the two error lines.
    log.log(retro::LogLevel::kWarn, "[core] a warning\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[core] BIOS missing\n[core] boot failed\n")
        << "error lines always, others only with core or debug logs";
    // The kept reason has its trailing newline removed.
    EXPECT_EQ(callback_bridge::take_core_failure_reason(), "[core] BIOS missing");
    EXPECT_EQ(callback_bridge::take_core_failure_reason(), std::nullopt) << "taken once";

    ::testing::internal::CaptureStderr();
    // Logged after the previous reason was taken, so it becomes a candidate again, but the message
    // that follows outranks it.
    log.log(retro::LogLevel::kError, "line\n");
    // The text is padded with spaces; the reason comes back trimmed as "Insert disc 2".
    retro::Message plain{"  Insert disc 2  ", 60};
    EXPECT_TRUE(environment_callback(env::kSetMessage, &plain));
    // An error-level message sent after a plain one does not replace it: the first message wins.
    retro::MessageExt error{"later", 1000, 1, retro::LogLevel::kError, 0, 0, -1};
    EXPECT_TRUE(environment_callback(env::kSetMessageExt, &error));
    EXPECT_EQ(callback_bridge::take_core_failure_reason(), "Insert disc 2");

    // This line is printed, and reset() must drop it along with any other pending reason.
    log.log(retro::LogLevel::kError, "old\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "line\nold\n");
    callback_bridge::reset();
    EXPECT_EQ(callback_bridge::take_core_failure_reason(), std::nullopt) << "per session";
}

TEST_F(EnvironmentCallback, QueriesWriteTheirAnswers) {
    unsigned version = 0;
    // Core options version 2 and disk-control interface version 1 are what the bridge supports.
    EXPECT_TRUE(environment_callback(env::kGetCoreOptionsVersion, &version));
    EXPECT_EQ(version, 2u);
    version = 0;
    EXPECT_TRUE(environment_callback(env::kGetDiskControlInterfaceVersion, &version));
    EXPECT_EQ(version, 1u);

    bool flag = true;
    // No option has changed, so GET_VARIABLE_UPDATE writes false even over true.
    EXPECT_TRUE(environment_callback(env::kGetVariableUpdate, &flag));
    EXPECT_FALSE(flag);
    flag = true;
    EXPECT_TRUE(environment_callback(env::kGetFastforwarding, &flag));
    EXPECT_FALSE(flag);
    flag = false;
    EXPECT_TRUE(environment_callback(env::kGetJitCapable, &flag));
    EXPECT_TRUE(flag);
    flag = false;
    // CAN_DUPE answers true, and the message notes that a NULL frame is handled.
    EXPECT_TRUE(environment_callback(env::kGetCanDupe, &flag)) << "a NULL frame is handled";
    EXPECT_TRUE(flag);

    retro::LogCallback log{nullptr};
    EXPECT_TRUE(environment_callback(env::kGetLogInterface, &log));
    // The log record points at the same function that the exported interface holds.
    EXPECT_EQ(log.log, &lumenkite_retro_log);
    EXPECT_EQ(lumenkite_retro_log_interface()->log, &lumenkite_retro_log);

    // The refusing backend names no preferred context and leaves data alone.
    unsigned preferred = 77;
    // With the default refusing backend, the command answers false and 77 stays in place.
    EXPECT_FALSE(environment_callback(env::kGetPreferredHwRender, &preferred));
    EXPECT_EQ(preferred, 77u);
    // After a fake backend is installed, the same query answers true and writes 1.
    callback_bridge::configure_hardware_render_backend(
        std::make_unique<test::FakeHardwareRenderBackend>(
            std::make_shared<test::FakeHardwareJournal>()));
    EXPECT_TRUE(environment_callback(env::kGetPreferredHwRender, &preferred));
    EXPECT_EQ(preferred, 1u);
}

TEST_F(EnvironmentCallback, PixelFormatAcceptsTheThreeLibretroFormatsOnly) {
    {
        CallbackStateLock state;
        EXPECT_EQ(state->pixel_format, PixelFormat::xrgb8888) << "default";
    }
    // 0, 1 and 2 are accepted; 3, 7 and the all-ones value are refused. After 2 is accepted, the
    // refused 3 leaves the format from 2 in place, and so on down the list.
    const std::pair<unsigned, bool> cases[] = {
        {2, true}, {3, false}, {0, true}, {7, false}, {0xffffffffu, false}, {1, true}, {2, true},
    };
    // Tracks the format of the last accepted value, which is what the state must hold after each
    // call.
    PixelFormat expected = PixelFormat::xrgb8888;
    for (const auto& [value, accepted] : cases) {
        unsigned format = value;
        EXPECT_EQ(environment_callback(env::kSetPixelFormat, &format), accepted) << value;
        if (accepted) {
            // from_value is dereferenced only for accepted values, which it maps.
            expected = *PixelFormat::from_value(value);
        }
        CallbackStateLock state;
        EXPECT_EQ(state->pixel_format, expected) << "after " << value;
    }
}

TEST_F(EnvironmentCallback, DirectoriesComeFromConfigureEnvironment) {
    const char* directory = "untouched";
    // Before configure_environment, both directory queries are refused, and the pointer still
    // points at "untouched".
    EXPECT_FALSE(environment_callback(env::kGetSystemDirectory, &directory));
    EXPECT_FALSE(environment_callback(env::kGetSaveDirectory, &directory));
    EXPECT_STREQ(directory, "untouched");

    // The system path contains a space, which must come back unchanged.
    ASSERT_TRUE(callback_bridge::configure_environment("/tmp/lk system", "/tmp/lk-save",
                                                       "/cores/x_libretro.so", "/roms/game.gba",
                                                       "native")
                    .has_value());
    EXPECT_TRUE(environment_callback(env::kGetSystemDirectory, &directory));
    EXPECT_STREQ(directory, "/tmp/lk system");
    EXPECT_TRUE(environment_callback(env::kGetSaveDirectory, &directory));
    EXPECT_STREQ(directory, "/tmp/lk-save");

    // A bad path fails before anything is replaced.
    const auto not_utf8 = callback_bridge::configure_environment(
        "/tmp/ok", std::string("/tmp/\xff\xfe"), "/c.so", "/r.gba", "native");
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_EQ(not_utf8.error().message(), "Libretro environment path must be valid UTF-8.");
    // The explicit length 8 keeps the embedded NUL inside the string; such a path is refused too.
    const auto with_nul = callback_bridge::configure_environment(
        std::string("/tmp/a\0b", 8), "/tmp/ok", "/c.so", "/r.gba", "native");
    EXPECT_FALSE(with_nul.has_value());
    // The system directory from the good call is still answered, so the failed calls replaced
    // nothing.
    EXPECT_TRUE(environment_callback(env::kGetSystemDirectory, &directory));
    EXPECT_STREQ(directory, "/tmp/lk system");

    // reset() forgets both directories.
    callback_bridge::reset();
    EXPECT_FALSE(environment_callback(env::kGetSystemDirectory, &directory));
    EXPECT_FALSE(environment_callback(env::kGetSaveDirectory, &directory));
}

TEST_F(EnvironmentCallback, OptionsAreAnsweredThroughTheRegistryWithSessionOverrides) {
    // The override variable is set before configure_environment, for this test's scope only.
    test::ScopedEnv overrides("LUMENKITE_CORE_OPTION_OVERRIDES", "lk_speed=slow");
    ASSERT_TRUE(callback_bridge::configure_environment("/s", "/v", "/cores/lk_libretro.so",
                                                       "/roms/a.bin", "native")
                    .has_value());
    // SET_VARIABLES records hold a key and a text of the form "Description; value|value|...",
    // ending with a null pair.
    retro::Variable declared[] = {
        {"lk_speed", "Speed; normal|fast|slow"},
        {"lk_level", "Level; 0|1|2"},
        {nullptr, nullptr},
    };
    EXPECT_TRUE(environment_callback(env::kSetVariables, declared));

    retro::Variable query{"lk_speed", nullptr};
    ASSERT_TRUE(environment_callback(env::kGetVariable, &query));
    // Without the override the answer would be "normal", the first listed value.
    EXPECT_STREQ(query.value, "slow") << "the override wins";
    query = {"lk_level", nullptr};
    ASSERT_TRUE(environment_callback(env::kGetVariable, &query));
    // lk_level has no override, so it gets its first listed value.
    EXPECT_STREQ(query.value, "0");
    query = {"lk_missing", nullptr};
    // An undeclared key is refused.
    EXPECT_FALSE(environment_callback(env::kGetVariable, &query));

    // INTL with NULL clears the selection; v2 with NULL also just clears.
    EXPECT_TRUE(environment_callback(env::kSetCoreOptionsIntl, nullptr));
    query = {"lk_speed", nullptr};
    // After INTL with NULL no key is known, so even lk_speed is refused.
    EXPECT_FALSE(environment_callback(env::kGetVariable, &query));
    EXPECT_TRUE(environment_callback(env::kSetVariables, declared));
    EXPECT_TRUE(environment_callback(env::kSetCoreOptionsV2Intl, nullptr));
    EXPECT_FALSE(environment_callback(env::kGetVariable, &query));

    // v1 definitions through SET_CORE_OPTIONS and the `us` table of INTL.
    static retro::CoreOptionDefinition definitions[2] = {};
    definitions[0].key = "lk_speed";
    definitions[0].values[0] = {"normal", nullptr};
    definitions[0].values[1] = {"fast", nullptr};
    definitions[0].default_value = "fast";
    EXPECT_TRUE(environment_callback(env::kSetCoreOptions, definitions));
    ASSERT_TRUE(environment_callback(env::kGetVariable, &query));
    // The override "slow" is not among the offered values, so the declared default "fast" is
    // answered instead.
    EXPECT_STREQ(query.value, "fast") << "slow is not offered, so the default applies";
    // INTL with its first table holding the definitions and no second table gives the same answer
    // as the plain command.
    retro::CoreOptionsIntl intl{definitions, nullptr};
    EXPECT_TRUE(environment_callback(env::kSetCoreOptionsIntl, &intl));
    ASSERT_TRUE(environment_callback(env::kGetVariable, &query));
    EXPECT_STREQ(query.value, "fast");

    // v2 definitions, plain and through INTL.
    static retro::CoreOptionV2Definition v2[2] = {};
    v2[0].key = "lk_level";
    v2[0].values[0] = {"0", nullptr};
    v2[0].values[1] = {"1", nullptr};
    v2[0].default_value = "1";
    // A v2 record with a null first member and the definitions as its second.
    retro::CoreOptionsV2 options{nullptr, v2};
    EXPECT_TRUE(environment_callback(env::kSetCoreOptionsV2, &options));
    query = {"lk_level", nullptr};
    ASSERT_TRUE(environment_callback(env::kGetVariable, &query));
    EXPECT_STREQ(query.value, "1");
    query = {"lk_speed", nullptr};
    // The v2 declaration replaced the v1 set, so lk_speed is no longer known.
    EXPECT_FALSE(environment_callback(env::kGetVariable, &query)) << "each declaration replaces";
    retro::CoreOptionsV2Intl v2_intl{&options, nullptr};
    EXPECT_TRUE(environment_callback(env::kSetCoreOptionsV2Intl, &v2_intl));
    query = {"lk_level", nullptr};
    EXPECT_TRUE(environment_callback(env::kGetVariable, &query));

    // reset() empties the declared options.
    callback_bridge::reset();
    EXPECT_FALSE(environment_callback(env::kGetVariable, &query)) << "reset empties the options";
}

// These fakes only give the disk-control tables distinct, comparable function pointers.
bool fake_set_eject(bool) {
    return true;
}
unsigned fake_count() {
    return 2;
}
bool fake_label(unsigned, char*, std::size_t) {
    return true;
}

TEST_F(EnvironmentCallback, DiscControlTablesAreCopiedByVersion) {
    // Exactly seven slots: reading an eighth would overflow this object.
    const auto v0 = std::make_unique<retro::DiskControlCallback>();
    v0->set_eject_state = fake_set_eject;
    v0->get_num_images = fake_count;
    EXPECT_TRUE(environment_callback(env::kSetDiskControlInterface, v0.get()));
    {
        CallbackStateLock state;
        EXPECT_EQ(state->disc_control.version, DiscControlInterface::Version::v0);
        EXPECT_EQ(state->disc_control.set_eject_state, &fake_set_eject);
        EXPECT_EQ(state->disc_control.get_num_images, &fake_count);
        // Slots that exist only in the v1 table stay null after a v0 copy.
        EXPECT_EQ(state->disc_control.get_image_label, nullptr);
    }
    retro::DiskControlExtCallback v1{};
    v1.get_num_images = fake_count;
    v1.get_image_label = fake_label;
    EXPECT_TRUE(environment_callback(env::kSetDiskControlExtInterface, &v1));
    {
        CallbackStateLock state;
        EXPECT_EQ(state->disc_control.version, DiscControlInterface::Version::v1);
        // A later table replaces the whole copy: set_eject_state was left unset in v1, so it is
        // now null.
        EXPECT_EQ(state->disc_control.set_eject_state, nullptr) << "the later table replaces";
        EXPECT_EQ(state->disc_control.get_image_label, &fake_label);
    }
    // NULL is refused and leaves the v1 table in place.
    EXPECT_FALSE(environment_callback(env::kSetDiskControlInterface, nullptr));
    {
        CallbackStateLock state;
        EXPECT_EQ(state->disc_control.version, DiscControlInterface::Version::v1);
    }
    // reset() returns the version to none.
    callback_bridge::reset();
    CallbackStateLock state;
    EXPECT_EQ(state->disc_control.version, DiscControlInterface::Version::none);
}

TEST_F(EnvironmentCallback, SerializationQuirksAreStoredUnchanged) {
    // Bit 63 is set alongside the named quirks, to show that unknown bits are kept as well.
    std::uint64_t quirks = retro::quirk::kIncomplete | retro::quirk::kSingleSession | (1ull << 63);
    EXPECT_TRUE(environment_callback(env::kSetSerializationQuirks, &quirks));
    // The core's variable is not rewritten by the command.
    EXPECT_EQ(quirks, retro::quirk::kIncomplete | retro::quirk::kSingleSession | (1ull << 63));
    EXPECT_EQ(callback_bridge::serialization_quirks(), quirks);
    callback_bridge::reset();
    // reset() returns the quirks to zero.
    EXPECT_EQ(callback_bridge::serialization_quirks(), 0u);
}

TEST_F(EnvironmentCallback, SystemAvInfoIsKeptUntilTakenAndLaterUpdatesReplace) {
    EXPECT_FALSE(callback_bridge::take_system_av_info_update().has_value());
    // The fields are base 320x240, max 0x0, aspect 4/3, then 59.94 fps at 44100 Hz.
    retro::SystemAvInfo first{{320, 240, 0, 0, 4.0f / 3.0f}, {59.94, 44100.0}};
    EXPECT_TRUE(environment_callback(env::kSetSystemAvInfo, &first));
    retro::SystemAvInfo second{{640, 480, 1024, 768, 1.5f}, {50.0, 48000.0}};
    // A second update arrives before the first is taken and replaces it, so the taken values are
    // 640, 768, 1.5, 50 and 48000.
    EXPECT_TRUE(environment_callback(env::kSetSystemAvInfo, &second));

    const auto taken = callback_bridge::take_system_av_info_update();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->geometry.base_width, 640u);
    EXPECT_EQ(taken->geometry.max_height, 768u);
    EXPECT_EQ(taken->geometry.aspect_ratio, 1.5f);
    EXPECT_EQ(taken->timing.fps, 50.0);
    EXPECT_EQ(taken->timing.sample_rate, 48000.0);
    // Taking clears the pending update.
    EXPECT_FALSE(callback_bridge::take_system_av_info_update().has_value()) << "taken once";

    // An update left untaken is dropped by reset().
    EXPECT_TRUE(environment_callback(env::kSetSystemAvInfo, &first));
    callback_bridge::reset();
    EXPECT_FALSE(callback_bridge::take_system_av_info_update().has_value());
}

TEST_F(EnvironmentCallback, IgnoredDeclarationsAreAcceptedWithoutReadingData) {
    // The descriptor list ends with a null description; it is accepted but never stored.
    retro::InputDescriptor descriptors[] = {{0, 1, 0, 8, "A"}, {0, 0, 0, 0, nullptr}};
    EXPECT_TRUE(environment_callback(env::kSetInputDescriptors, descriptors));
    retro::ControllerInfo controllers[] = {{nullptr, 0}};
    EXPECT_TRUE(environment_callback(env::kSetControllerInfo, controllers));
    Scratch scratch;
    EXPECT_TRUE(environment_callback(env::kSetCoreOptionsDisplay, scratch.bytes.data()));
    EXPECT_TRUE(
        environment_callback(env::kSetCoreOptionsUpdateDisplayCallback, scratch.bytes.data()));
    EXPECT_TRUE(environment_callback(env::kGetInputBitmasks, scratch.bytes.data()));
    // All three commands answered true, and the marker bytes show that none of them wrote to data.
    EXPECT_TRUE(scratch.untouched());
}

}  // namespace
}  // namespace lk
