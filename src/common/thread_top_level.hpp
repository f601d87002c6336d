#pragma once

#include <cxxabi.h>

#include <exception>
#include <string_view>
#include <utility>

#include "common/panic_report.hpp"

namespace lk {

inline constexpr std::string_view kThreadEndedFromBelow = "the thread was ended from below";

// The top level of every thread the runner starts: runs `body`; an exception
// that escapes it is written as "[lumenkite-runner] panic: <where>: <what>",
// then `on_panic` runs and the thread ends normally. A thread ended from below
// (pthread_exit, or cancellation inside a core) unwinds with a foreign
// exception that must go on: it is reported with `ended_text`, `on_panic` runs
// and the unwinding continues.
template <class Body, class OnPanic>
void run_thread_top_level(std::string_view where, Body&& body, OnPanic&& on_panic,
                          std::string_view ended_text = kThreadEndedFromBelow) {
    try {
        body();
    } catch (...) {
        if (abi::__cxa_current_exception_type() == nullptr) {
            report_panic(where, ended_text);
            on_panic();
            throw;
        }
        report_panic(where, describe_exception(std::current_exception()));
        on_panic();
    }
}

template <class Body>
void run_thread_top_level(std::string_view where, Body&& body) {
    run_thread_top_level(where, std::forward<Body>(body), [] {});
}

}  // namespace lk
