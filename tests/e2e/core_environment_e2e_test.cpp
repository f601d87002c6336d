// What cores ask of the runner through the environment and get back: the
// interfaces heavy cores call without checking (rumble, perf, flycast's
// thread-wait callback), and the core's own words when it refuses a game.

#include <gtest/gtest.h>

#include <csignal>

#include <cstdint>
#include <string>
#include <vector>

#include "command_payloads.hpp"
#include "fixture_core_bundle.hpp"
#include "libretro_session.hpp"

namespace lk::e2e {
namespace {

namespace fs = std::filesystem;

class CoreEnvironmentE2e : public ::testing::Test, protected FixtureCoreBundle {};

// The journal's "interfaces at=WHERE ..." lines, one per use, in order.
std::vector<std::string> interface_lines(const std::string& journal) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while ((at = journal.find("interfaces at=", at)) != std::string::npos) {
        const auto end = journal.find('\n', at);
        lines.push_back(journal.substr(at, end - at));
        at = end;
    }
    return lines;
}

// The value of " NAME=VALUE" in a journal line.
std::string field(const std::string& line, const std::string& name) {
    const auto at = line.find(" " + name + "=");
    EXPECT_NE(at, std::string::npos) << name << " in " << line;
    if (at == std::string::npos) {
        return {};
    }
    const auto start = at + name.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

std::uint64_t number(const std::string& line, const std::string& name) {
    const std::string text = field(line, name);
    return text.empty() ? 0 : std::stoull(text, nullptr, 0);
}

// Dolphin and flycast call these at a controller change, a state save, a
// second load and unload without checking what the environment answered; a
// NULL function there ends the runner with SIGSEGV.
TEST_F(CoreEnvironmentE2e, InterfacesCoresCallUncheckedWorkThroughAWholeSession) {
    install("lk_test_core_libretro.so", "genesis_plus_gx");
    const std::string journal = dir.file("journal.txt");
    LibretroSession session(dir.path(), {{"LK_TEST_CORE_JOURNAL_FILE", journal}});
    const std::string game = rom("interfaces.bin", "interfaces=1\n");
    const Json payload = load_payload("genesis-plus-gx", "genesis", game);

    ASSERT_EQ(session.command("loadRom", "first", payload)["name"], "commandSucceeded");
    ASSERT_TRUE(session.next_frame());
    const Json saved = session.command("saveState", "save",
                                       {{"slotId", "1"},
                                        {"stateFilePath", dir.file("s.state")},
                                        {"previewFilePath", dir.file("s.png")}});
    EXPECT_EQ(saved["name"], "commandSucceeded") << saved.dump();
    ASSERT_EQ(session.command("loadRom", "second", payload)["name"], "commandSucceeded");
    EXPECT_EQ(session.command("closeRom", "close", Json::object())["name"], "commandSucceeded");
    session.runner().close_stdin();
    EXPECT_EQ(session.runner().wait_for_exit(), 0) << session.runner().stderr_text();

    const auto lines = interface_lines(read_file(journal));
    std::string places;
    for (const std::string& line : lines) {
        places += field(line, "at") + " ";
        // The core sleeps 2 ms between two readings of get_time_usec.
        EXPECT_GE(number(line, "usec"), 1000u) << line;
        EXPECT_LT(number(line, "usec"), 60'000'000u) << line;
        EXPECT_NE(number(line, "features") & 0x2u, 0u) << "every x86-64 processor has SSE2";
        EXPECT_EQ(number(line, "counter_calls"), 1u) << "perf_start counts each call";
    }
    EXPECT_EQ(places, "load serialize unload load unload ");
}

// A core that refuses a game for a reason of its own (swanstation without a
// BIOS) says so in its error log and in a message for the player; the shell
// gets that reason after the runner's, and the error line is on stderr
// without any switch.
TEST_F(CoreEnvironmentE2e, ARefusedGameCarriesTheCoresReason) {
    install("lk_test_core_libretro.so", "genesis_plus_gx");
    LibretroSession session(dir.path());
    const std::string game =
        rom("bios.bin", "reject_reason=No BIOS image found for NTSC-U/C (US, Canada) region\n");
    const Json reply =
        session.command("loadRom", "load", load_payload("genesis-plus-gx", "genesis", game));
    ASSERT_EQ(reply["name"], "commandFailed");
    EXPECT_EQ(
        reply["payload"]["message"],
        "core rejected ROM " + game + ": No BIOS image found for NTSC-U/C (US, Canada) region");

    // The reason belongs to that load only: a plain refusal afterwards has none.
    const std::string plain = rom("plain.bin", "reject=1\n");
    EXPECT_EQ(
        session.command("loadRom", "again",
                        load_payload("genesis-plus-gx", "genesis", plain))["payload"]["message"],
        "core rejected ROM " + plain);
    session.runner().close_stdin();
    EXPECT_EQ(session.runner().wait_for_exit(), 0);
    EXPECT_NE(session.runner().stderr_text().find(
                  "[lk_test_core] No BIOS image found for NTSC-U/C (US, Canada) region\n"),
              std::string::npos)
        << session.runner().stderr_text();
}

TEST_F(CoreEnvironmentE2e, SwanstationWithoutABiosSaysSo) {
    LK_REQUIRE_SOURCE_CORE(core, "swanstation_libretro.so");
    // The session's system directory is new and empty: no BIOS in it.
    LibretroSession session(core.parent_path().string());
    const std::string game = rom("game.exe", std::string(2048, '\0'));
    const Json reply = session.command("loadRom", "load", load_payload("swanstation", "ps1", game));
    ASSERT_EQ(reply["name"], "commandFailed");
    const std::string message = reply["payload"]["message"];
    EXPECT_EQ(message.rfind("core rejected ROM " + game + ": ", 0), 0u) << message;
    EXPECT_NE(message.find("No BIOS image found for"), std::string::npos) << message;
    session.runner().close_stdin();
    EXPECT_EQ(session.runner().wait_for_exit(), 0);
    EXPECT_NE(session.runner().stderr_text().find("No BIOS image found for"), std::string::npos)
        << session.runner().stderr_text();
}

// Dolphin asks for its GL context while loading and crashes in context_destroy
// when that is called for a context it was never told about; a program it
// cannot boot must come back as a failure with its reason, not a dead runner.
TEST_F(CoreEnvironmentE2e, DolphinRefusingAProgramSaysWhyAndTheRunnerGoesOn) {
    LK_REQUIRE_SOURCE_CORE(core, "dolphin_libretro.so");
    LibretroSession session(
        core.parent_path().string(),
        {{"LUMENKITE_DOLPHIN_SYS_DIR", (core.parent_path() / "system").string()}});
    const std::string game = rom("broken.dol", std::string(4096, 'Z'));
    const Json reply =
        session.command("loadRom", "load", load_payload("dolphin", "gamecube", game));
    ASSERT_EQ(reply["name"], "commandFailed") << reply.dump();
    const std::string message = reply["payload"]["message"];
    EXPECT_EQ(message.rfind("core rejected ROM " + game + ": ", 0), 0u) << message;
    EXPECT_EQ(session.command("pingRunner", "ping", Json{{"issuedAt", "x"}})["name"],
              "commandSucceeded");
    // Dolphin's own exit-time code after a failed boot runs for a long time;
    // the process's end is not what this test is about.
    ::kill(session.runner().pid(), SIGKILL);
}

}  // namespace
}  // namespace lk::e2e
