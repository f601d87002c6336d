#include "runner/runner_main.hpp"

#include <csignal>

#include "common/diagnostics.hpp"
#include "common/panic_report.hpp"
#include "common/utf8.hpp"
#include "controller_metadata/controller_metadata_provider.hpp"
#include "cores/core_registry.hpp"
#include "protocol/stdout_runner_event_emitter.hpp"
#include "runner/command_loop.hpp"
#include "runner/stdin_line_reader.hpp"
#include "runtime/abandoned_runtimes.hpp"

namespace lk {

namespace {

int serve(CommandLoop& loop) {
    StdinLineReader reader(0);
    for (;;) {
        auto line = reader.next_line();
        if (!line) {
            runner_log("Failed to read standard input: {}", line.error().display());
            return 1;
        }
        if (!line->has_value()) {
            return 0;
        }
        if ((*line)->too_long) {
            if (auto handled = loop.handle_oversized_line(reader.max_line_bytes()); !handled) {
                runner_log("Failed to write to standard output: {}", handled.error().display());
                return 1;
            }
            continue;
        }
        const std::string& text = (*line)->text;
        if (!is_valid_utf8(text)) {
            runner_log("Failed to read standard input: stream did not contain valid UTF-8");
            return 1;
        }
        if (auto handled = loop.handle_line(text); !handled) {
            runner_log("Failed to write to standard output: {}", handled.error().display());
            return 1;
        }
    }
}

}  // namespace

int run_runner() {
    // A closed standard output must come back as EPIPE, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    install_panic_report();
    reserve_standard_output_for_events();
    RunnerEventEmitterHandle emitter = StdoutRunnerEventEmitter::create();
    ControllerMetadataProvider controllers;
    int status = 0;
    {
        CommandLoop loop(CoreRegistry::desktop_defaults(emitter), controllers, emitter);
        status = serve(loop);
    }
    // Every session has ended by now, except one whose core call never came
    // back: its thread still runs inside the core and may use any process-wide
    // state, so the process ends without running a destructor.
    if (abandoned_runtimes().any_running()) {
        const int stuck_status = status != 0 ? status : kExitStatusCoreStuck;
        runner_log("Exiting with status {}: a libretro core is still stuck in a frame.",
                   stuck_status);
        exit_between_event_lines(stuck_status);
    }
    return status;
}

}  // namespace lk
