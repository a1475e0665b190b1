// SPDX-License-Identifier: GPL-3.0-or-later
// Why a piece of work did not happen, as every shell reports it: a kind to act on and a text to show.
#pragma once

#include <exception>
#include <string>

namespace veltane {

enum class FailureKind {
    None,
    NoMemory,     // an allocation failed; the same work may succeed with less running
    BadInput,     // the image, settings or arguments cannot be used as given
    Io,           // a file could not be read or written
    Unsupported,  // a format or layout this build does not handle
    Cancelled,    // stopped by the user
};

struct Failure {
    FailureKind kind = FailureKind::None;
    std::string text;    // English, for a message or a log; empty for None
    int errnoValue = 0;  // Io: the errno of the call that failed, when one said why; else 0

    bool Ok() const { return kind == FailureKind::None; }
};

// `kind` with `text` into `why` when given; false, for a failing function's return.
bool Fail(Failure* why, FailureKind kind, std::string text, int errnoValue = 0);
// `failure`, handed up as it is, into `why` when given; false.
bool Fail(Failure* why, Failure failure);

// What an exception caught at the edge of some work means: std::bad_alloc and OpenCV's
// out-of-memory error are NoMemory; anything else is BadInput with the exception's text.
Failure FailureOf(const std::exception& e);

}  // namespace veltane
